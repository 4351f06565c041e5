#pragma once

// Effect draws of the three vertex layouts a guest effect hands the full
// frame (particle quads, ribbon strips, wire strips of packed colours)
// recorded through RecordNativeEffectDraws on a real scene back end and
// read back: the technique's material is built by the program cache from
// synthetic guest records, its shaders compiled from HLSL, the target a
// registered render target. Shared by the Direct3D 11 and 12 device tests.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hooks/model_pass_program_fixture.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_effect_draws.h"
#include "native_graphics/hooks/draw/native_full_frame_effect_activation.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/resources/native_render_surface.h"
#include "native_graphics/scene/native_full_frame_pass_targets.h"
#include "native_graphics/scene/native_scene_pass_camera.h"
#include "native_graphics/shaders/native_effect_compiler.h"
#include "native_graphics/shaders/native_shader_bindings.h"

struct ID3D11Device;

namespace qel::native::test {

// Positions in clip space, the vertex colour times the pixel constant.
inline constexpr const char* kEffectDrawHlsl = R"(
cbuffer PixelConstants : register(b0) { float4 g_vColour; };
struct VsIn { float3 position : POSITION; float4 colour : COLOR0; };
struct VsOut { float4 position : SV_Position; float4 colour : COLOR0; };
VsOut VS(VsIn i) {
  VsOut o;
  o.position = float4(i.position, 1);
  o.colour = i.colour;
  return o;
}
float4 PS(VsOut i) : SV_Target { return i.colour * g_vColour; }
)";

inline constexpr std::uint32_t kEffectOwner = kArea + 0x20000;
inline constexpr std::uint32_t kEffectSamplers = kArea + 0x21000;
inline constexpr std::uint32_t kEffectDeviceHolderWord = 0x8257BFB4;
inline constexpr std::uint32_t kEffectDeviceHolder = kArea + 0x23000;
inline constexpr std::uint32_t kEffectGuestDevice = kArea + 0x24000;
inline constexpr std::uint32_t kEffectTargetOwner = kArea + 0x2F000;
inline constexpr std::uint32_t kEffectTargetSide = 64;

// An RGBA8 colour of the read-back image.
using EffectTexel = std::array<std::uint8_t, 4>;

// A band of the target in clip space: x from `left` to `right`, y from
// -0.5 to 0.5, wound counter-clockwise on the screen as the pass's cull
// mode keeps.
struct EffectBand {
  float left = 0;
  float right = 0;
};

// An item of the layout on the technique of slot 2.
inline NativeEffectDraw EffectItem(std::uint8_t layout) {
  NativeEffectDraw draw;
  draw.layout = layout;
  draw.techniqueSlot = 2;
  draw.techniqueOwner = kEffectOwner;
  return draw;
}

// The band's corners in the order a quad (top left, bottom left, bottom
// right, top right) or a strip (top left, bottom left, top right, bottom
// right) takes them.
struct EffectCorners {
  std::array<float, 4> x;
  std::array<float, 4> y;
};
inline EffectCorners QuadCorners(EffectBand band) {
  return {{band.left, band.left, band.right, band.right}, {0.5f, -0.5f, -0.5f, 0.5f}};
}
inline EffectCorners StripCorners(EffectBand band) {
  return {{band.left, band.left, band.right, band.right}, {0.5f, -0.5f, 0.5f, -0.5f}};
}

template <typename Vertex>
void AddCorners(std::vector<Vertex>& vertices, const EffectCorners& corners, const std::array<float, 4>& colour) {
  for (std::size_t i = 0; i < 4; ++i) {
    Vertex& v = vertices.emplace_back();
    v.x = corners.x[i];
    v.y = corners.y[i];
    v.z = 0.5f;
    v.r = colour[0];
    v.g = colour[1];
    v.b = colour[2];
    v.a = colour[3];
  }
}

inline NativeEffectDraw EffectParticleQuad(EffectBand band, const std::array<float, 4>& colour) {
  NativeEffectDraw draw = EffectItem(0);
  AddCorners(draw.quadVertices, QuadCorners(band), colour);
  return draw;
}

inline NativeEffectDraw EffectRibbonStrip(EffectBand band, const std::array<float, 4>& colour) {
  NativeEffectDraw draw = EffectItem(2);
  AddCorners(draw.ribbonVertices, StripCorners(band), colour);
  return draw;
}

inline NativeEffectDraw EffectWireStrip(EffectBand band, std::uint32_t colour) {
  NativeEffectDraw draw = EffectItem(3);
  const EffectCorners corners = StripCorners(band);
  for (std::size_t i = 0; i < 4; ++i) draw.elements.push_back({corners.x[i], corners.y[i], 0.5f, colour});
  return draw;
}

class EffectDrawsDeviceWorld : public ModelPassProgramTest {
 protected:
  void TearDown() override {
    {
      BridgeLock lock(bridge());
      BridgeResources& resources = ResourcesLocked(bridge());
      SubmitSceneFrameLocked(bridge());
      resources.registries.render_target_scopes.clear();
      resources.registries.render_targets.erase(kEffectTargetOwner);
      resources.render_state_objects = {};
      resources.immediate_mesh_cache.Clear();
      resources.generated_indices = NativeGeneratedIndexCache();
      RecordedStateLocked(bridge()).Forget();
      ActivationObservationLocked() = {};
      bridge().frame_open = false;
    }
    ModelPassProgramTest::TearDown();
  }

  // One stage of the effect; with a Direct3D 11 device also its device
  // object (the Direct3D 12 road registers shaders without one).
  static std::unique_ptr<ShaderBindings> Stage(ID3D11Device* device, std::uint8_t stage, const char* entry) {
    Effect effect;
    effect.hlsl = kEffectDrawHlsl;
    return ReflectNativeShaderBindings(device, CompileGuestEffect(device, effect, {stage, entry, ""}, "effect.fx", false));
  }

  // The scene back end, its target and the technique's shaders and
  // parameters in place of the fixture's fakes; the technique of slot 2
  // names the material, with an empty sampler list.
  void Install(NativeRenderBackend& scene, ID3D11Device* device) {
    SetStates(0);
    Commit(kEffectDeviceHolderWord & ~0xFFFu, 0x1000, kReadWrite);
    poker.U32(kEffectDeviceHolderWord, kEffectDeviceHolder);
    poker.U32(kEffectDeviceHolder + 8, kEffectGuestDevice);
    const NativeEffectTechniqueOffsets offsets = NativeEffectTechniqueOffsetsOf(2);
    poker.U32(kEffectOwner + offsets.technique + 16, kMaterial);
    poker.U32(kEffectOwner + offsets.samplers + 4, kEffectSamplers);
    poker.U32(kEffectOwner + offsets.samplers + 12, 0);
    auto groups = std::make_shared<NativeMaterialParameters::Groups>();
    groups->parameters[2] = {Local(3, "g_vColour", 1)};
    for (std::uint32_t c = 0; c < 4; ++c) poker.F32(kValues + 0x300 + 4 * c, 1.0f);

    BridgeLock lock(bridge());
    bridge().scene_backend = std::shared_ptr<NativeRenderBackend>(std::shared_ptr<void>(), &scene);
    bridge().frame_open = false;
    BridgeResources& resources = ResourcesLocked(bridge());
    resources.model_pass_programs.reset();
    resources.material_parameters[kMaterial] = groups;
    RegisteredShader vertex;
    vertex.bindings = Stage(device, 0, "VS");
    vertex.reversed_bindings = Stage(device, 0, "VS");
    vertex.same_layout = true;
    resources.registries.shaders.insert_or_assign(kVertexKey, std::move(vertex));
    RegisteredShader pixel;
    pixel.bindings = Stage(device, 1, "PS");
    resources.registries.shaders.insert_or_assign(kPixelKey, std::move(pixel));
    resources.registries.render_targets.emplace(
        kEffectTargetOwner,
        NativeRenderTargetEntry{0, 0, NativeRenderSurface(scene, kEffectTargetSide, kEffectTargetSide, 28, 1)});
    resources.registries.render_target_scopes.push_back({kEffectTargetOwner, 0});
    resources.generated_indices = NativeGeneratedIndexCache();
    resources.immediate_mesh_cache.Clear();
    RecordedStateLocked(bridge()).Forget();
    ActivationObservationLocked() = {};
  }

  // The items recorded onto the cleared target in one frame, then read back.
  std::vector<std::uint8_t> Record(NativeRenderBackend& scene, const std::vector<NativeEffectDraw>& items) {
    declines.clear();
    const NativeViewportState viewport =
        MakeNativeViewport(0, 0, kEffectTargetSide, kEffectTargetSide, 0.0f, 1.0f, false, {});
    NativeFullFramePassTargets targets;
    targets.color_format = 28;
    targets.colour_count = 1;
    const NativeSceneCpuWindow<GuestReader> window(reader, kArea, kAreaSize);
    std::shared_ptr<NativeBackendRenderTarget> target;
    {
      BridgeLock lock(bridge());
      target = ResourcesLocked(bridge()).registries.render_targets.at(kEffectTargetOwner).native.target;
      SceneRecorderLocked(bridge()).ClearColor(*target, {0.0f, 0.0f, 0.0f, 0.0f});
      recorded = RecordNativeEffectDraws(
          bridge(), reader, window, items, camera, viewport, targets,
          [this](const std::exception& error) { declines.push_back(error.what()); }, &carry);
      SubmitSceneFrameLocked(bridge());
    }
    return scene.ReadRenderTarget(*target);
  }

  static EffectTexel TexelAt(const std::vector<std::uint8_t>& pixels, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * kEffectTargetSide + x) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
  }

  // Each item of kind 0, 2 and 3 in its band of the target, the middle of
  // each band its colour within 1/255, the rows above and below the bands
  // the clear; the two alike strips share one activation.
  void ExpectTheThreeKindsReadBackAsDrawn(NativeRenderBackend& scene, ID3D11Device* device) {
    Install(scene, device);
    const std::vector<NativeEffectDraw> items = {
        EffectParticleQuad({-1.0f, -0.5f}, {1.0f, 0.0f, 0.0f, 1.0f}),
        EffectRibbonStrip({-0.5f, 0.0f}, {0.0f, 1.0f, 0.0f, 1.0f}),
        EffectRibbonStrip({0.0f, 0.5f}, {0.0f, 0.0f, 1.0f, 1.0f}),
        EffectWireStrip({0.5f, 1.0f}, 0xFF204080u),
    };
    const std::vector<std::uint8_t> pixels = Record(scene, items);
    EXPECT_TRUE(declines.empty()) << (declines.empty() ? "" : declines.front());
    EXPECT_EQ(recorded, 4u);
    EXPECT_EQ(carry.activations, 3u);
    EXPECT_EQ(carry.shared, 1u);
    ASSERT_EQ(pixels.size(), std::size_t{kEffectTargetSide} * kEffectTargetSide * 4);
    struct Expected {
      const char* name;
      std::uint32_t x;
      EffectTexel texel;
    };
    const std::vector<Expected> bands = {
        {"particle quad", 4, {255, 0, 0, 255}},
        {"ribbon strip", 20, {0, 255, 0, 255}},
        {"alike ribbon strip", 36, {0, 0, 255, 255}},
        {"wire strip", 52, kWireTexel},
    };
    for (const Expected& band : bands) {
      for (const std::uint32_t y : {18u, 32u, 45u}) {
        const EffectTexel texel = TexelAt(pixels, band.x, y);
        for (int c = 0; c < 4; ++c) {
          EXPECT_LE(std::abs(int{texel[c]} - int{band.texel[c]}), 1) << band.name << " row " << y << " channel " << c;
        }
      }
      EXPECT_EQ(TexelAt(pixels, band.x, 8), (EffectTexel{0, 0, 0, 0})) << band.name << " above";
      EXPECT_EQ(TexelAt(pixels, band.x, 56), (EffectTexel{0, 0, 0, 0})) << band.name << " below";
    }
  }

  // The packed colour 0xAARRGGBB of the wire element.
  static constexpr EffectTexel kWireTexel = {0x20, 0x40, 0x80, 0xFF};

  NativeScenePassCamera camera;
  NativeFullFrameEffectCarry carry;
  std::vector<std::string> declines;
  std::uint64_t recorded = 0;
};

}  // namespace qel::native::test
