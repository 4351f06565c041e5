/*
 * Sets up a process in which one guest draw call can go all the way through the override to a
 * submitted native draw, and takes it apart afterwards. The device's words in guest memory and the
 * records in the bridge have to name the same surface and texture, so SetUp writes both from the
 * same address constants. A test changes a condition through the helpers, calls Draw and reads the
 * counters and the log it returns. The bridge is shared by the whole process: its state is touched
 * under its lock, the guest call runs after the fixture has released that lock, and TearDown
 * empties what was put in.
 */
#pragma once

// A guest device, a native scene with its output, published shaders,
// declarations and textures, a recording fake back end and a fake compiler
// for the utility draw's native paths, driven through the override.

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kuv/byte_order.h"
#include "kuv/kernel/kernel.h"
#include "native_graphics/hooks/draw/native_indexed_bindings.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/draw/utility_draw_override.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/guest_register_routines.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"
#include "test_support/recorded_draw_fakes.h"

#include "native_graphics/hooks/draw/native_font_draw.h"
#include "native_graphics/hooks/draw/native_xui_brush_draw.h"

namespace qel::native::utility_test {

using test::FakeShaderReflection;
using test::FakeVariable;
using test::FloatVariable;

inline constexpr std::uint32_t kDevice = 0x82100000;
inline constexpr std::uint32_t kShader = 0x82110000;   // the device's vertex program record
inline constexpr std::uint32_t kVs = 0x82111000;       // middleware vertex shader handle
inline constexpr std::uint32_t kPs = 0x82111100;       // middleware pixel shader handle
inline constexpr std::uint32_t kDecl = 0x82112000;
inline constexpr std::uint32_t kTexture = 0x82113000;
inline constexpr std::uint32_t kSurface = 0x82114000;
inline constexpr std::uint32_t kOwner = 0x82200000;
inline constexpr std::uint32_t kVertices = 0x82300000;
inline constexpr NativeRenderWords kWords = {0x10, 0, 0x30, 0x40, 15, 0};

inline constexpr std::uint32_t kTexturedSource = 0x82060EC8;
inline constexpr std::uint32_t kSolidSource = 0x82060DB0;
inline constexpr std::uint32_t kAlphaMaskSource = 0x82061848;

// Packs the rows into one constant buffer without gaps, 16 bytes per register. The vertex rows of
// FakeCompile thus start at 0, 64, 128, 144, 160 and 192, and the buffer is 208 bytes long.
inline std::unique_ptr<ShaderBindings> Stage(std::uint8_t stage, const std::string& entry,
                                      const std::vector<std::pair<std::string, std::uint32_t>>& rows, bool texture,
                                      const char* texture_name = "BrushTexture", const char* sampler_name = "BrushSampler") {
  std::vector<FakeVariable> variables;
  std::uint32_t offset = 0;
  for (const auto& [name, count] : rows) {
    // A count of 1 becomes a plain four-float vector; a larger count becomes matrix rows, so
    // TextureRows with 2 takes 32 bytes.
    variables.push_back(count == 1 ? FloatVariable(name, offset, 16, kClassVector, 1, 4)
                                   : FloatVariable(name, offset, 16 * count, kClassMatrixRows, count, 4));
    offset += 16 * count;
  }
  FakeShaderReflection table;
  table.AddBuffer("cb0", 0, offset, std::move(variables));
  if (texture) table.AddTexture(texture_name, 0).AddSampler(sampler_name, 0);
  return std::make_unique<ShaderBindings>(stage, entry, std::make_unique<FakeShaderReflection>(std::move(table)));
}

// The order of compilations, with " reversed" after the entry name for the reversed variant. It is
// shared by the process, so SetUp clears it.
inline std::vector<std::string> g_compiled;

// Ignores the effect and chooses by entry. The font names are tested first because the stage 0
// branch below would otherwise hand the font's vertex entry the brush layout.
inline std::unique_ptr<ShaderBindings> FakeCompile(const Effect&, const GuestShaderEntry& entry, bool reversed) {
  g_compiled.push_back(entry.name + (reversed ? " reversed" : ""));
  if (entry.name == "FontVertexShader") {
    return Stage(0, entry.name, {{"VertexColor", 1}, {"TexScale", 1}, {"Offset", 1}, {"Scale", 1}}, false, "", "");
  }
  if (entry.name == "FontPixelShader") {
    return Stage(1, entry.name, {{"ChannelSelector", 1}, {"Mask", 1}}, true, "FontTexture", "FontSampler");
  }
  if (entry.stage == 0) {
    return Stage(0, entry.name,
                 {{"TransformRows", 4}, {"ProjectionRows", 4}, {"Params", 1}, {"TextureOffset", 1}, {"TextureRows", 2},
                  {"ArithmeticBias", 1}},
                 false);
  }
  // The solid brush is the one pixel entry with a BrushColor and no texture; every other non-font
  // pixel entry gets ColorFactor and a texture with its sampler at slot 0.
  if (entry.name == "PS_XuiSolid") return Stage(1, entry.name, {{"BrushColor", 1}, {"ColorFactor", 1}}, false);
  return Stage(1, entry.name, {{"ColorFactor", 1}}, true);
}

class UtilityDrawWorld : public ::testing::Test, public qel::test::GuestTestWorld {
 protected:
  void SetUp() override {
    static const auto kRoutines = qel::test::UtilityDrawFrameRoutines();
    Start(qel::test::GuestTestImage(kRoutines.data()));
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    ResetNativeOverridesStoppedForTest();
    ASSERT_TRUE(InstallUtilityDrawOverride());
    ResetUtilityDrawForTest();
    ResetXuiBrushForTest();
    ResetFontDrawForTest();
    g_compiled.clear();
    SetNativeUtilityEffectCompilerForTest({&FakeCompile, [](const ShaderBindings&, const ShaderBindings&) {}});
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_owned_render_state_storage_() = true;
    FLAGS_qel_native_render_state_audit_storage_() = false;
    auto direct = std::make_unique<testing::LoggedDirectDraw>(direct_log_);
    // Borrowed: ownership moves into the installed drawer on the next line, so direct_ must not be
    // used once TearDown has installed null.
    direct_ = direct.get();
    InstallNativeDirectDrawForTest(std::move(direct));

    SetWord(kDevice + 0x3084, kShader);
    SetWord(kShader + 0x380, 0x100);
    *Host(kDevice + 0x2FE0) = 2;
    *Host(kDevice + 0x2D20) = 2;
    // The same address is given to the scene below as its output and guest surface, which is how a
    // draw into the device's current surface is matched with the native output.
    SetWord(kDevice + 0x2F88, kSurface);
    SetWord(kDevice + 0x2FF0, kTexture);
    Viewport(0.0f, 1.0f);
    for (std::uint32_t i = 0; i < 12; ++i) SetWord(kDevice + 0x700 + 4 * (5 * i % 48), 0x3F800000);
    // Constants lie 16 bytes apart, so these two words are the first components of c0, set to 0.5,
    // and of c1, set to 1.0.
    SetWord(kDevice + 0x1700, 0x3F000000);  // pixel c0.x
    SetWord(kDevice + 0x1710, 0x3F800000);  // pixel c1.x

    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.scene_backend = backend_;
    // Emptied before publishing, since the bridge may still hold what an earlier test published
    // for the same device address.
    bridge.render_state->publications = {};
    bridge.render_state->publications.PublishNativeRenderState(kDevice, kWords, 0x82139638, 63);
    bridge.render_state->shader_pairs.clear();
    PublishNativeShaderBinding(bridge.render_state->shader_pairs, kDevice, 0, kVs);
    PublishNativeShaderBinding(bridge.render_state->shader_pairs, kDevice, 1, kPs);
    ProcessGeometryBindings().declarations[kDevice] = kDecl;
    Declare({0, 0x002C23A5, 0});
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    NativeFullScene scene(NativeRenderSurface(*backend_, 1280, 720, 28, 1),
                          NativeDepthTarget(*backend_, 1280, 720, 40, 1, 0.0f, false), 1);
    scene.output_surface = NativeRenderSurface(*backend_, 1280, 720, 28, 1);
    scene.output_surface_address = kSurface;
    scene.guest_surface = kSurface;
    scenes.scenes.insert_or_assign(kOwner, std::move(scene));
    scenes.pending_output_owner = kOwner;
    // No scene is open while the output is pending, so draws go to the ordinary output until a
    // test calls OpenScene(true).
    scenes.open_owner = 0;
    NativeBridgeTexture texture;
    texture.texture = std::make_shared<testing::TestTexture>();
    texture.valid = true;
    ResourcesLocked(bridge).registries.textures[kTexture] = texture;
    // The recorded state describes an earlier back end's bindings; forgetting it makes the first
    // draw set everything again.
    RecordedStateLocked(bridge).Forget();
  }
  void TearDown() override {
    SetNativeUtilityEffectCompilerForTest({});
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_seam_draws_storage_() = true;
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      ResourcesLocked(bridge).registries.textures.clear();
      ResourcesLocked(bridge).registries.render_targets.erase(kTexture);
      ResourcesLocked(bridge).registries.render_target_scopes.clear();
      ResourcesLocked(bridge).declarations.clear();
      ResourcesLocked(bridge).render_state_objects = {};
      ProcessGeometryBindings() = NativeGeometryBindings{};
      bridge.render_state->shader_pairs.clear();
      bridge.render_state->middleware_shaders.by_handle.clear();
      bridge.render_state->publications = {};
      NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
      scenes.scenes.clear();
      scenes.open_owner = 0;
      scenes.pending_output_owner = 0;
      RecordedStateLocked(bridge).Forget();
      // Let go after the scenes, textures and targets that were made on it. The fixture's own
      // pointer still holds the back end until the fixture is destroyed.
      bridge.scene_backend.reset();
    }
    InstallNativeDirectDrawForTest(nullptr);
    ResetXuiBrushForTest();
    ResetFontDrawForTest();
    Stop();
  }

  // Ten consecutive device words, with the two depths as raw float bits in words 4 and 5; 0.0f and
  // 1.0f arrive as 0 and 0x3F800000.
  void Viewport(float min_depth, float max_depth) {
    const std::uint32_t words[10] = {0, 0, 1280, 720, std::bit_cast<std::uint32_t>(min_depth),
                                     std::bit_cast<std::uint32_t>(max_depth), 0, 0, 1280, 720};
    for (std::uint32_t i = 0; i < 10; ++i) SetWord(kDevice + 0x3058 + 4 * i, words[i]);
  }
  // The words are triples of offset, type and semantic, stored big-endian as the guest holds them.
  // It takes no lock itself: the caller must hold the bridge mutex. A second call replaces the
  // declaration at the same address.
  void Declare(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> bytes(4 * words.size());
    for (std::size_t i = 0; i < words.size(); ++i) kuv::StoreBE32(bytes.data() + 4 * i, words[i]);
    Bridge& bridge = BridgeInstance();
    ResourcesLocked(bridge).declarations[kDecl] = MakeNativeDeclaration(bytes);
  }
  void Kind(std::uint32_t pixel_source) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    auto& sources = bridge.render_state->middleware_shaders;
    sources.by_handle[kVs] = {0x820608B0, false};
    sources.by_handle[kPs] = {pixel_source, true};
    // Raised with the change, so a reader that compares revisions sees that the same two handles
    // now have other sources.
    ++sources.revision;
  }
  // The slot-0 texture uploaded or not, and registered as a render
  // target's texture or not. Bridge mutex held.
  void SetTextureLocked(bool uploaded, bool aliased) {
    NativeResourceRegistries& registries = ResourcesLocked(BridgeInstance()).registries;
    registries.textures[kTexture].valid = uploaded;
    // Erased first in both cases: false has to remove an earlier alias, and emplace would keep an
    // existing entry instead of replacing it.
    registries.render_targets.erase(kTexture);
    if (aliased) {
      registries.render_targets.emplace(
          kTexture, NativeRenderTargetEntry{kTexture, 0, NativeRenderSurface(*backend_, 64, 64, 28, 1)});
    }
  }
  void OpenScene(bool open) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    FullSceneStateLocked(bridge).open_owner = open ? kOwner : 0;
  }

  // Both numbers are totals since the last reset in SetUp, not the result of one draw, so a test
  // with several draws has to compare differences or sums.
  struct Outcome {
    std::uint64_t submitted = 0;  // XUI brushes
    std::uint64_t fonts = 0;
    std::string log;
  };
  // Fills the vertices before the call with 0, 0.25, 0.5, 0.75 and 1.0 in turn; the defaults make
  // 6 * 8 / 4 = 12 words. count * stride should be a multiple of four, as whole words are written.
  Outcome Draw(std::uint32_t count = 6, std::uint32_t primitive = 4, std::uint32_t stride = 8) {
    for (std::uint32_t i = 0; i < count * stride / 4; ++i) SetWord(kVertices + 4 * i, std::bit_cast<std::uint32_t>(0.25f * (i % 5)));
    PPCContext ctx{};
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = primitive;
    ctx.r5.u64 = count;
    ctx.r6.u64 = kVertices;
    ctx.r7.u64 = stride;
    ctx.lr = 0x82300010;
    // The back end records across draws, so clearing here leaves just this draw's calls for the
    // test to read.
    backend_->recorder.calls.clear();
    qel::test::LogCapture log;
    Call(kGuestUtilityDrawRoutine, ctx);
    // Taken after the guest call has returned, since the override works on the same bridge during
    // the call.
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    return {XuiBrushCountersLockedForTest().submitted, FontDrawCountersLockedForTest().submitted, log.Text()};
  }

  std::shared_ptr<testing::RecordedTestBackend> backend_ = std::make_shared<testing::RecordedTestBackend>();
  std::vector<std::string> direct_log_;
  testing::LoggedDirectDraw* direct_ = nullptr;
};

}  // namespace qel::native::utility_test
