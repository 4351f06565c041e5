/*
 * Checks what an indexed draw sends to the graphics side, and what a following equal draw may
 * leave out. A draw takes one of two routes, chosen by a flag: recorded through the scene
 * backend's recorder, or sent straight to the direct context. Test doubles on both routes write a
 * line per operation, and the tests compare those lines in order. The fixture fills the
 * process-wide bridge with a target, a render state and a backend, and empties it again
 * afterwards. The last test runs the binding and record stages themselves, with a probe put
 * between binding and draw.
 */
#include "native_graphics/hooks/draw/native_indexed_bindings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/hooks/draw/native_indexed_binding_stages.h"
#include "native_graphics/hooks/draw/native_indexed_draw.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_guest_target_state.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "guest_records.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/recorded_draw_fakes.h"
#include "test_support/recording_mesh_backend.h"

namespace qel::native::test {
namespace {

// The render state is published under this address, and each draw reads a window of 0x4000 bytes
// from it, so it has to lie in the guest memory the base fixture provides.
constexpr std::uint32_t kDevice = kWritable;
constexpr std::uint32_t kTargetOwner = 0x82088000;
// The tests below read the second word, 0x20, as the depth state and the third, 0x30, as the
// raster state.
const NativeRenderWords kWords = {0x10, 0x20, 0x30, 0x40, 15, 1};

// The vertex set has its constants in slot 1 and the pixel set in slot 0, so the logged "constants
// 0 1" and "constants 1 0" show stage and slot apart. The texture and sampler exist for the pixel
// stage alone.
std::unique_ptr<ShaderBindings> Set(std::uint8_t stage) {
  FakeShaderReflection table;
  table.AddBuffer("cb", stage == 0 ? 1 : 0, 16, {FloatVariable("g_Value", 0, 16, kClassVector, 1, 4)});
  if (stage == 1) table.AddTexture("g_Texture", 0).AddSampler("g_Texture", 0);
  return std::make_unique<ShaderBindings>(stage, stage == 0 ? "VS" : "PS",
                                          std::make_unique<FakeShaderReflection>(table));
}

// Four coloured vertices drawn as two triangles.
struct QuadMesh {
  QuadMesh() {
    demo::BigEndianWriter out;
    for (std::uint32_t i = 0; i < 4; ++i) demo::WriteGuestColoredVertex(out, 1.0f * i, 0, 0, 0xFF000000u | i);
    vertices = out.Take();
    demo::BigEndianWriter index_out;
    // The triangles 0 1 2 and 0 2 3 share the edge from 0 to 2. The six indices match the count in
    // the draw calls below.
    for (std::uint16_t index : {0, 1, 2, 0, 2, 3}) index_out.U16(index);
    indices = index_out.Take();
    mesh = std::make_unique<NativeIndexedMesh>(backend, shader.View(), declaration, demo::kGuestMeshVertexStride,
                                               vertices, indices, 2, false, nullptr, nullptr, nullptr, 0, nullptr);
  }
  // The order of the members matters: the backend, shader and byte buffers are built before the
  // constructor body makes the mesh, and the mesh, declared last, is destroyed while they still
  // exist.
  testing::MeshTestBackend backend;
  testing::MeshTestShader shader{{testing::FloatInput("POSITION"), testing::FloatInput("COLOR")}};
  std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
  std::vector<std::uint8_t> vertices;
  std::vector<std::uint8_t> indices;
  std::unique_ptr<NativeIndexedMesh> mesh;
};

class IndexedBindingsHookTest : public GuestMemoryTest {
 public:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    // Kept so that TearDown can put back the value it found, as the flag belongs to the process.
    owned_ = FLAGS_qel_native_owned_render_state_storage_();
    FLAGS_qel_native_owned_render_state_storage_() = true;
    FLAGS_qel_native_render_state_audit_storage_() = false;
    pixel_->BindNamedTexture("g_Texture", texture_);
    pixel_->BindNamedSampler("g_Texture", &sampler_);
    Bridge& bridge = BridgeInstance();
    // Held for the rest of SetUp, since the Locked calls below work on bridge state that needs it.
    BridgeLock lock(bridge);
    bridge.scene_backend = backend_;
    bridge.frame_open = false;
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    // The surface is 640 by 360, the same as the viewport and scissor of the draws. The scope
    // pushed next names this entry by its key, which makes it the target being drawn to.
    registries.render_targets.emplace(kTargetOwner,
                                      NativeRenderTargetEntry{0, 0, NativeRenderSurface(*backend_, 640, 360, 28, 1)});
    registries.render_target_scopes.push_back({kTargetOwner, 0});
    bridge.render_state->publications = {};
    // The draws take their render state from this publication, after older ones have been cleared.
    // The last test checks that exactly these words reach the call.
    bridge.render_state->publications.PublishNativeRenderState(kDevice, kWords, 0x82139638, 63);
    // Without this, state remembered from an earlier test could shorten the first recorded draw.
    RecordedStateLocked(bridge).Forget();
    ResetIndexedBindingTotalsForTest();
    InstallNativeDirectDrawForTest(std::make_unique<testing::LoggedDirectDraw>(direct_log_));
  }
  void TearDown() override {
    FLAGS_qel_native_seam_draws_storage_() = true;
    FLAGS_qel_native_owned_render_state_storage_() = owned_;
    FLAGS_qel_native_scene_capture_storage_().Set("");
    Bridge& bridge = BridgeInstance();
    {
      // The lock covers this block and is released before the direct draw is uninstalled. Entries
      // that came from the backend are dropped before the bridge lets go of it.
      BridgeLock lock(bridge);
      NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
      registries.render_target_scopes.clear();
      registries.render_targets.erase(kTargetOwner);
      bridge.render_state->publications = {};
      FullSceneStateLocked(bridge).visibility_queries.clear();
      // Their objects log into this test's lines.
      ResourcesLocked(bridge).render_state_objects = {};
      RecordedStateLocked(bridge).Forget();
      bridge.frame_open = false;
      bridge.scene_backend.reset();
    }
    InstallNativeDirectDrawForTest(nullptr);
    ResetIndexedBindingTotalsForTest();
    GuestMemoryTest::TearDown();
  }

  // The call holds bare pointers to the fixture's sets and mesh, so it is valid while the fixture
  // owns them. The vertex set comes first, then the pixel set.
  NativeIndexedDrawCall Call() {
    NativeIndexedDrawCall call;
    call.device = kDevice;
    call.caller = 0x821A8340;
    call.count = 6;
    call.vertex_shader = 0x82100100;
    call.pixel_shader = 0x82100180;
    call.viewport.viewport = {0, 0, 640, 360, 0, 1};
    call.viewport.scissor = {0, 0, 640, 360};
    call.sets = {vertex_.get(), pixel_.get()};
    call.mesh = mesh_.mesh.get();
    return call;
  }

  // The recorder's lines (seam) and the context's (direct) of one draw.
  std::vector<std::string> Draw(bool seam) {
    FLAGS_qel_native_seam_draws_storage_() = seam;
    // Both logs are emptied, so the result holds the lines of this draw alone, even when it
    // follows one on the other route.
    backend_->recorder.calls.clear();
    direct_log_.clear();
    const NativeSceneCpuWindow<GuestReader> window(reader, kDevice, 0x4000);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    EXPECT_TRUE(BindAndRecordIndexedDrawLocked(bridge, window, Call()));
    return seam ? backend_->recorder.calls : direct_log_;
  }

  std::shared_ptr<testing::RecordedTestBackend> backend_ = std::make_shared<testing::RecordedTestBackend>();
  std::shared_ptr<testing::TestTexture> texture_ = std::make_shared<testing::TestTexture>();
  testing::TestSampler sampler_;
  std::unique_ptr<ShaderBindings> vertex_ = Set(0);
  std::unique_ptr<ShaderBindings> pixel_ = Set(1);
  QuadMesh mesh_;
  std::vector<std::string> direct_log_;
  bool owned_ = true;
};

// A recorded draw with nothing remembered sets everything, ending in the draw of 6 indices. The
// constants lines give the stage, then the slot.
const std::vector<std::string> kRecordedAll = {
    "targets 1", "viewport 0 0 640 360", "scissor 0 0 640 360 1", "pipeline", "constants 0 1", "constants 1 0",
    "texture 0", "sampler 0",  "indexed 6 0 0"};
const std::vector<std::string> kRecordedDrawOnly = {"indexed 6 0 0"};
// "set" appears twice, once for the vertex stage and once for the pixel stage.
const std::vector<std::string> kDirectAll = {"targets", "state", "viewport", "set", "set", "draw"};

TEST_F(IndexedBindingsHookTest, ASecondEqualRecordedDrawSetsOnlyItsDraw) {
  struct Case {
    const char* name;
    // Runs between two equal draws. What the second draw logs shows whether this step made the
    // recorder's remembered state void.
    std::function<void(IndexedBindingsHookTest&)> between;
    std::vector<std::string> second;
  };
  // A submitted frame, a direct draw and a restore of the guest's targets each make the next
  // recorded draw set everything again. Leaving state out after one of them would draw with
  // whatever that step had left bound.
  const std::vector<Case> cases = {
      {"nothing", [](IndexedBindingsHookTest&) {}, kRecordedDrawOnly},
      {"a scene frame submission",
       [](IndexedBindingsHookTest&) {
         BridgeLock lock(BridgeInstance());
         SubmitSceneFrameLocked(BridgeInstance());
       },
       kRecordedAll},
      {"a direct draw", [](IndexedBindingsHookTest& t) { t.Draw(false); }, kRecordedAll},
      {"a guest target restore",
       [](IndexedBindingsHookTest&) {
         BridgeLock lock(BridgeInstance());
         RestoreGuestTargetsLocked(GuestTargetStateLocked(BridgeInstance()));
       },
       kRecordedAll},
  };
  for (const Case& c : cases) {
    {
      BridgeLock lock(BridgeInstance());
      // Gives each case the same start, whatever the case before it left remembered, so the first
      // draw is always a full one.
      RecordedStateLocked(BridgeInstance()).Forget();
    }
    EXPECT_EQ(Draw(true), kRecordedAll) << c.name;
    c.between(*this);
    EXPECT_EQ(Draw(true), c.second) << c.name;
  }
}

TEST_F(IndexedBindingsHookTest, ARepeatedDirectDrawSendsOnlyItsConstants) {
  EXPECT_EQ(Draw(false), kDirectAll);
  // Targets and state are left out, and both sets shrink to their constants. The viewport is sent
  // again even though it has not changed.
  EXPECT_EQ(Draw(false), (std::vector<std::string>{"viewport", "constants", "constants", "draw"}));
  const NativeIndexedBindingCounters& counters = IndexedBindingTotalsLockedForTest().counters;
  // The first draw counts as bound. The second counts both as skipped and as constants only.
  EXPECT_EQ(counters.bound, 1u);
  EXPECT_EQ(counters.skipped, 1u);
  EXPECT_EQ(counters.constants_only, 1u);
  // Reuse of the material off: the sets are bound in full.
  FLAGS_qel_native_reuse_material_storage_() = false;
  // Turning reuse off affects the sets alone: targets and state are still left out, as they have
  // not changed since the draws above.
  EXPECT_EQ(Draw(false), (std::vector<std::string>{"viewport", "set", "set", "draw"}));
  // TearDown does not touch this flag, so the test has to turn it back on for those that follow.
  FLAGS_qel_native_reuse_material_storage_() = true;
}

TEST_F(IndexedBindingsHookTest, ADirectDrawWithACaptureMeasuresItsOcclusion) {
  FLAGS_qel_native_scene_capture_storage_().Set("capture");
  // The query encloses the draw and nothing else, so the binding steps stay outside what it
  // measures.
  EXPECT_EQ(Draw(false), (std::vector<std::string>{"targets", "state", "viewport", "set", "set", "query begin",
                                                   "draw", "query end"}));
  BridgeLock lock(BridgeInstance());
  const std::vector<NativeVisibilityEntry>& queries = FullSceneStateLocked(BridgeInstance()).visibility_queries;
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].vertex_shader, 0x82100100u);
  // The entry keeps the render state words of its draw: 0x30 is the third word of kWords and 0x20
  // the second.
  EXPECT_EQ(queries[0].raster_state, 0x30u);
  EXPECT_EQ(queries[0].depth_state, 0x20u);
  EXPECT_EQ(queries[0].query->TryRead(), std::optional<std::uint64_t>(7));
}

// The probe stage's view of the call: its key words as the probe saw them.
std::vector<std::string>* g_probe_log = nullptr;
// A stage is a plain function pointer, so the log is reached through the global, which must be set
// before the record stage runs. Writing into the direct log puts the probe's line in order with
// the draw's own.
void LoggedProbe(Bridge&, NativeIndexedCall& call) {
  g_probe_log->push_back("probe raster=" + std::to_string(call.render_state[2]) +
                         " depth=" + std::to_string(call.render_state[1]) + " seam=" + std::to_string(call.seam));
}

TEST_F(IndexedBindingsHookTest, TheRecordStageProbesADirectDrawWithItsKeyBeforeTheDraw) {
  constexpr std::uint32_t kVertexShader = 0x82100100;
  constexpr std::uint32_t kPixelShader = 0x82100180;
  // Taken before the set moves into the registry, so the test can check below that the stage found
  // this very object.
  ShaderBindings* vertex = vertex_.get();
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  // The stages look the sets up by shader address, so the registry has to own them here. The
  // fixture's own pointers are null from now on.
  registries.shaders[kVertexShader].bindings = std::move(vertex_);
  registries.shaders[kPixelShader].bindings = std::move(pixel_);
  // The stage table is shared by the process. The copy is written back at the end, or later tests
  // would call a probe whose log is gone.
  const NativeIndexedDrawStages saved = IndexedDrawStages();
  IndexedDrawStages().clip_probe = &LoggedProbe;
  g_probe_log = &direct_log_;
  FLAGS_qel_native_seam_draws_storage_() = false;
  NativeIndexedCall call;
  call.args = {kDevice, 4, 0, 0, 6, 0x821A8340};
  call.request = 1;
  call.in_scene = true;
  call.vertex_shader = kVertexShader;
  call.pixel_shader = kPixelShader;
  call.reader = &reader;
  call.mesh = mesh_.mesh.get();
  call.input.viewport.viewport = {0, 0, 640, 360, 0, 1};
  // The call carries shader addresses but no sets, names or render state. The two stages fill
  // those in, this one first, and the checks below read them back.
  IndexedChooseBindingsStage(bridge, call);
  EXPECT_TRUE(IndexedRecordStage(bridge, call));
  // The probe's line falls after both sets and before the draw. It prints the words in decimal: 48
  // is 0x30 and 32 is 0x20.
  EXPECT_EQ(direct_log_, (std::vector<std::string>{"targets", "state", "viewport", "set", "set",
                                                   "probe raster=48 depth=32 seam=0", "draw"}));
  EXPECT_EQ(call.vertex_set, vertex);
  EXPECT_EQ(call.vertex_name, "VS");
  EXPECT_EQ(call.render_state, kWords);
  EXPECT_FALSE(call.seam);
  IndexedDrawStages() = saved;
  g_probe_log = nullptr;
  // TearDown leaves the shader registry alone, so these entries would otherwise stay in the bridge
  // with this test's sets.
  registries.shaders.erase(kVertexShader);
  registries.shaders.erase(kPixelShader);
}

}  // namespace
}  // namespace qel::native::test
