// The guest's model render routine over stand-in guest routines: the model
// publication observer's captures and rejections, the motion blend of the
// unlocked loop with its bounds and trace, the palette writers, and the
// hooked pass's switch-off after a failure.

#include "native_graphics/hooks/draw/native_model_render_override.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "guest_records_render_registry.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/draw/native_model_pass_seam.h"
#include "native_graphics/hooks/draw/native_model_publication_observer.h"
#include "native_graphics/hooks/frame/between_frame_step.h"
#include "native_graphics/hooks/frame/native_model_pose_read.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/scene/native_pass_gates.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/world/native_model_motion_map.h"
#include "native_graphics/world/native_model_publications.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using demo::GuestPoker;

// Guest address map of the tests: one committed block from 0x70100000 to 0x70200000 holds the
// model, the pose vector, the palette descriptor and the matrices. Expected log lines spell some
// of these out, such as instance=0x70100000 and source=0x70180000, so moving a constant means
// editing those strings too.
constexpr std::uint32_t kRecords = 0x70100000;
constexpr std::uint32_t kRecordsSize = 0x100000;
constexpr std::uint32_t kInstance = kRecords;
constexpr std::uint32_t kPoseVector = kRecords + 0x20;
constexpr std::uint32_t kStorage = kRecords + 0x1000;
// Starts halfway into the block, which leaves 0x80000 bytes for matrices. The largest user is the
// motion map test, whose 2049 matrices of 64 bytes take 0x20040.
constexpr std::uint32_t kPoses = kRecords + 0x80000;
constexpr std::uint32_t kPalette = kRecords + 0x40;
constexpr std::uint32_t kDestination = kRecords + 0x400;
// Lies outside the committed block, since SetUp allocates this page separately with read
// protection only.
constexpr std::uint32_t kReadOnly = 0x70300000;

struct GuestCalls {
  int render = 0;
  int palette = 0;
  int matrix = 0;
  int builder = 0;
  // The blended poses the palette writers were given during the last draw.
  std::size_t override_poses = 0;
};
GuestCalls g_calls;

// Samples the thread's override from inside the guest call. The override is put back before the
// draw returns, so a test could not see the blended poses afterwards.
void ModelRenderStandIn(PPCContext&, std::uint8_t*) {
  ++g_calls.render;
  const NativeModelMotionOverride& motion = ThisThreadModelMotionOverride();
  g_calls.override_poses = motion.poses ? motion.poses->size() : 0;
}
void PaletteStandIn(PPCContext&, std::uint8_t*) { ++g_calls.palette; }
void MatrixStandIn(PPCContext&, std::uint8_t*) { ++g_calls.matrix; }
void BuilderStandIn(PPCContext&, std::uint8_t*) { ++g_calls.builder; }

const PPCFuncMapping kStandIns[] = {
    {kGuestModelRender, &ModelRenderStandIn}, {kGuestPaletteWriter, &PaletteStandIn},
    {kGuestMatrixWriter, &MatrixStandIn},     {kGuestPaletteBuilder, &BuilderStandIn},
    {0, nullptr},
};

struct PassCalls {
  int calls = 0;
  bool interpolated = false;
  std::size_t poses = 0;
  std::function<bool()> result;
};
PassCalls g_pass;

// Records the call before running the result function, so a pass that throws is still counted and
// its arguments are still visible to the test.
bool PassStandIn(PPCContext&, std::uint8_t*, const std::vector<NativePoseMatrix>* poses, bool interpolated, bool) {
  ++g_pass.calls;
  g_pass.interpolated = interpolated;
  g_pass.poses = poses ? poses->size() : 0;
  return g_pass.result ? g_pass.result() : false;
}

// The switches that the pass tests turn on together, returned as pointers so that the same list
// can set them in a test and clear them in TearDown. The interpolation option is not among them;
// tests set it themselves.
std::vector<bool*> ModelPassOptions() {
  return {&FLAGS_qel_native_model_pass_storage_(),        &FLAGS_qel_native_model_publication_storage_(),
          &FLAGS_qel_native_shader_bridge_storage_(),     &FLAGS_qel_native_frame_dispatch_storage_(),
          &FLAGS_qel_native_scene_tree_storage_(),        &FLAGS_qel_native_scene_tree_published_storage_(),
          &FLAGS_qel_native_scene_queued_storage_(),      &FLAGS_qel_native_scene_visibility_storage_(),
          &FLAGS_qel_native_scene_sources_owned_storage_(), &FLAGS_qel_native_scene_membership_owned_storage_(),
          &FLAGS_qel_native_scene_selection_owned_storage_(), &FLAGS_qel_native_scene_camera_owned_storage_(),
          &FLAGS_qel_native_scene_geometry_owned_storage_(), &FLAGS_qel_native_scene_material_owned_storage_(),
          &FLAGS_qel_native_scene_preload_storage_(),      &FLAGS_qel_native_scene_group_order_storage_()};
}

// Sixteen different values counting up from the seed, so a transposed or shifted matrix cannot
// compare equal. Pose(20) runs from 20 to 35.
NativePoseMatrix Pose(float seed) {
  NativePoseMatrix m{};
  for (int i = 0; i < 16; ++i) m[i] = seed + static_cast<float>(i);
  return m;
}

class ModelRender : public ::testing::Test, public qel::test::GuestTestWorld {
 public:
  void SetUp() override {
    // The world has to be started first: the commit, the read-only page and the overrides below
    // all work on it.
    Start(qel::test::GuestTestImage(kStandIns));
    Commit(kRecords, kRecordsSize);
    // A readable page that refuses writes, for the palette tests that need a destination which
    // exists but cannot be stored to.
    ASSERT_TRUE(memory.LookupHeap(kReadOnly)->AllocFixed(
        kReadOnly, 0x1000, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead));
    ResetNativeOverridesStoppedForTest();
    ASSERT_TRUE(InstallModelRenderOverrides());
    ResetModelRenderOverridesForTest();
    ResetModelPublicationCountersForTest();
    ResetNativeTrackedModels(NativeTrackedModelRegistryInstance());
    ResetNativeModelMotionMapForTest(ProcessModelMotionMap());
    ThisThreadModelMotion() = {};
    ThisThreadModelMotionOverride() = {};
    // From here on the hooked render routine reaches PassStandIn where it would enter the native
    // pass. TearDown hands back nullptr to undo this.
    SetNativeModelPassEntryForTest(&PassStandIn);
    g_calls = {};
    g_pass = {};
  }
  void TearDown() override {
    for (bool* option : ModelPassOptions()) *option = false;
    FLAGS_qel_native_unlock_framerate_storage_() = false;
    FLAGS_qel_native_motion_trace_storage_() = 0;
    FLAGS_qel_native_model_publication_audit_storage_() = false;
    // Also drops the override's pointer to a pose vector that was local to the finished test body.
    ThisThreadModelMotion() = {};
    ThisThreadModelMotionOverride() = {};
    SetNativeModelPassEntryForTest(nullptr);
    ResetNativeTrackedModels(NativeTrackedModelRegistryInstance());
    ResetNativeModelMotionMapForTest(ProcessModelMotionMap());
    Stop();
  }

  GuestPoker poker() { return GuestPoker(base()); }
  // Calls the render routine as the guest would, with the instance in r3 and the pose vector in
  // r4. A vector of 0 draws the model without a pose.
  void Draw(std::uint32_t instance, std::uint32_t vector) {
    PPCContext ctx{};
    ctx.r3.u64 = instance;
    ctx.r4.u64 = vector;
    Call(kGuestModelRender, ctx);
  }
  // The unlocked loop's step as the render helper copied it.
  static void Unlocked(std::uint64_t render_tick, std::uint64_t tick = 10) {
    // Both switches matter: the pass needs the render helper flag, and blending needs the unlocked
    // step. The phase of 0.5 lies halfway between two steps.
    NativeThreadModelMotion& motion = ThisThreadModelMotion();
    motion.inside_render_helper = true;
    motion.step.unlocked = true;
    motion.step.interpolate = 1;
    motion.step.steps = 1;
    motion.step.tick = tick;
    motion.step.phase = 0.5f;
    motion.step.render_tick = render_tick;
  }
  // Writes the vector's header and then its matrices, 64 bytes apart. The seeds repeat after seven
  // matrices, so matrix 7 equals matrix 0.
  void WritePoses(std::uint32_t vector, std::uint32_t first, std::uint32_t count) {
    demo::WritePoseVector(poker(), vector, first, count);
    for (std::uint32_t i = 0; i < count; ++i) poker().Matrix(first + 64 * i, Pose(static_cast<float>(i % 7)));
  }
  static NativeModelPublicationCounters& Counters() { return ModelPublicationCounters(); }
};

// Each row writes one model, draws it twice and states whether it is published and which log text
// proves it. The rows come in pairs around a limit, such as 4096 meshes accepted and 4097 refused.
TEST_F(ModelRender, PublicationsAreCapturedOrRejectedByWhatTheDecodeFinds) {
  struct Case {
    const char* name;
    std::function<void(ModelRender&)> write;
    std::uint32_t vector;
    const char* log;
    bool captured;
  };
  const Case cases[] = {
      {"a rigid box", [](ModelRender& t) { demo::WriteRenderModel(t.poker(), kInstance, kStorage, 1, 1); }, 0,
       "captured instance=0x70100000 generation=1 meshes=1 batches=1 bones=0 registered=1", true},
      {"a node at the list's end",
       [](ModelRender& t) {
         // Overwrites the instance's link with the word at +4 of the container, so that it names
         // the end of the list where a model node is expected.
         const demo::RenderModelImage image = demo::WriteRenderModel(t.poker(), kInstance, kStorage, 1, 1);
         t.SetWord(kInstance + 4, t.Word(image.container + 4));
       },
       0, "native model instance names no model resource", false},
      {"4096 meshes", [](ModelRender& t) { demo::WriteRenderModel(t.poker(), kInstance, kStorage, 4096, 0); }, 0,
       "meshes=4096 batches=0", true},
      {"4097 meshes", [](ModelRender& t) { demo::WriteRenderModel(t.poker(), kInstance, kStorage, 4097, 0); }, 0,
       "invalid native model mesh table", false},
      {"1024 batches", [](ModelRender& t) { demo::WriteRenderModel(t.poker(), kInstance, kStorage, 1, 1024); }, 0,
       "meshes=1 batches=1024", true},
      {"151,700 bytes of batches",
       [](ModelRender& t) {
         const demo::RenderModelImage image = demo::WriteRenderModel(t.poker(), kInstance, kStorage, 1, 1024);
         // A batch takes 148 bytes, so 151,700 bytes are 1025 whole batches. The extent divides
         // evenly and is refused for being one batch over the 1024 accepted above.
         t.SetWord(demo::ModelMesh(image, 0) + 8, image.batches + 151700);
       },
       0, "invalid native model mesh batch extent", false},
      {"a rigid bone-bound mesh",
       [](ModelRender& t) {
         const demo::RenderModelImage image = demo::WriteRenderModel(t.poker(), kInstance, kStorage, 1, 1);
         // The byte at +48 marks the mesh as bone-bound. Drawn without a pose, the model is still
         // captured, but this mesh contributes no batches.
         t.poker().U8(demo::ModelMesh(image, 0) + 48, 1);
       },
       0, "meshes=1 batches=0 bones=0", true},
      {"an empty skinned pose",
       [](ModelRender& t) {
         demo::WriteRenderModel(t.poker(), kInstance, kStorage, 1, 1);
         // The byte at +12 of the instance marks the model as skinned, which turns a pose vector
         // with no matrices into a rejection.
         t.poker().U8(kInstance + 12, 1);
         t.WritePoses(kPoseVector, kPoses, 0);
       },
       kPoseVector, "native skinned model has an empty pose", false},
      {"a one-matrix pose",
       [](ModelRender& t) {
         demo::WriteRenderModel(t.poker(), kInstance, kStorage, 1, 1);
         t.WritePoses(kPoseVector, kPoses, 1);
       },
       kPoseVector, "meshes=1 batches=1 bones=1 registered=1", true},
      {"a mesh bone outside its pose",
       [](ModelRender& t) {
         const demo::RenderModelImage image = demo::WriteRenderModel(t.poker(), kInstance, kStorage, 1, 1);
         // The word at +44 is the mesh's bone index. A pose of one matrix has only index 0, so
         // index 1 falls outside it.
         t.SetWord(demo::ModelMesh(image, 0) + 44, 1);
         t.WritePoses(kPoseVector, kPoses, 1);
       },
       kPoseVector, "native model mesh bone outside its pose", false},
  };
  NativeTrackedModelRegistry& registry = NativeTrackedModelRegistryInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row reuses the same instance address, so the registry must forget the previous row's
    // result before the next model is written there.
    ResetNativeTrackedModels(registry);
    ResetModelPublicationCountersForTest();
    FLAGS_qel_native_model_publication_storage_() = true;
    c.write(*this);
    const qel::test::LogCapture log;
    Draw(kInstance, c.vector);
    // The same instance and vector again: the counters below must still read one, which shows that
    // neither a capture nor a rejection is repeated.
    Draw(kInstance, c.vector);
    EXPECT_EQ(g_calls.render, 2) << "the guest draws every time";
    g_calls = {};
    EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    EXPECT_EQ(Counters().captures.load(), c.captured ? 1u : 0u);
    EXPECT_EQ(Counters().rejections.load(), c.captured ? 0u : 1u) << "a rejection is not decoded again";
    EXPECT_EQ(FindNativeModelPublication(registry, kInstance).has_value(), c.captured);
  }
}

TEST_F(ModelRender, AnUntrackedVertexBufferPublishesGenerationZeroAndATrackedOneItsOwn) {
  const demo::RenderModelImage image = demo::WriteRenderModel(poker(), kInstance, kStorage, 1, 2);
  // Skips one batch of 148 bytes and takes the buffer at +4 of the second, so the first batch's
  // vertex buffer stays untracked.
  const std::uint32_t tracked = image.batches + 148 + 4;
  {
    Bridge& bridge = BridgeInstance();
    // The buffer table is changed under the bridge mutex. The scope closes before the draw because
    // the decode takes the same mutex.
    const std::lock_guard lock(bridge.mutex);
    TrackedModelBuffers().Register(tracked, NativeModelBufferKind::kVertex, kRecords + 0x2000, 32, 4, std::nullopt);
  }
  FLAGS_qel_native_model_publication_storage_() = true;
  Draw(kInstance, 0);
  const auto publication = FindNativeModelPublication(NativeTrackedModelRegistryInstance(), kInstance);
  ASSERT_TRUE(publication);
  // The single mesh yields one batch list with two draws, in guest order: index 0 is the untracked
  // buffer, index 1 the registered one.
  const std::vector<NativeModelBatchLayout>& draws = publication->layout->batches.at(0).draws;
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].vertex_generation, 0u);
  EXPECT_NE(draws[1].vertex_generation, 0u);
  EXPECT_EQ(draws[0].slots.size(), 2u);
  {
    Bridge& bridge = BridgeInstance();
    const std::lock_guard lock(bridge.mutex);
    // The fixture's resets do not name this table, so the test takes its own entry out again.
    TrackedModelBuffers().Remove(tracked);
  }
}

TEST_F(ModelRender, AChangedPoseVectorIsCapturedAgainAndAFreeDuringTheDecodeDropsTheCapture) {
  demo::WriteRenderModel(poker(), kInstance, kStorage, 1, 1);
  WritePoses(kPoseVector, kPoses, 1);
  // A second header 0x10 bytes on, with its own matrix. The instance is unchanged, so only the
  // vector's address and contents can cause the second capture.
  WritePoses(kPoseVector + 0x10, kPoses + 64, 1);
  FLAGS_qel_native_model_publication_storage_() = true;
  Draw(kInstance, kPoseVector);
  Draw(kInstance, kPoseVector + 0x10);
  EXPECT_EQ(Counters().captures.load(), 2u);
  EXPECT_EQ(FindNativeModelPublication(NativeTrackedModelRegistryInstance(), kInstance)->generation, 2u);

  // The decode waits for the bridge mutex while the instance is freed.
  NativeTrackedModelRegistry& registry = NativeTrackedModelRegistryInstance();
  // Without this the instance would still have its publication from above, and the thread's call
  // would have nothing to decode.
  ResetNativeTrackedModels(registry);
  const qel::test::LogCapture log;
  // Held by this thread so that the observer stops inside its decode and the free can be placed
  // there without relying on timing.
  std::unique_lock bridge(BridgeInstance().mutex);
  // Calls the observer directly, not through Draw, so the second thread runs just the capture.
  std::thread draw([&] { ObserveNativeModelPublication(base(), kInstance, kPoseVector); });
  while (registry.activeCaptures.load() == 0) std::this_thread::yield();
  // The loop above has seen an active capture, so this free lands after the capture began and
  // before it can be published.
  ForgetNativeTrackedAddress(registry, kInstance);
  // Must come before the join: the thread is waiting for this mutex and could not finish while it
  // is held.
  bridge.unlock();
  draw.join();
  EXPECT_EQ(Counters().dropped.load(), 1u);
  EXPECT_TRUE(log.Contains("Native model publication: dropped capture instance=0x70100000 freed during decode"))
      << log.Text();
  // The dropped capture must not leave a publication for an address the guest has already freed.
  EXPECT_FALSE(FindNativeModelPublication(registry, kInstance));
}

TEST_F(ModelRender, TheAuditComparesTheDecodeAndCountsItsDraws) {
  const demo::RenderModelImage image = demo::WriteRenderModel(poker(), kInstance, kStorage, 1, 1);
  FLAGS_qel_native_model_publication_storage_() = true;
  FLAGS_qel_native_model_publication_audit_storage_() = true;
  const qel::test::LogCapture log;
  Draw(kInstance, 0);
  Draw(kInstance, 0);
  // The first draw captures and the second is the first one compared, so two draws give one audit.
  EXPECT_EQ(Counters().audited.load(), 1u);
  EXPECT_EQ(Counters().layout_mismatches.load(), 0u);
  // The published layout keeps the old count, so decoding the guest's words again now gives a
  // different result.
  SetWord(image.batches + 140, 30);  // the guest changed the index count behind the publication
  Draw(kInstance, 0);
  EXPECT_EQ(Counters().layout_mismatches.load(), 1u);
  EXPECT_TRUE(log.Contains("Native model publication audit: layout mismatch instance=0x70100000 generation=1 "
                           "decoded=true"))
      << log.Text();
  // Three draws were made, but the capturing one is not audited, which gives draws=2.
  EXPECT_TRUE(log.Contains("draws=2 layout_mismatches=1 published_poses=0 pose_mismatches=0 unpublished=2"))
      << log.Text();
}

// A matrix takes 64 bytes: 0x10000 bytes are 1024 matrices and blend, 0x10040 would be 1025 and do
// not, and 0x30 is less than one whole matrix. In every case the guest still draws.
TEST_F(ModelRender, PoseVectorsBlendUpTo0x10000Bytes) {
  struct Case {
    std::uint32_t bytes;
    std::size_t blended;
  };
  for (const Case c : {Case{0x10000, 1024}, Case{0x10040, 0}, Case{0x40, 1}, Case{0x30, 0}}) {
    SCOPED_TRACE(c.bytes);
    demo::WriteRenderModel(poker(), kInstance, kStorage, 1, 1);
    FLAGS_qel_native_unlock_framerate_storage_() = true;
    Unlocked(1);
    // Only the header's first and end words are set. The storage at kPoses is committed, so even
    // the longest extent stays in readable memory.
    SetWord(kPoseVector + 4, kPoses);
    SetWord(kPoseVector + 8, kPoses + c.bytes);
    g_calls = {};
    Draw(kInstance, kPoseVector);
    EXPECT_EQ(g_calls.render, 1);
    EXPECT_EQ(g_calls.override_poses, c.blended);
    // The override lives only for the length of the guest call; left in place, it would point at
    // poses of a finished draw.
    EXPECT_EQ(ThisThreadModelMotionOverride().poses, nullptr) << "restored after the draw";
  }
}

TEST_F(ModelRender, OutsideTheUnlockedLoopOrWithoutInterpolationNoPoseIsBlended) {
  demo::WriteRenderModel(poker(), kInstance, kStorage, 1, 1);
  WritePoses(kPoseVector, kPoses, 2);
  for (bool* option : ModelPassOptions()) *option = true;
  // Each round leaves out one of the two conditions: first the option is off with the loop
  // unlocked, then the option is on with the loop locked.
  for (const bool interpolation : {false, true}) {
    FLAGS_qel_native_model_interpolation_storage_() = interpolation;
    Unlocked(1);
    if (interpolation) ThisThreadModelMotion().step.unlocked = false;
    // Clearing the record also empties its result function, so the pass declines and the guest
    // routine has to run.
    g_pass = {};
    g_calls = {};
    Draw(kInstance, kPoseVector);
    EXPECT_EQ(g_pass.calls, 1);
    EXPECT_FALSE(g_pass.interpolated);
    EXPECT_EQ(g_pass.poses, 0u);
    EXPECT_EQ(g_calls.render, 1) << "declined: the guest draws";
    EXPECT_EQ(g_calls.override_poses, 0u);
  }
  // With both conditions met the pass receives the two blended poses, and its true result keeps
  // the guest routine from drawing the model again.
  FLAGS_qel_native_model_interpolation_storage_() = true;
  Unlocked(1);
  g_pass = {};
  g_pass.result = [] { return true; };
  g_calls = {};
  Draw(kInstance, kPoseVector);
  EXPECT_EQ(g_pass.calls, 1);
  EXPECT_TRUE(g_pass.interpolated);
  EXPECT_EQ(g_pass.poses, 2u);
  EXPECT_EQ(g_calls.render, 0) << "drawn natively";
}

// With a limit of 3, six draws log once, at sample 3. With a limit of 240, 300 draws log twice, at
// samples 120 and 240. Sampling ends at the limit.
TEST_F(ModelRender, ATracedStateLogsAtItsTraceLimitAndEvery120Samples) {
  struct Case {
    std::int32_t trace;
    int draws;
    std::size_t lines;
    const char* line;
  };
  const Case cases[] = {
      {3, 6, 1, "samples=3 source_changes=0"},
      {240, 300, 2, "samples=240"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    // Both rows use the key kPoses, so the second would otherwise continue from the samples of the
    // first.
    ResetNativeModelMotionMapForTest(ProcessModelMotionMap());
    demo::WriteRenderModel(poker(), kInstance, kStorage, 1, 1);
    WritePoses(kPoseVector, kPoses, 3);
    FLAGS_qel_native_unlock_framerate_storage_() = true;
    FLAGS_qel_native_motion_trace_storage_() = c.trace;
    const qel::test::LogCapture log;
    for (int i = 0; i < c.draws; ++i) {
      // Render tick and tick both advance by one per draw, from 1 and 10, so no two draws share a
      // step.
      Unlocked(1 + static_cast<std::uint64_t>(i), 10 + static_cast<std::uint64_t>(i));
      Draw(kInstance, kPoseVector);
    }
    EXPECT_EQ(log.Count("Native model motion: source=0x70180000 vector=0x70100020 bones=3"), c.lines) << log.Text();
    EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    const std::lock_guard lock(ProcessModelMotionMap().mutex);
    // The state is keyed by the address of the first matrix, not by the vector's. Its count stays
    // at the limit although more draws followed.
    EXPECT_EQ(ProcessModelMotionMap().states.at(kPoses).samples, static_cast<std::uint64_t>(c.trace));
  }
}

// The map holds up to 2048 keys. It is emptied as a whole when a new key would exceed that, not
// trimmed by one entry.
TEST_F(ModelRender, The2049thKeyEmptiesTheMapBeforeItIsInserted) {
  demo::WriteRenderModel(poker(), kInstance, kStorage, 1, 1);
  FLAGS_qel_native_unlock_framerate_storage_() = true;
  Unlocked(1);
  const auto draw_key = [&](std::uint32_t k) {
    // Rewrites the same vector header with another first matrix, because that address is what
    // makes a new key.
    WritePoses(kPoseVector, kPoses + 64 * k, 1);
    Draw(kInstance, kPoseVector);
  };
  for (std::uint32_t k = 0; k < 2048; ++k) draw_key(k);
  NativeModelMotionMap& map = ProcessModelMotionMap();
  EXPECT_EQ(map.states.size(), 2048u);
  // Key 5 is already in the full map, so it must be found before the size is judged; otherwise
  // this draw would empty the map.
  draw_key(5);
  EXPECT_EQ(map.states.size(), 2048u) << "a key already present";
  draw_key(2048);
  EXPECT_EQ(map.states.size(), 1u);
  EXPECT_TRUE(map.states.contains(kPoses + 64 * 2048));
}

TEST_F(ModelRender, ThePaletteWriterStoresTheSmallestOfCountCapacityAndPoses) {
  std::vector<NativePoseMatrix> poses;
  for (int i = 0; i < 64; ++i) poses.push_back(Pose(100.0f * static_cast<float>(i)));
  // Pairs the guest address of the first matrix with the blended poses that replace it. The vector
  // is borrowed, so it has to outlive the calls below.
  ThisThreadModelMotionOverride() = {kPoses, &poses};
  SetWord(kPalette, kDestination);
  // The capacity sits at +16 of the descriptor. With a count of 100 in r6 and 64 poses, the
  // capacity of 40 is the smallest and decides.
  SetWord(kPalette + 16, 40);
  // A marker in the first word after 40 entries of 48 bytes, which shows a write of even one entry
  // too many.
  SetWord(kDestination + 40 * 48, 0xCAFEF00D);
  PPCContext ctx{};
  ctx.r4.u64 = kPalette;
  ctx.r5.u64 = kPoses;
  ctx.r6.u64 = 100;
  Call(kGuestPaletteWriter, ctx);
  EXPECT_EQ(g_calls.palette, 1);
  for (std::uint32_t i = 0; i < 40; ++i) {
    for (std::uint32_t column = 0; column < 3; ++column) {
      for (std::uint32_t row = 0; row < 4; ++row) {
        // An entry holds three columns of four words. For entry 1, column 2, row 1 the word is at
        // +84 and must equal element 6 of that pose, 106.
        const std::uint32_t at = kDestination + 48 * i + 16 * column + 4 * row;
        ASSERT_EQ(std::bit_cast<float>(Word(at)), poses[i][4 * row + column]) << i << " " << column << " " << row;
      }
    }
  }
  EXPECT_EQ(Word(kDestination + 40 * 48), 0xCAFEF00Du);

  // Another pose's first matrix: only the guest.
  ctx.r5.u64 = kPoses + 64;
  SetWord(kDestination, 0);
  Call(kGuestPaletteWriter, ctx);
  EXPECT_EQ(g_calls.palette, 2);
  EXPECT_EQ(Word(kDestination), 0u);
}

TEST_F(ModelRender, TheMatrixWriterStoresOneBlendedPoseTransposed) {
  std::vector<NativePoseMatrix> poses = {Pose(1.0f), Pose(20.0f), Pose(300.0f)};
  ThisThreadModelMotionOverride() = {kPoses, &poses};
  SetWord(kPalette, kDestination);
  struct Case {
    std::uint32_t matrix;
    bool written;
  };
  // The address picks the pose by its distance from kPoses: +128 is index 2, +192 is one past the
  // three poses, +96 falls inside a matrix, and -64 lies before the first.
  for (const Case c : {Case{kPoses + 128, true}, Case{kPoses + 192, false}, Case{kPoses + 96, false},
                       Case{kPoses - 64, false}}) {
    SCOPED_TRACE(c.matrix);
    // Clears the previous row's matrix, so that zeros afterwards prove nothing was written.
    for (std::uint32_t i = 0; i < 16; ++i) SetWord(kDestination + 4 * i, 0);
    PPCContext ctx{};
    ctx.r4.u64 = kPalette;
    ctx.r5.u64 = c.matrix;
    const int before = g_calls.matrix;
    Call(kGuestMatrixWriter, ctx);
    EXPECT_EQ(g_calls.matrix, before + 1);
    for (std::uint32_t column = 0; column < 4; ++column) {
      for (std::uint32_t row = 0; row < 4; ++row) {
        // Unlike a palette entry, all four columns are stored. Column 1, row 2 lies at +24 and
        // holds element 9 of the third pose, 309.
        const float expected = c.written ? poses[2][4 * row + column] : 0.0f;
        EXPECT_EQ(std::bit_cast<float>(Word(kDestination + 16 * column + 4 * row)), expected);
      }
    }
  }
}

// A palette that cannot be written is found before the guest routine runs:
// the guest writes its own palette and nothing fails after it.
TEST_F(ModelRender, APaletteThatCannotBeWrittenLeavesOnlyTheGuestRoutine) {
  std::vector<NativePoseMatrix> poses(4, Pose(2.0f));
  ThisThreadModelMotionOverride() = {kPoses, &poses};
  struct Case {
    const char* name;
    std::uint32_t routine;
    std::uint32_t descriptor;
    std::uint32_t destination;
  };
  const Case cases[] = {
      {"palette into read-only memory", kGuestPaletteWriter, kPalette, kReadOnly},
      {"palette past the address space", kGuestPaletteWriter, kPalette, 0xFFFFFF00},
      {"descriptor at the top", kGuestPaletteWriter, 0xFFFFFFF0, 0},
      {"matrix into read-only memory", kGuestMatrixWriter, kPalette, kReadOnly},
  };
  std::uint64_t refusals = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row with the descriptor at 0xFFFFFFF0 does not use this word. Its own capacity field at
    // +16 would already wrap past the 32-bit address space.
    SetWord(kPalette, c.destination);
    SetWord(kPalette + 16, 4);
    PPCContext ctx{};
    ctx.r4.u64 = c.descriptor;
    ctx.r5.u64 = kPoses;
    ctx.r6.u64 = 4;
    const GuestCalls before = g_calls;
    Call(c.routine, ctx);
    // The sum covers both writers, so the check holds whichever routine the row calls: the guest's
    // version runs exactly once.
    EXPECT_EQ(g_calls.palette + g_calls.matrix, before.palette + before.matrix + 1);
    // Each row adds one refusal, and a refusal alone must not stop the overrides.
    EXPECT_EQ(NativePaletteWriteRefusalsForTest(), ++refusals);
    EXPECT_FALSE(NativeOverridesStopped());
  }
}

TEST_F(ModelRender, AFailedPassIsOffForTheRunAndALateFailureIsNeverDrawnTwice) {
  demo::WriteRenderModel(poker(), kInstance, kStorage, 1, 1);
  for (bool* option : ModelPassOptions()) *option = true;
  // The pass is entered only with this flag set; without it no failure would be provoked.
  ThisThreadModelMotion().inside_render_helper = true;
  struct Case {
    const char* name;
    std::function<bool()> pass;
    int guest_draws;
  };
  // The exception type decides who finishes the draw. An ordinary error comes before any output,
  // so the guest draws the model; a committed failure means it is already recorded, and a guest
  // draw would show it twice.
  const Case cases[] = {
      {"a failure before anything was drawn", [] () -> bool { throw std::runtime_error("native model pass broke"); },
       1},
      {"a failure after the recording",
       []() -> bool { throw NativeModelPassCommittedFailure("native model handoff diverged from the pass cursor"); },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row switched the pass off for the run, so it has to be armed again here.
    ResetModelRenderOverridesForTest();
    g_pass = {};
    g_pass.result = c.pass;
    g_calls = {};
    const qel::test::LogCapture log;
    Draw(kInstance, 0);
    EXPECT_EQ(g_calls.render, c.guest_draws);
    EXPECT_EQ(log.Count("Native model pass disabled after failure: "), 1u) << log.Text();
    Draw(kInstance, 0);
    Draw(kInstance, 0);
    EXPECT_EQ(g_pass.calls, 1) << "off for the rest of the run";
    // The two later draws go straight to the guest, which gives totals of 3 for the early failure
    // and 2 for the late one.
    EXPECT_EQ(g_calls.render, c.guest_draws + 2);
    EXPECT_EQ(log.Count("Native model pass disabled after failure: "), 1u);
    EXPECT_FALSE(NativeOverridesStopped());
  }
}

TEST_F(ModelRender, ThePassRunsOnlyInsideTheRenderHelper) {
  demo::WriteRenderModel(poker(), kInstance, kStorage, 1, 1);
  for (bool* option : ModelPassOptions()) *option = true;
  g_pass.result = [] { return true; };
  // SetUp cleared the motion record, so this draw counts as outside the helper although all pass
  // options are on.
  Draw(kInstance, 0);
  EXPECT_EQ(g_pass.calls, 0);
  EXPECT_EQ(g_calls.render, 1);
  ThisThreadModelMotion().inside_render_helper = true;
  Draw(kInstance, 0);
  EXPECT_EQ(g_pass.calls, 1);
  // Still one: the second draw was taken by the pass, which reported it as drawn.
  EXPECT_EQ(g_calls.render, 1);
}

TEST_F(ModelRender, ThePaletteBuilderReportsItsPoseVectorToAnArmedCollection) {
  PPCContext ctx{};
  ctx.r4.u64 = kPoseVector;
  // No collection is armed yet, so this call reaches the guest builder and reports nothing. Only
  // the second call may appear in the list.
  Call(kGuestPaletteBuilder, ctx);
  std::vector<std::uint32_t> collected;
  ThisThreadPoseSink() = &collected;
  Call(kGuestPaletteBuilder, ctx);
  // The sink is a thread-wide pointer to a local vector and must be cleared before that vector
  // goes away.
  ThisThreadPoseSink() = nullptr;
  EXPECT_EQ(g_calls.builder, 2);
  EXPECT_EQ(collected, std::vector<std::uint32_t>{kPoseVector});
}

// Reads pose vector headers directly, without the overrides. The rows cover the empty vector, the
// 1024-matrix limit, partial and misaligned extents, an end before its start, and headers that are
// null, misaligned or too close to the top.
TEST(ModelPoseVectorReadTest, VectorsAreReadWithinTheirBounds) {
  qel::test::GuestTestWorld world;
  const PPCFuncMapping none[] = {{0, nullptr}};
  world.Start(qel::test::GuestTestImage(none));
  world.Commit(kRecords, 0x1000);
  const GuestReader reader(world.base());
  struct Case {
    std::uint32_t header, first, end;
    std::uint32_t count;
    const char* error;
  };
  const Case cases[] = {
      {kRecords, 0, 0, 0, ""},
      {kRecords, kPoses, kPoses + 0x10000, 1024, ""},
      {kRecords, kPoses, kPoses + 0x10040, 0, "invalid native model pose extent"},
      {kRecords, kPoses, kPoses + 0x30, 0, "invalid native model pose extent"},
      {kRecords, kPoses + 2, kPoses + 0x42, 0, "invalid native model pose extent"},
      {kRecords, kPoses, kPoses - 64, 0, "invalid native model pose extent"},
      {kRecords, 0, kPoses, 0, "native model pose vector has an end without storage"},
      {0, 0, 0, 0, "invalid native model pose vector"},
      {kRecords + 2, 0, 0, 0, "invalid native model pose vector"},
      {0xFFFFFFF8, 0, 0, 0, "native model address overflow"},
  };
  for (const Case& c : cases) {
    // Only headers inside the committed page can be filled in. The null header and 0xFFFFFFF8,
    // whose end word at +8 would wrap to zero, are passed to the reader as they are.
    if (c.header >= kRecords && c.header < kRecords + 0x1000) {
      world.SetWord(kRecords + 4, c.first);
      world.SetWord(kRecords + 8, c.end);
    }
    NativeModelPoseVector vector;
    std::string error;
    try {
      vector = ReadNativeModelPoseVector(reader, c.header);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.first << " " << c.end;
    // After an error the vector was never assigned, so its count is compared only for rows that
    // were read.
    if (error.empty()) {
      EXPECT_EQ(vector.count, c.count);
    }
  }
  world.Stop();
}

TEST_F(ModelRender, RandomGuestWordsNeverLeaveTheOverrides) {
  // A fixed seed lets a failing run be repeated with the same build.
  std::mt19937 random(104);
  FLAGS_qel_native_model_publication_storage_() = true;
  FLAGS_qel_native_model_publication_audit_storage_() = true;
  FLAGS_qel_native_unlock_framerate_storage_() = true;
  FLAGS_qel_native_motion_trace_storage_() = 3;
  std::vector<NativePoseMatrix> poses(8, Pose(1.0f));
  for (int i = 0; i < 3000; ++i) {
    demo::WriteRenderModel(poker(), kInstance, kStorage, 1 + random() % 3, random() % 3);
    for (int k = 0; k < 24; ++k) {
      // Hits a word in the first 0x2000 bytes, which cover the instance, the pose vector, the
      // palette descriptor and the start of the model. Three times in four the value is random;
      // otherwise it points back into the records, so that decoding gets further.
      SetWord(kInstance + 4 * (random() % 0x800), random() % 4 ? random() : kRecords + (random() % 0x4000) * 4);
    }
    Unlocked(i, i / 2);
    ThisThreadModelMotion().step.unlocked = i % 2 == 0;
    ThisThreadModelMotionOverride() = {kPoses, &poses};
    PPCContext ctx{};
    // The registers go bad at different intervals: the instance every fifth round, the vector
    // every third, the pose address every second. Valid and random arguments therefore meet in
    // many combinations.
    ctx.r3.u64 = i % 5 ? kInstance : random();
    ctx.r4.u64 = i % 3 ? kPoseVector : random();
    ctx.r5.u64 = i % 2 ? kPoses : random();
    ctx.r6.u64 = random();
    const std::uint32_t routines[] = {kGuestModelRender, kGuestPaletteWriter, kGuestMatrixWriter};
    Call(routines[random() % 3], ctx);
    ThisThreadModelMotionOverride() = {};
  }
  // Broken guest data may be rejected, but it must not escape as a failure that stops the
  // overrides.
  EXPECT_FALSE(NativeOverridesStopped());
}

}  // namespace
}  // namespace qel::native
