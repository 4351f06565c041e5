/*
 * Sets up everything a sky pass needs to run in a test, and takes it down again. SkyViewWorld
 * writes the sky's records into guest memory, then registers matching shaders, parameters, buffers
 * and a render target with the process-wide bridge. A test takes Context and MakePass, runs the
 * pass, and reads the result through Draws and VertexConstants, which come from the recorder of
 * the SkyViewBackend. The bridge is shared and the keys are fixed, so only one world may exist at
 * a time. The guest layout and the registrations repeat the same addresses and counts and must be
 * changed together.
 */
#pragma once

// A sky of one mesh of four batches, each drawn with the two passes of its
// material (eight draws), laid out in guest memory with everything the sky
// pass reads: the hierarchy, the tracked buffers, the pass records as
// material activation records over registered shaders with stand-in
// reflections, the declaration and vertex shader inputs, an open scene with
// one render target on a back end that records nothing. Shared by the sky
// pass tests and its benchmark; the caller owns guest memory (the arena and
// the effect pool's word at 0x8257C02C, both committed and writable).

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "guest_records.h"
#include "guest_records_render_registry.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/draw/native_model_geometry.h"
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/frame/native_sky_model.h"
#include "native_graphics/hooks/frame/native_sky_pass.h"
#include "native_graphics/hooks/frame/sky_object_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/passes/native_full_frame_models_shared.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"
#include "shaders/fake_shader_reflection.h"
#ifdef _WIN32
#include "native_graphics/shaders/native_effect.h"
#include "native_graphics/shaders/native_effect_compiler.h"
#endif
#include "test_support/fake_render_backend.h"
#include "test_support/null_recorder.h"
#include "test_support/recording_mesh_backend.h"

namespace qel::native::testing {

class SkyViewPipeline final : public NativeBackendPipeline {
 public:
  bool UsesBlendFactor() const override { return false; }
};

// The size is the one Register gives the render surface and Context gives the viewport; change all
// three together.
class SkyViewTarget final : public NativeBackendRenderTarget {
 public:
  std::uint32_t Width() const override { return 640; }
  std::uint32_t Height() const override { return 360; }
  // The target offers no texture to sample from.
  NativeBackendTexture* Texture() override { return nullptr; }
};

class SkyViewTexture final : public NativeBackendTexture {
 public:
  std::uint32_t Width() const override { return 640; }
  std::uint32_t Height() const override { return 360; }
};

// Counts the draws recorded on it; keeps the last vertex constant buffer
// of slot 0.
class SkyViewRecorder final : public NullRecorder {
 public:
  // Indexed and plain draws share one count. Instanced draws are not overridden here and so are
  // not counted.
  void DrawIndexed(std::uint32_t, std::uint32_t, std::int32_t) override { ++draws; }
  void Draw(std::uint32_t, std::uint32_t) override { ++draws; }
  void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) override {
    // Copied, because the span need not outlive the call. Other stages and slots are ignored, so
    // pixel constants cannot overwrite the vertex ones.
    if (stage == NativeShaderStage::Vertex && slot == 0) vertex_constants.assign(bytes.begin(), bytes.end());
  }
  // Nothing resets this, so a test that runs several frames should compare the count before and
  // after.
  std::uint64_t draws = 0;
  std::vector<std::uint8_t> vertex_constants;
};

// Creates just enough for a pass to run: buffers that keep their bytes, targets and textures of
// one fixed size whatever the description says, and a single pipeline and recorder owned by the
// back end itself.
class SkyViewBackend final : public FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override {
    // Incremented before use, so the first buffer has id 1.
    return std::make_unique<MeshTestBuffer>(++buffers, desc, initial);
  }
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc&) override {
    return std::make_unique<SkyViewTarget>();
  }
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc&, NativeByteSpan) override {
    return std::make_unique<SkyViewTexture>();
  }
  // One pipeline for every description, as a back end's cache answers
  // equal ones.
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc&) override { return &pipeline; }
  // The index is ignored, in keeping with a RecorderCount of 1.
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }

  int buffers = 0;
  SkyViewPipeline pipeline;
  SkyViewRecorder recorder;
};

// Map of the arena: the sky object at 0, its pose, bone list and node at 0x400, 0x600 and 0x800,
// the render model from 0x1000, the view at 0x3000, the effect pool at 0x3800, shader pair and
// states from 0x4000, parameter entries from 0x5000, vertices and indices from 0x8000. The
// constructor captures this in a global hook, so a world must stay where it was built.
class SkyViewWorld {
 public:
  // Used both as the owner of the open scene and as the renderer in Context, so that the pass
  // finds the scene open for its own renderer.
  static constexpr std::uint32_t kRenderer = 0x82088100;
  // Keys the render target entry and the scope that refers to it.
  static constexpr std::uint32_t kTargetOwner = 0x82088000;
  static constexpr std::uint32_t kEffectPoolWord = 0x8257C02C;
  static constexpr std::uint32_t kBatches = 4;
  // Written into the guest shader records and used to register the shaders. The two places have to
  // agree, or the pass finds no program.
  static constexpr std::uint32_t kVertexKey = 0x5A000101;
  static constexpr std::uint32_t kPixelKey = 0x5A000102;

  // `arena`: 0x10000 writable guest bytes at `arena` (0x1000-aligned).
  // `view_rows`: the camera matrices are the globals the passes refresh,
  // and the vertex shader also reads the view as four rows, not a matrix.
  SkyViewWorld(std::uint8_t* base, const GuestReader& reader, std::uint32_t arena, bool view_rows = false)
      : poker_(base), reader_(reader), arena_(arena), view_rows_(view_rows) {
    // The layout methods write only the fields they need and rely on the rest being zero.
    poker_.Zero(arena_, 0x10000);
    // An effect pool without a palette record: the default capacity.
    poker_.U32(kEffectPoolWord, arena_ + 0x3800);
    // The order matters: LayOutSky fills image_, from which Pass and Batch compute their
    // addresses, and LayOutPasses and Register use both.
    LayOutSky();
    LayOutPasses();
    Register();
  }
  // Undoes Register, so that the next test starts without this world's entries. Some steps clear
  // whole containers, such as the target scopes and the mesh cache, and not just what this world
  // added.
  ~SkyViewWorld() {
    Bridge& bridge = BridgeInstance();
    {
      // The shared resources are changed under the bridge lock; the block ends it before the hook
      // and the sky pointer are cleared.
      BridgeLock lock(bridge);
      BridgeResources& resources = ResourcesLocked(bridge);
      resources.registries.render_target_scopes.clear();
      resources.registries.render_targets.erase(kTargetOwner);
      resources.registries.shaders.erase(kVertexKey);
      resources.registries.shaders.erase(kPixelKey);
      resources.declarations.erase(demo::kModelDeclaration);
      for (std::uint32_t pass = 0; pass < 2; ++pass) resources.material_parameters.erase(Pass(pass));
      resources.model_pass_programs.reset();
      resources.indexed_mesh_cache.Clear();
      ModelGeometryCacheLocked(bridge) = NativeModelGeometryCache{};
      for (std::uint32_t b = 0; b < kBatches; ++b) {
        // The offsets 4 and 84 are the keys under which Register tracked each batch's vertex and
        // index buffer.
        TrackedModelBuffers().Remove(Batch(b) + 4);
        TrackedModelBuffers().Remove(Batch(b) + 84);
      }
      FullSceneStateLocked(bridge).open_owner = 0;
      // Drops only the bridge's share. The world's own pointer keeps the back end alive until its
      // members are destroyed, after this body.
      bridge.scene_backend.reset();
      bridge.frame_retained.clear();
    }
    // The hook captures this, so it must not outlive the world.
    SetNativeModelVertexShaderSourceForTest(nullptr);
    ThisThreadRenderView().scene.reset();
    CurrentGuestSkyObject().store(0);
  }

  std::uint32_t Sky() const { return arena_; }
  // Pass takes 0 or 1, and Batch takes 0 to 3; neither is checked. Both need image_ and mean
  // nothing before LayOutSky has run.
  std::uint32_t Pass(std::uint32_t pass) const { return image_.passes + demo::kModelPassSize * pass; }
  std::uint32_t Batch(std::uint32_t batch) const { return image_.batches + demo::kModelBatchSize * batch; }

  // The pass's view: the sky alone (no owner), the whole target.
  NativeFrameContext Context() const {
    NativeFrameContext context;
    context.renderer = kRenderer;
    context.view = arena_ + 0x3000;
    context.viewport_width = 640;
    context.viewport_height = 360;
    context.depth_min = 0.0f;
    context.depth_max = 1.0f;
    return context;
  }
  std::unique_ptr<NativeFramePass> MakePass() const {
    // Each pass gets a shared-models object of its own, so two passes made here share no state
    // through it.
    return CreateNativeFullFrameSkyPass(reader_, std::make_shared<NativeFullFrameModelsShared>());
  }
  std::uint64_t Draws() const { return backend_->recorder.draws; }
  const std::vector<std::uint8_t>& VertexConstants() const { return backend_->recorder.vertex_constants; }

 private:
  // Writes a sky with an identity world matrix, one pose and one node, so that the transforms
  // leave the vertices where they are. The bone list holds a single pointer, to that node.
  void LayOutSky() {
    const std::uint32_t sky = Sky();
    const std::uint32_t poses = arena_ + 0x400;
    const std::uint32_t bones = arena_ + 0x600;
    const std::uint32_t nodes = arena_ + 0x800;
    poker_.U32(sky, kGuestSkyVtable);
    poker_.Matrix(sky + kSkyWorldOffset, demo::kIdentityMatrix);
    demo::WritePoseVector(poker_, sky + kSkyPoseVectorOffset, poses, 1);
    poker_.Matrix(poses, demo::kIdentityMatrix);
    demo::WriteModelNode(poker_, nodes, 0, 0, demo::kIdentityMatrix, demo::kIdentityMatrix);
    poker_.U32(bones, nodes);
    demo::WriteModelNodeHeader(poker_, sky + kSkyHierarchyOffset, nodes, 1, bones, 1, false);
    image_ = demo::WriteRenderModel(poker_, sky + kSkyModelOffset, arena_ + 0x1000, 1, kBatches);
    // A coloured quad per batch: stride 16, six 16-bit indices.
    const std::vector<std::uint8_t> vertices = demo::GuestColoredQuadVertices(-1, 1, 1, -1, 0.5f, 0xFF00FF00);
    const std::vector<std::uint8_t> indices = demo::GuestQuadIndices16();
    for (std::uint32_t b = 0; b < kBatches; ++b) {
      // Each batch has 0x200 bytes: vertices from the start, 64 bytes for four of 16, and indices
      // from 0x100. Batch 3 begins at 0x8600, well inside the arena.
      const std::uint32_t data = arena_ + 0x8000 + 0x200 * b;
      // Copied byte by byte, which keeps the order in which the builders laid the data out.
      for (std::size_t i = 0; i < vertices.size(); ++i) poker_.U8(data + static_cast<std::uint32_t>(i), vertices[i]);
      for (std::size_t i = 0; i < indices.size(); ++i) {
        poker_.U8(data + 0x100 + static_cast<std::uint32_t>(i), indices[i]);
      }
      // The stride and the index count, repeated in the tracked buffers that Register adds.
      poker_.U32(Batch(b) + 60, 16);
      poker_.U32(Batch(b) + 140, 6);
    }
  }

  // Each pass record a material activation record: its cull and blend
  // pairs, its shader pair, its parameters published.
  void LayOutPasses() {
    // Both passes point at this one shader pair. The vertex record holds its key in the first
    // word, the pixel record in the second.
    const std::uint32_t pair = arena_ + 0x4000;
    const std::uint32_t vertex = pair + 0x20;
    const std::uint32_t pixel = pair + 0x40;
    poker_.U32(pair, vertex);
    poker_.U32(pair + 4, pixel);
    poker_.U32(vertex, kVertexKey);
    poker_.U32(pixel + 4, kPixelKey);
    for (std::uint32_t pass = 0; pass < 2; ++pass) {
      const std::uint32_t states = arena_ + 0x4100 + 0x40 * pass;
      poker_.U32(states, 56);
      poker_.U32(states + 4, 2);
      poker_.U32(states + 8, 60);
      // The only state in which the passes differ: 0 for the first and 1 for the second.
      poker_.U32(states + 12, pass);
      // The address of the first pair, the address just past the last, 16 bytes on, and the number
      // 2 for the two pairs of 8 bytes each.
      poker_.U32(Pass(pass) + 96, states);
      poker_.U32(Pass(pass) + 100, states + 16);
      poker_.U32(Pass(pass) + 104, 2);
      poker_.U32(Pass(pass) + 108, pair);
      // The world and view-projection matrices (four registers each),
      // then three vectors.
      const std::uint32_t entries = arena_ + 0x5000 + 0x400 * pass;
      // Entries are 16 bytes apart and their values 0x40 apart from 0x100, room for a matrix each.
      // With view_rows_ there is a sixth entry, the view; its value ends at 0x280, inside the
      // 0x400 bytes a pass has.
      for (std::uint32_t i = 0; i < (view_rows_ ? 6u : 5u); ++i) {
        const std::uint32_t value = entries + 0x100 + 0x40 * i;
        poker_.U32(entries + 16 * i + 4, value);
        // A global entry names its vector: the values and their capacity
        // in registers.
        if (view_rows_ && (i == 1 || i == 5)) {
          // i / 5 is 0 for entry 1 and 1 for entry 5, which puts the two vectors at 0xC0 and 0xD0,
          // between the entries and the values.
          const std::uint32_t vector = entries + 0xC0 + 0x10 * (i / 5);
          poker_.U32(entries + 16 * i, vector);
          poker_.U32(vector, value);
          poker_.U32(vector + 8, 4);
        }
        if (i < 2 || i == 5) {
          poker_.Matrix(value, demo::kIdentityMatrix);
        } else {
          // Sets only the first component and leaves the others zero. Entries 2 to 4 hold 2, 3, 4
          // in the first pass and 3, 4, 5 in the second, so constants uploaded for one pass can be
          // told from the other's.
          poker_.F32(value, static_cast<float>(pass + i));
        }
      }
    }
  }

#ifdef _WIN32
  // Compiled: binding a material needs the stages' bytecode.
  std::unique_ptr<ShaderBindings> Set(std::uint8_t stage, const std::vector<std::string>&) const {
    // Every constant contributes to an output, so the compiler does not mark it unused in the
    // reflection. The declaration order fixes the registers: world at 0, view-projection at 4,
    // g_vB at 8 and the view rows at 9, the numbers Register publishes.
    static constexpr const char* kRowsEffect = R"(
cbuffer VertexConstants : register(b0) {
  float4x4 g_mWorld; float4x4 g_mViewProjection; float4 g_vB; float4 g_mView[4];
};
cbuffer PixelConstants : register(b1) { float4 g_vC; float4 g_vD; };
float4 VS(float3 p : POSITION, float4 c : COLOR) : SV_Position {
  return mul(mul(float4(p, 1), g_mWorld), g_mViewProjection) + g_vB * c + g_mView[0] * c.x;
}
float4 PS() : SV_Target { return g_vC + g_vD; }
)";
    // The same effect without the view rows; the remaining constants keep their registers.
    static constexpr const char* kEffect = R"(
cbuffer VertexConstants : register(b0) { float4x4 g_mWorld; float4x4 g_mViewProjection; float4 g_vB; };
cbuffer PixelConstants : register(b1) { float4 g_vC; float4 g_vD; };
float4 VS(float3 p : POSITION, float4 c : COLOR) : SV_Position {
  return mul(mul(float4(p, 1), g_mWorld), g_mViewProjection) + g_vB * c;
}
float4 PS() : SV_Target { return g_vC + g_vD; }
)";
    Effect effect;
    effect.hlsl = view_rows_ ? kRowsEffect : kEffect;
    // Stage 0 compiles VS and any other stage PS, both from the same source. The two variants pass
    // different file names, so they can be told apart by name. The list of names is not needed
    // here, since reflection finds the constants in the compiled code.
    return ReflectNativeShaderBindings(
        nullptr, CompileGuestEffect(nullptr, effect, {stage, stage == 0 ? "VS" : "PS", ""},
                                                view_rows_ ? "sky_view_rows.fx" : "sky_view.fx", false));
  }
#else
  // Reflections alone: the programs are built, the materials cannot be
  // bound (no bytecode off Windows).
  std::unique_ptr<ShaderBindings> Set(std::uint8_t stage, const std::vector<std::string>& names) const {
    qel::native::test::FakeShaderReflection table;
    std::vector<qel::native::test::FakeVariable> variables;
    // Gives each name one 16-byte register in turn, so three names make a buffer of 48 bytes.
    for (std::uint32_t i = 0; i < names.size(); ++i) {
      variables.push_back(qel::native::test::FloatVariable(names[i], 16 * i, 16, kClassVector, 1, 4));
    }
    table.AddBuffer("cb", 0, 16 * static_cast<std::uint32_t>(names.size()), variables);
    return std::make_unique<ShaderBindings>(stage, stage == 0 ? "VS" : "PS",
                                            std::make_unique<qel::native::test::FakeShaderReflection>(table));
  }
#endif

  // Connects the guest records to the native side: first the hook and the current sky, then, under
  // the lock, the back end, the open target, the declaration, the shaders, the parameters and the
  // tracked buffers.
  void Register() {
    // Answers for this world's vertex key only. The view it returns points into shader_, which is
    // const and lives as long as the world.
    SetNativeModelVertexShaderSourceForTest([this](std::uint32_t key) -> std::optional<NativeModelVertexShader> {
      if (key != kVertexKey) return std::nullopt;
      return NativeModelVertexShader{shader_.View(), key, nullptr};
    });
    // What counts is that the scene pointer is set; the int itself carries nothing.
    ThisThreadRenderView().scene = std::make_shared<int>(0);
    CurrentGuestSkyObject().store(Sky());
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.scene_backend = backend_;
    BridgeResources& resources = ResourcesLocked(bridge);
    resources.registries.render_targets.emplace(
        kTargetOwner, NativeRenderTargetEntry{0, 0, NativeRenderSurface(*backend_, 640, 360, 28, 1)});
    // The scope names the target registered just above by its owner key, so the entry has to exist
    // when the scope is used.
    resources.registries.render_target_scopes.push_back({kTargetOwner, 0});
    FullSceneStateLocked(bridge).open_owner = kRenderer;
    RegisterNativeDeclaration(resources.declarations, demo::kModelDeclaration, demo::GuestColoredVertexDeclaration());
    RegisteredShader vs;
    vs.bindings = Set(0, {"g_mWorld", "g_mViewProjection", "g_vB"});
    // Built from the same names as bindings, which is what same_layout claims. Different lists
    // here would make the flag untrue.
    vs.reversed_bindings = Set(0, {"g_mWorld", "g_mViewProjection", "g_vB"});
    vs.same_layout = true;
    RegisteredShader ps;
    ps.bindings = Set(1, {"g_vC", "g_vD"});
    resources.registries.shaders.insert_or_assign(kVertexKey, std::move(vs));
    resources.registries.shaders.insert_or_assign(kPixelKey, std::move(ps));
    for (std::uint32_t pass = 0; pass < 2; ++pass) {
      auto groups = std::make_shared<NativeMaterialParameters::Groups>();
      // The same base address as in LayOutPasses; each parameter below names its entry there in
      // steps of 16.
      const std::uint32_t entries = arena_ + 0x5000 + 0x400 * pass;
      // After the name and the guest entry come the number of registers and the first register in
      // the constant buffer. The two matrices fill 0 to 3 and 4 to 7, so g_vB lands on 8 and the
      // view rows on 9 to 12.
      groups->parameters[0].push_back({"g_mWorld", entries, 4, 0});
      // With view_rows_ this entry is laid out as a global one, through a vector, and so belongs
      // in group 1 beside g_mView.
      groups->parameters[view_rows_ ? 1 : 0].push_back({"g_mViewProjection", entries + 16, 4, 4});
      groups->parameters[0].push_back({"g_vB", entries + 32, 1, 8});
      if (view_rows_) groups->parameters[1].push_back({"g_mView", entries + 80, 4, 9});
      // The pixel parameters count from register 0 again, because they fill a constant buffer of
      // their own.
      groups->parameters[2].push_back({"g_vC", entries + 48, 1, 0});
      groups->parameters[2].push_back({"g_vD", entries + 64, 1, 1});
      resources.material_parameters[Pass(pass)] = groups;
    }
    for (std::uint32_t b = 0; b < kBatches; ++b) {
      const std::uint32_t data = arena_ + 0x8000 + 0x200 * b;
      // Physical pages of their own, as the title's buffers have.
      const std::uint32_t physical = 0x00600000 + 0x200 * b;
      // The vertices are registered as 16 bytes by 4 and the indices as 2 bytes by 6. Physical
      // ranges are 0x200 apart like the guest data, so batch 3 has 0x00600600 and 0x00600700 and
      // no two buffers overlap.
      TrackedModelBuffers().Register(Batch(b) + 4, NativeModelBufferKind::kVertex, data, 16, 4, physical);
      TrackedModelBuffers().Register(Batch(b) + 84, NativeModelBufferKind::kIndex, data + 0x100, 2, 6,
                                     physical + 0x100);
    }
  }

  demo::GuestPoker poker_;
  GuestReader reader_;
  std::uint32_t arena_;
  bool view_rows_ = false;
  demo::RenderModelImage image_;
  // Created by its initialiser before the constructor body runs, so Register can already use it.
  // The bridge shares ownership until the destructor.
  std::shared_ptr<SkyViewBackend> backend_ = std::make_shared<SkyViewBackend>();
  // The input names match the POSITION and COLOR semantics of the effects above.
  const MeshTestShader shader_{{FloatInput("POSITION"), FloatInput("COLOR")}};
};

}  // namespace qel::native::testing
