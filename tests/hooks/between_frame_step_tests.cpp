#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "guest_records.h"
#include "guest_records_between_frames.h"
#include "guest_records_queue_geometry.h"
#include "guest_records_queue_worlds.h"
#include "guest_records_scene_draw.h"
#include "hooks/static_geometry_stand_in.h"
#include "native_graphics/bridge/native_load_trace.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/bridge/native_write_subscriptions.h"
#include "native_graphics/hooks/frame/between_frame_model_poses.h"
#include "hooks/between_frame_scene_fake.h"
#include "native_graphics/hooks/frame/between_frame_step.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/native_demo_static_groups.h"
#include "native_graphics/hooks/frame/native_model_pose_read.h"
#include "native_graphics/world/native_model_motion_map.h"
#include "native_graphics/hooks/frame/static_geometry_scene.h"
#include "native_graphics/hooks/frame/static_material_scene.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "native_graphics/resources/native_resource_registries.h"
#include "native_graphics/resources/native_worker_pool.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/scene/native_scene_sources.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/log_capture.h"
#include "test_support/recording_mesh_backend.h"

KUV_DECLARE_bool(qel_native_load_trace);

namespace qel::native::test {
namespace {

constexpr std::uint32_t kExtra = 0x00400000;
constexpr std::uint32_t kExtraSize = 0x20000;
// The scene manager lies at the start of the extra region, which is why the transition log lines
// name manager=0x400000.
constexpr std::uint32_t kScene = kExtra;
constexpr std::uint32_t kPoseHeader = kExtra + 0x1000;
constexpr std::uint32_t kCameraNodes = kExtra + 0x1100;
constexpr std::uint32_t kCameraView = kExtra + 0x1200;
// From here to the region's end are 0x10000 bytes, exactly the largest pose the read accepts (1024
// matrices of 64 bytes).
constexpr std::uint32_t kStorage = kExtra + 0x10000;

class BetweenFrameStepTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Commit(kExtra, kExtraSize, kReadWrite);
    // The state holds bare pointers to the fixture's members, so a test can exchange a part by
    // setting its pointer before Step.
    state.bridge_mutex = &bridge_mutex;
    state.scene = &scene;
    state.models = &models;
    state.geometry = &geometry;
    state.materials = &materials;
    state.preload_workers = &workers;
    state.registry_tick = [this](const std::uint8_t*, std::uint32_t, std::uint64_t tick, bool render_only) {
      // The wait comes before the event is noted. A step that returned without joining the task
      // would then be caught with its event missing.
      std::this_thread::sleep_for(std::chrono::milliseconds(tick_delay_ms));
      // With overlap on, the task may run beside the test's thread.
      const std::lock_guard lock(events_mutex);
      events.push_back(std::string("tick ") + std::to_string(tick) + (render_only ? " render-only" : ""));
    };
    call.base = memory.virtual_membase();
    call.memory = &memory;
    call.scene = kScene;
    call.guest = [this] {
      // Notes whether poses were being collected while the guest ran; a null sink means that they
      // were not.
      sink_during_guest = ThisThreadPoseSink();
      // Reported before the throw below, so a failing guest step leaves a sink with an entry in
      // it.
      if (sink_during_guest) sink_during_guest->push_back(kPoseHeader);
      if (guest_throws) throw std::runtime_error("guest step failed");
    };
    // Reads the member at the time of the call, so a test changes the grant by assigning to it
    // before Step.
    call.grant = [this] { return grant; };
    options.registry_overlap = true;
  }
  void TearDown() override {
    FLAGS_qel_native_load_trace_storage_() = false;
    GuestMemoryTest::TearDown();
  }

  void Step() { RunBetweenFrameStep(state, options, call); }
  // A registered model of object `owner` posed from the pose vector the
  // guest step reports.
  void RegisterModel(std::uint32_t instance, std::uint32_t owner) {
    // Every model made here hangs on kPoseHeader, the vector the guest callback reports, so one
    // report makes all of them dirty.
    NativeModelLayout layout;
    layout.instance = instance;
    layout.resource = instance + 0x100;
    layout.owner = owner;
    layout.pose_vector = kPoseHeader;
    RegisterNativeModelLayout(registry, std::move(layout), kPoseHeader, std::nullopt);
  }
  // The two states are single bytes and are written directly, without the byte order handling of
  // SetWord.
  void SetResourceState(std::uint8_t actual, std::uint8_t desired) {
    Host(kScene + demo::kSceneResourceActualOffset)[0] = actual;
    Host(kScene + demo::kSceneResourceDesiredOffset)[0] = desired;
  }
  std::vector<std::string> Events() {
    // Copies under the lock, so the caller can compare the list without holding it.
    const std::lock_guard lock(events_mutex);
    return events;
  }

  std::mutex bridge_mutex;
  BetweenFrameSceneFake scene;
  // Declared before models, which is built over it; in the same way geometry comes before
  // materials, which takes its groups. Members are constructed in this order and destroyed in
  // reverse.
  NativeTrackedModelRegistry registry;
  NativeTrackedModelPoses models{registry};
  StaticGeometryStandIn geometry;
  NativeStaticMaterialScene materials{geometry.groups, {}};
  NativeWorkerPool workers{0};
  BetweenFrameState state;
  BetweenFrameOptions options;
  BetweenFrameCall call;
  // The cases below show the parts used here: with the first field false the scene advances by
  // one, with it true by the second field; the third is the tick.
  NativeEngineStepGrant grant{false, 1, 7, 0.0f, 1};
  // Good for a null check alone once the step is over, as the list it pointed to may be gone.
  std::vector<std::uint32_t>* sink_during_guest = nullptr;
  bool guest_throws = false;
  // Raised by a test that needs the registry task to be slow.
  int tick_delay_ms = 0;
  std::mutex events_mutex;
  std::vector<std::string> events;
};

// The resource manager's state bytes before a step, and the log lines that step must produce.
struct TransitionCase {
  std::uint8_t actual;
  std::uint8_t desired;
  std::vector<std::string> lines;  // in order
};

TEST_F(BetweenFrameStepTest, TransitionEventsComeInOrder) {
  // The flag and both options are switched on, so the transition lines and the load trace events
  // land in the same log. TearDown clears the flag.
  FLAGS_qel_native_load_trace_storage_() = true;
  options.load_trace = true;
  options.load_timings = true;
  state.load_trace = &NativeLoadTraceState();
  // Equal bytes mean no transition. From 0 to 1 the manager starts loading and from 1 to 0 it
  // returns to play; the end line and its closing event must follow the begin line.
  const TransitionCase cases[] = {
      {0, 0, {}},
      {0,
       1,
       {"Native resource transition: begin manager=0x400000 actual=0 desired=1", "event=transition_to_loading",
        "Native resource transition: end manager=0x400000", "event=loading_started"}},
      {1,
       0,
       {"Native resource transition: begin manager=0x400000 actual=1 desired=0", "event=transition_to_play",
        "Native resource transition: end manager=0x400000", "event=play_resumed"}},
  };
  for (const TransitionCase& c : cases) {
    SetResourceState(c.actual, c.desired);
    qel::test::LogCapture log;
    Step();
    const std::string text = log.Text();
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      // The search starts where the line before ended, so a line that came too early is not found
      // and the order is proven, not just the presence.
      const std::size_t found = text.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << text;
      at = found + line.size();
    }
    // With no lines to find, the loop checks nothing, so the quiet case needs these checks for
    // absence.
    if (c.lines.empty()) {
      EXPECT_EQ(text.find("Native resource transition"), std::string::npos) << text;
      EXPECT_EQ(text.find("event=transition"), std::string::npos) << text;
    }
  }
}

TEST_F(BetweenFrameStepTest, AnUnreadableTransitionByteIsWarnedAboutAndTheStepGoesOn) {
  options.load_timings = true;
  // The transition bytes are then read from a page that cannot be read.
  call.scene = kReservedPage;
  qel::test::LogCapture log;
  Step();
  EXPECT_TRUE(log.Contains("Native resource transition snapshot unavailable: ")) << log.Text();
  EXPECT_FALSE(log.Contains("Native resource transition: begin"));
  // The registry tick still ran, which shows that the failed snapshot did not end the step.
  EXPECT_EQ(Events(), std::vector<std::string>{"tick 7"});
}

struct GrantCase {
  NativeEngineStepGrant grant;
  // Totals over the steps so far, as the state is kept from one case to the next.
  std::uint64_t scene_tick_after;
  std::uint64_t membership_refreshes;
  const char* tick_event;
};

TEST_F(BetweenFrameStepTest, RenderOnlyStepsSkipTheSceneStage) {
  options.scene_queued = true;
  options.visibility = true;
  // The first grant asks for 0 scene steps and is render-only: the scene tick stays 0 and
  // membership is not refreshed. The second adds 1. The third asks for 3, so the tick goes from 1
  // to 4, yet membership is refreshed once, from 1 to 2.
  const GrantCase cases[] = {
      {{true, 0, 5, 0.0f, 1}, 0, 0, "tick 5 render-only"},
      {{false, 0, 6, 0.0f, 1}, 1, 1, "tick 6"},
      {{true, 3, 7, 0.0f, 1}, 4, 2, "tick 7"},
  };
  for (const GrantCase& c : cases) {
    events.clear();
    grant = c.grant;
    Step();
    EXPECT_EQ(state.scene_tick, c.scene_tick_after);
    EXPECT_EQ(scene.membership_refreshes, c.membership_refreshes);
    EXPECT_EQ(Events(), std::vector<std::string>{c.tick_event});
    // The motion map takes the grant's tick even in a render-only step.
    EXPECT_EQ(CopyNativeModelMotion(ProcessModelMotionMap()).tick, c.grant.tick);
  }
}

TEST_F(BetweenFrameStepTest, TheRegistryTaskIsJoinedWhenTheStepThrows) {
  for (const bool overlap : {true, false}) {
    events.clear();
    options.registry_overlap = overlap;
    // Long enough that a task left running would still be asleep when the checks below look for
    // its event.
    tick_delay_ms = 30;
    guest_throws = true;
    EXPECT_THROW(Step(), std::runtime_error);
    // The task is queued after the guest call, so a failing guest call
    // queues none.
    EXPECT_TRUE(Events().empty());
    // The thread's sink must be taken down on the way out of an exception too, or it would point
    // to a list that no longer exists.
    EXPECT_EQ(ThisThreadPoseSink(), nullptr);
    guest_throws = false;
  }
  // A failure after the task was queued: the camera read of a bad view list.
  options.registry_overlap = true;
  options.camera = true;
  // The list now starts close to the top of the address space, and its end word is 0, so the read
  // fails after the guest call has succeeded.
  SetWord(kScene, 0xFFFFFFF0);
  SetWord(kScene + 12, 0);
  EXPECT_THROW(Step(), std::runtime_error);
  // The event is there as soon as the exception arrives, although the task sleeps for 30 ms first:
  // the step waited for it.
  EXPECT_EQ(Events(), std::vector<std::string>{"tick 7"});
  // The failed step must not leave its published roots on the thread.
  EXPECT_TRUE(ThisThreadPublishedRoots().empty());
}

TEST_F(BetweenFrameStepTest, WithoutOverlapTheTickRunsAfterThePoseStage) {
  options.model_publication = true;
  options.registry_overlap = false;
  qel::test::LogCapture log;
  Step();
  // A sink was set during the guest call and is gone after the step.
  ASSERT_EQ(sink_during_guest != nullptr, true);
  EXPECT_EQ(ThisThreadPoseSink(), nullptr);
  ASSERT_NE(models.Current(), nullptr);
  // The first step makes a generation even though no model is registered.
  EXPECT_EQ(models.Current()->generation, 1u);
  EXPECT_EQ(Events(), std::vector<std::string>{"tick 7"});
  // Only registered pose vectors are published.
  EXPECT_TRUE(log.Contains("Native model poses: generation=1 tick=7 dirty=1 published=0 registered=0 pose_failures=0"))
      << log.Text();
  // From here the reported vector belongs to a model, so the same dirty=1 now gives published=1.
  // The generation goes from 1 to 3 over one registration and one step, so it cannot be used to
  // count steps.
  RegisterModel(kExtra + 0x2000, kExtra + 0x3000);
  Step();
  EXPECT_TRUE(log.Contains("Native model poses: generation=3 tick=7 dirty=1 published=1 registered=1 pose_failures=0"))
      << log.Text();
  EXPECT_EQ(models.Current()->poses.at(kExtra + 0x2000)->owner, kExtra + 0x3000u);
}

TEST_F(BetweenFrameStepTest, PosePublicationsAreLoggedFourTimesThenEveryThousandth) {
  options.model_publication = true;
  qel::test::LogCapture log;
  // Generations 1 to 4 and 1000 are logged, which makes the five lines counted below.
  for (int i = 0; i < 1000; ++i) Step();
  const std::string text = log.Text();
  std::size_t lines = 0;
  // Moving on by one character is enough, since the search text cannot begin again inside itself.
  for (std::size_t at = text.find("Native model poses:"); at != std::string::npos;
       at = text.find("Native model poses:", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 5u);
  // The space after the number keeps a longer number from matching.
  EXPECT_NE(text.find("generation=1000 "), std::string::npos);
}

TEST_F(BetweenFrameStepTest, PosesAreCollectedInTheFullFrameOnlyOnceModelsAreRegistered) {
  options.model_publication = true;
  options.full_frame = true;
  Step();
  // With the full frame on and no model registered, the poses would have no taker and no sink is
  // set.
  EXPECT_EQ(sink_during_guest, nullptr);
  RegisterModel(kExtra + 0x2000, kExtra + 0x3000);
  // The second model shares owner and pose vector with the first but has an instance of its own,
  // so it counts as a second layout.
  RegisterModel(kExtra + 0x2010, kExtra + 0x3000);
  Step();
  EXPECT_NE(sink_during_guest, nullptr);
  // Model publication off with models registered: reset once.
  options.model_publication = false;
  // Run twice on purpose: the first step drops the models, and the second finds none and must not
  // reset again.
  Step();
  Step();
  EXPECT_EQ(registry.resets.load(), 1u);
  EXPECT_EQ(models.RegisteredModels(), 0u);
  // One reset took both layouts with it.
  EXPECT_EQ(registry.statistics.resetLayouts, 2u);
}

TEST_F(BetweenFrameStepTest, CamerasArePublishedOnlyWhenTheyChange) {
  options.camera = true;
  // Builds a list with one node. The scene's word 0 names the first node and the word at +12 the
  // end node; the node's word 0 names the next one, here the end, and its word at +8 names the
  // view.
  SetWord(kScene, kCameraNodes);
  SetWord(kScene + 12, kCameraNodes + 16);
  SetWord(kCameraNodes, kCameraNodes + 16);
  SetWord(kCameraNodes + 8, kCameraView);
  Step();
  // Keeping this pointer keeps the map alive, so a new map cannot turn up at the same address and
  // pass for the old one.
  const NativeCameraViewMapPtr first = state.cameras.current;
  ASSERT_EQ(first->size(), 1u);
  Step();
  // The views were read again but came out equal, so the published map stays the same object.
  EXPECT_EQ(state.cameras.current, first);
  // Changes one word of the view to the bits of 1.0f, which is enough for a new map.
  SetWord(kCameraView + 32, 0x3F800000);
  qel::test::LogCapture log;
  Step();
  EXPECT_NE(state.cameras.current, first);
  // Three steps ran and two published: the first one and the one after the change.
  EXPECT_TRUE(log.Contains("Native camera views: published=2 steps=3 views=1")) << log.Text();
  // What the render helper loads for the frame.
  EXPECT_EQ(std::static_pointer_cast<const NativeCameraViewMap>(PublishedRenderSources().camera),
            state.cameras.current);
  PublishedRenderSources().camera.reset();
}

TEST_F(BetweenFrameStepTest, TheDemoTitlesCameraListReadsItsViews) {
  // Memory is committed in 64 KiB pieces, so the address is rounded down to one.
  const std::uint32_t page = demo::kDemoCameraNodesAddress & ~0xFFFFu;
  Commit(page, 0x10000, kReadWrite);
  const std::vector<std::uint8_t> file = demo::BuildDemoBaseFile(0, 0);
  const std::uint32_t begin = demo::kDemoCameraNodesAddress;
  const std::uint32_t end = demo::kDemoCameraViewsAddress + demo::kDemoCameraViews * demo::kDemoCameraViewSize;
  // One copy takes the nodes and the views, since the range runs from the first node to the end of
  // the last view. An address in the image becomes a file offset by subtracting the image base.
  std::memcpy(Host(begin), file.data() + (begin - demo::kDemoImageBase), end - begin);
  // The list's last node names the boxes' camera record, in a page of its own.
  const std::uint32_t box = demo::kDemoBoxCameraAddress;
  Commit(box & ~0xFFFFu, 0x10000, kReadWrite);
  std::memcpy(Host(box), file.data() + (box - demo::kDemoImageBase), demo::kDemoBoxCameraSize);
  // The scene manager's list words, here at kScene.
  SetWord(kScene, demo::kDemoCameraNodesAddress);
  // The end of the list is marked by the address of another demo object, which is not read as a
  // node.
  SetWord(kScene + 12, demo::kDemoPacingObjectAddress);
  const NativeCameraViewMap views = ReadNativeCameraViews(reader, kScene);
  // The box camera's view, which the last node names, is one of the three.
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views.count(demo::kDemoBoxCameraAddress), 1u);
  // Each view's three matrices exactly as the image holds them: the scene
  // camera's identity view and its perspective, the other view's turn 0.
  for (std::uint32_t view = 0; view < demo::kDemoCameraViews; ++view) {
    const auto found = views.find(demo::kDemoCameraViewsAddress + view * demo::kDemoCameraViewSize);
    ASSERT_NE(found, views.end());
    EXPECT_EQ(found->second.projection, demo::DemoCameraMatrix(view, 0, 0));
    EXPECT_EQ(found->second.view, demo::DemoCameraMatrix(view, 0, 1));
    EXPECT_EQ(found->second.view_projection, demo::DemoCameraMatrix(view, 0, 2));
  }
  const NativeScenePassCamera& scene = views.at(demo::kDemoCameraViewsAddress);
  // An identity matrix means the scene camera's combined matrix is its projection alone.
  EXPECT_EQ(scene.view, (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(scene.view_projection[5], 1.7320508f);
  EXPECT_EQ(scene.view_projection[11], 1.0f);
  EXPECT_EQ(scene.view_projection[14], 1.0f);
  // The same element is 1 in the scene camera's identity, so this tells the two views apart.
  EXPECT_EQ(views.at(demo::kDemoCameraViewsAddress + demo::kDemoCameraViewSize).view[5], 2.0f);
}

// The preload step reports the scene tick it preloaded for as the frame's
// identity; a render-only step and a step without the preload leave it, so
// the frames after them repeat the scene; dropping the models withdraws it.
TEST_F(BetweenFrameStepTest, ThePreloadStepReportsTheFrameIdentity) {
  // The record is process-wide, so it is cleared before the first step and again at the end.
  PublishedRenderSources().identity = {};
  options.scene_queued = true;
  options.preload = true;
  struct IdentityCase {
    NativeEngineStepGrant grant;
    bool preload;
    std::uint64_t scene_tick;
    std::uint64_t identity;
  };
  // The scene tick goes 1, 1, 4, 5. The second step adds nothing and repeats identity 1; the third
  // adds 3; the fourth advances the scene to 5 without the preload, so the identity stays at 4,
  // the last tick that was preloaded for.
  const IdentityCase cases[] = {
      {{false, 1, 7, 0.0f, 1}, true, 1, 1},
      {{true, 0, 8, 0.0f, 1}, true, 1, 1},
      {{true, 3, 9, 0.0f, 1}, true, 4, 4},
      {{true, 1, 10, 0.0f, 1}, false, 5, 4},
  };
  for (const IdentityCase& c : cases) {
    grant = c.grant;
    options.preload = c.preload;
    Step();
    const NativeFrameIdentityRecord record = PublishedRenderSources().identity;
    EXPECT_EQ(state.scene_tick, c.scene_tick);
    EXPECT_TRUE(record.reported);
    EXPECT_EQ(record.identity, c.identity);
    // The serial is the low 32 bits of the identity.
    EXPECT_EQ(record.serial, static_cast<std::uint32_t>(c.identity));
  }
  // A tick whose low word is 0 still reports a serial: 0 would mark every
  // later frame as a repeat.
  EXPECT_EQ(PreloadedFrameIdentity(std::uint64_t{1} << 32).serial, 1u);
  EXPECT_EQ(PreloadedFrameIdentity(std::uint64_t{1} << 32).identity, std::uint64_t{1} << 32);
  // A model has to be registered first, since the drop with the publication off happens only when
  // there is one.
  RegisterModel(kExtra + 0x2000, kExtra + 0x3000);
  options.scene_queued = false;
  options.model_publication = false;
  Step();
  EXPECT_EQ(models.RegisteredModels(), 0u);
  EXPECT_FALSE(PublishedRenderSources().identity.reported);
  PublishedRenderSources().identity = {};
}

TEST_F(BetweenFrameStepTest, ThePreloadsRunInTheSceneStageWithTheBridgeMutexHeld) {
  options.scene_queued = true;
  options.preload = true;
  options.verify = {8, 256, false};
  // The group's block has to be readable at the same address that SetGroup names below.
  demo::WriteStaticSceneGroup(demo::GuestPoker(memory.virtual_membase()), kExtra + 0x4000, {0x1, 0x2, 0x3});
  geometry.SetGroup(kExtra + 0x4000, 9);
  // The shader bridge is not ready in this first step, which separates the two preloads: the
  // material one runs, the geometry one does not.
  Step();
  EXPECT_EQ(state.geometry_state.counters.deferred, 0u) << "the geometry preload waits for the shader bridge";
  EXPECT_EQ(state.material_state.counters.deferred, 1u) << "the material preload runs without it";
  options.shader_bridge_ready = true;
  Step();
  EXPECT_EQ(state.geometry_state.counters.deferred, 1u);
  // The step has to give the mutex back before it returns. The lock is taken just as a probe and
  // released at once.
  EXPECT_TRUE(bridge_mutex.try_lock());
  bridge_mutex.unlock();
}

// The preloads' scene over the given sources, with a fake back end and a
// registered shader pair, attached to the step's state while it lives. Every
// material has empty published parameters, as the material array's rebuild
// (which the test does not run) publishes the demo's.
struct PreloadScene {
  // The scenes are built from Parts and MaterialParts, which hand out addresses of other members
  // and lambdas over this object. What they point to is declared before the two scenes and so
  // exists when they are built.
  PreloadScene(BetweenFrameState& step_state, const NativeSceneSources& sources, std::uint32_t vertex_shader,
               std::uint32_t pixel_shader, std::vector<NativeShaderInputParameter> inputs)
      : shader{std::move(inputs)},
        geometry_scene(Parts(sources)),
        scene_materials{geometry_scene.Groups(), MaterialParts()},
        state(step_state) {
    // Filled in after the scenes are built; the bindings are looked up in the registry when a
    // scene asks, so the later entry is found.
    registries.shaders[vertex_shader].bindings =
        std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>());
    registries.shaders[vertex_shader].reversed_bindings =
        std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>());
    // The pixel shader gets no reversed bindings, so a lookup of its variant gives null.
    registries.shaders[pixel_shader].bindings =
        std::make_unique<ShaderBindings>(1, "PS", std::make_unique<FakeShaderReflection>());
    state.geometry = &geometry_scene;
    state.materials = &scene_materials;
    // Gives the step a way to bring the geometry scene up to date with its sources before the
    // preloads.
    state.refresh_preload_inputs = [this] { geometry_scene.Refresh(); };
  }
  ~PreloadScene() {
    state.geometry = nullptr;
    state.materials = nullptr;
    state.refresh_preload_inputs = nullptr;
  }
  // A copy would hold lambdas and state pointers that still refer to the first object.
  PreloadScene(const PreloadScene&) = delete;
  PreloadScene& operator=(const PreloadScene&) = delete;
  DemoStaticGroupTargets Targets() { return {&declarations, &scene_materials}; }
  // The geometry record's two buffer objects as their constructors leave
  // them tracked (the fetch words name data and size, the record the
  // stride).
  void TrackGeometryBuffers(const std::function<std::uint32_t(std::uint32_t)>& word, std::uint32_t geometry) {
    const std::uint32_t vertices = geometry + 4;
    const std::uint32_t indices = geometry + demo::kGeometryIndexBuffer;
    // The record must be written before this is called: the stride read here divides the vertex
    // buffer's size and must not be 0.
    const std::uint32_t stride = word(geometry + 60);
    // The low two bits of the data word are not part of the address, and the size mask keeps bits
    // 2 to 25, so both results are multiples of 4.
    const auto data = [&](std::uint32_t object) { return word(object + demo::kStaticBufferDataOffset) & ~3u; };
    const auto size = [&](std::uint32_t object) { return word(object + demo::kStaticBufferSizeOffset) & 0x3FFFFFCu; };
    tracked.Register(vertices, NativeModelBufferKind::kVertex, data(vertices), stride, size(vertices) / stride,
                     std::nullopt);
    // Indices are 16 bits wide, so the stride is 2 and the count is half the size in bytes.
    tracked.Register(indices, NativeModelBufferKind::kIndex, data(indices), 2, size(indices) / 2, std::nullopt);
  }

  // Stands for the tracking that the buffers' constructors do. Parts gives the geometry scene a
  // lookup into it, so removing an entry takes the buffer away from the next preload.
  NativeWriteSubscriptions tracked;
  NativeWriteSubscriptionHub hub;
  StaticGeometryBufferTable buffers;
  NativeDeclarationRegistry declarations;
  NativeResourceRegistries registries;
  NativeRetainedSceneStore store;
  NativeMeshCache meshes{0x100000, 16, false};
  std::shared_ptr<NativeRenderBackend> backend = std::make_shared<testing::MeshTestBackend>();
  const testing::MeshTestShader shader;
  NativeStaticGeometryScene geometry_scene;
  NativeStaticMaterialScene scene_materials;

 private:
  StaticGeometrySceneParts Parts(const NativeSceneSources& sources) {
    StaticGeometrySceneParts parts{&sources, &hub, &buffers, &declarations, &registries, [this] { return &store; }, {}};
    parts.meshes = {[this] { return backend; }, [this] { return shader.View(); }, &meshes,
                    [this]() -> NativeRetainedSceneStore& { return store; }};
    // Nothing tracked gives an empty optional. That is how the preload learns that a buffer is
    // gone.
    parts.tracked = [this](std::uint32_t object) -> std::optional<StaticGeometryTrackedBuffer> {
      const NativeTrackedModelBuffer* buffer = tracked.Find(object);
      if (buffer == nullptr) return std::nullopt;
      // The last field depends on the kind: an index buffer carries its format there, a vertex
      // buffer its stride.
      return StaticGeometryTrackedBuffer{buffer->index() ? kStaticIndexBufferKind : kStaticVertexBufferKind,
                                         buffer->data, buffer->size,
                                         buffer->index() ? kStaticIndexFormat16 : buffer->stride};
    };
    return parts;
  }
  NativeStaticMaterialScene::Parts MaterialParts() {
    NativeStaticMaterialScene::Parts parts;
    parts.backend = [this] { return backend; };
    parts.existing_store = [this] { return &store; };
    parts.store = [this]() -> NativeRetainedSceneStore& { return store; };
    // The material's address is ignored, so each one is given the same empty groups.
    parts.parameters = [this](std::uint32_t) { return parameters; };
    parts.bindings = [this](std::uint32_t handle, bool variant) -> const ShaderBindings* {
      const auto found = registries.shaders.find(handle);
      // An unknown shader handle gives null; the variant flag picks the reversed bindings.
      if (found == registries.shaders.end()) return nullptr;
      return variant ? found->second.reversed_bindings.get() : found->second.bindings.get();
    };
    return parts;
  }
  // Initialised after scene_materials, so the lambda that returns it may run only once
  // construction is over.
  std::shared_ptr<const NativeMaterialParameters::Groups> parameters =
      std::make_shared<NativeMaterialParameters::Groups>();
  BetweenFrameState& state;
};

// The program's road: the demo's group is in the scene sources, its buffer
// objects tracked by their constructors, its block registered by the
// producer, and the geometry preload registers the tracked buffers, builds
// and publishes the group into the store, the material preload names its
// material. A buffer its constructor no longer tracks is registered no
// more.
TEST_F(BetweenFrameStepTest, TheDemoTitlesGroupIsRegisteredBuiltAndPublished) {
  // The groups and the source group lie in different 64 KiB pages, so both are committed below.
  // The declaration shares the source group's page and needs no commit of its own.
  static_assert((demo::kDemoStaticGroupsAddress & ~0xFFFFu) != (demo::kDemoSourceGroupAddress & ~0xFFFFu));
  static_assert((demo::kDemoBoxDeclarationAddress & ~0xFFFFu) == (demo::kDemoSourceGroupAddress & ~0xFFFFu));
  Commit(demo::kDemoStaticGroupsAddress & ~0xFFFFu, 0x10000, kReadWrite);
  Commit(demo::kDemoSourceGroupAddress & ~0xFFFFu, 0x10000, kReadWrite);
  // The geometry's material holder names the box's queue material.
  Commit(demo::kDemoBoxQueueMaterialAddress & ~0xFFFFu, 0x10000, kReadWrite);
  const std::vector<std::uint8_t> file = demo::BuildDemoBaseFile(0, 0);
  // The committed pages start without the demo's data, so these four ranges are copied out of the
  // base file.
  for (const auto& [address, size] : std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{
           {demo::kDemoStaticGroupsAddress, demo::kDemoStaticGroups * demo::kStaticGroupBlockSize},
           {demo::kDemoSourceGroupAddress, 0x40},
           {demo::kDemoBoxQueueMaterialAddress, demo::kDemoBoxQueueMaterialSize},
           {demo::kDemoSceneDrawFirstAddress, demo::kDemoBoxInstancesAddress - demo::kDemoSceneDrawFirstAddress}}) {
    std::memcpy(Host(address), file.data() + (address - demo::kDemoImageBase), size);
  }
  // Written after the copies, so that no copied range can replace these words.
  demo::WriteDemoStaticBoxBufferFetchWords(demo::GuestPoker(memory.virtual_membase()));

  NativeSceneSources sources;
  sources.RegisterOwner(demo::kDemoSourceAddress, 0);
  // One owner with a single part is enough: the part names the group, and that puts the group into
  // sources.groups().
  const NativeScenePart part{demo::kDemoSourceInstancesAddress, 0, 0, 100, demo::kDemoSourceGroupAddress, std::nullopt};
  sources.SetOwnerParts(demo::kDemoSourceAddress, std::span<const NativeScenePart>(&part, 1));
  // Made after the sources it points to, so it is destroyed before them.
  PreloadScene scene(state, sources, demo::kDemoStaticGroupVertexShader, demo::kDemoStaticGroupPixelShader,
                     {testing::FloatInput("POSITION"), testing::FloatInput("NORMAL"), testing::FloatInput("TEXCOORD")});
  const NativeWriteSubscriptionHub& hub = scene.hub;
  const StaticGeometryBufferTable& buffers = scene.buffers;
  const NativeDeclarationRegistry& declarations = scene.declarations;
  const NativeRetainedSceneStore& store = scene.store;
  const std::shared_ptr<NativeRenderBackend>& backend = scene.backend;
  const DemoStaticGroupTargets targets = scene.Targets();
  // The count is refused with its own message, although the address is a good one.
  EXPECT_EQ(ErrorOf([&] { RegisterDemoStaticGroups(reader, demo::kDemoStaticGroupsAddress, 65, targets); }),
            "invalid demo static group count");
  EXPECT_NE(ErrorOf([&] { RegisterDemoStaticGroups(reader, kReservedPage, 1, targets); }), "");
  // Registers the same block twice; the second round has to be accepted and add nothing.
  for (int repeat = 0; repeat < 2; ++repeat) {
    RegisterDemoStaticGroups(reader, demo::kDemoStaticGroupsAddress, demo::kDemoStaticGroups, targets);
  }
  ASSERT_TRUE(declarations.contains(demo::kDemoBoxDeclarationAddress));
  scene.TrackGeometryBuffers([this](std::uint32_t address) { return Word(address); },
                             demo::kDemoStaticGroupsAddress + demo::kStaticGroupGeometry);
  EXPECT_TRUE(buffers.buffers.empty()) << "registered as the preload reads the group";

  options.scene_queued = true;
  options.preload = true;
  options.shader_bridge_ready = true;
  options.verify = {8, 256, false};
  for (int step = 0; step < 10; ++step) Step();
  const StaticGeometryPreloadCounters& g = state.geometry_state.counters;
  EXPECT_EQ(g.loaded, 1u);
  EXPECT_EQ(g.deferred, 0u);
  // Of the ten steps the first loads the group and the other nine find it loaded, 1 + 9 = 10.
  EXPECT_EQ(g.verified + g.unchanged, 9u);
  ASSERT_EQ(buffers.buffers.size(), 2u);
  const std::uint32_t vertex_buffer = demo::StaticGroupVertexBuffer(demo::kDemoStaticGroupsAddress);
  EXPECT_EQ(hub.geometry.buffers.at(vertex_buffer).revision, 1u) << "a repeated registration changes nothing";
  EXPECT_EQ(buffers.buffers.at(vertex_buffer).data_address, demo::kDemoBoxVerticesAddress);
  // The publication is looked up by key and revision together, so geometry published for an older
  // revision of the group would not be found.
  const std::uint64_t identity = sources.groups().FindByKey(demo::kDemoSourceGroupAddress)->second.revision;
  const auto published = FindPublishedNativeSceneGroupGeometry(store, demo::kDemoSourceGroupAddress, identity);
  ASSERT_NE(published, nullptr);
  // What was published must belong to the back end in use now.
  EXPECT_EQ(published->geometry->backend(), backend);
  const StaticMaterialPreloadCounters& m = state.material_state.counters;
  EXPECT_EQ(m.loaded, 1u);
  EXPECT_EQ(m.deferred, 0u);
  const auto material = FindPublishedNativeSceneGroupMaterial(store, demo::kDemoSourceGroupAddress, identity);
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->program->backend, backend);
  EXPECT_EQ(material->program->pixel_shader, demo::kDemoStaticGroupPixelShader);

  // From here the lookup in Parts gives nothing for the vertex buffer. The next step must drop it
  // from the table and from the hub, and the index buffer remains, 2 - 1 = 1.
  scene.tracked.Remove(vertex_buffer);
  Step();
  EXPECT_EQ(buffers.buffers.count(vertex_buffer), 0u);
  EXPECT_EQ(hub.geometry.buffers.count(vertex_buffer), 0u);
  EXPECT_EQ(buffers.buffers.size(), 1u);
}

// The demo's scene queue groups: their geometry records name buffers the
// producer registers from the demo's blocks, so the preload builds both
// groups and publishes their geometry and the mesh material's shader pair.
TEST_F(BetweenFrameStepTest, TheDemoTitlesQueueGroupsAreRegisteredBuiltAndPublished) {
  // The mesh's declaration, the material and its shaders, the queue records
  // and the blocks.
  const std::vector<std::uint8_t> file = demo::BuildDemoBaseFile(0, 0);
  // (The fixture holds the page of 0x82001000.)
  for (const auto& [chunk, size] : std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{
           {0x82000000u, 0x1000u}, {0x82020000u, 0x10000u}, {0x82030000u, 0x10000u}}) {
    Commit(chunk, size, kReadWrite);
    // The last piece may reach past the end of the base file, so the copy stops there. The
    // subtraction is unsigned, so a piece must begin inside the file.
    const std::uint32_t copied = std::min<std::uint32_t>(size, demo::kDemoImageBase + demo::kDemoBaseFileSize - chunk);
    std::memcpy(Host(chunk), file.data() + (chunk - demo::kDemoImageBase), copied);
  }
  // The queue materials' globals lie on a page of their own.
  Commit(demo::kQueueMaterialParametersAddress & ~0xFFFFu, 0x10000, kReadWrite);
  const demo::GuestPoker poker(memory.virtual_membase());
  // The writers run after the copy, because they change memory that the copy fills.
  demo::WriteDemoSceneQueueGeometryRecords(poker);
  demo::WriteDemoQueueWorlds(poker);
  demo::WriteDemoQueueGeometry(poker);
  demo::WriteDemoQueueBufferFetchWords(poker);
  demo::WriteDemoQueueShaderChains(poker);

  NativeSceneSources sources;
  sources.RegisterOwner(demo::kSceneQueueSourceAddress, 0);
  std::vector<NativeScenePart> parts;
  for (std::uint32_t i = 0; i < demo::kSceneQueueInstanceCount; ++i) {
    // The instances take turns between the two queues by i % 2: 0, 2, 4 go to the first and 1, 3,
    // 5 to the second.
    parts.push_back({demo::kSceneQueueInstancesAddress + i * demo::kSceneQueueInstanceSize, 0, i, 300,
                     demo::kSceneQueueAddresses[i % 2], std::nullopt});
  }
  ASSERT_TRUE(sources.SetOwnerParts(demo::kSceneQueueSourceAddress, parts));
  PreloadScene scene(state, sources, demo::kDemoStaticVertexShader, demo::kDemoStaticPixelShader,
                     {testing::FloatInput("POSITION"), testing::FloatInput("COLOR")});
  const StaticGeometryBufferTable& buffers = scene.buffers;
  const NativeRetainedSceneStore& store = scene.store;

  RegisterDemoStaticGroups(reader, demo::kQueueGeometryBlocksAddress, demo::kQueueGeometryGroups, scene.Targets());
  // Must come after the fetch words are written, as the data addresses and sizes are read from
  // them.
  for (std::uint32_t geometry : demo::kSceneQueueGeometry) {
    scene.TrackGeometryBuffers([this](std::uint32_t address) { return Word(address); }, geometry);
  }
  options.scene_queued = true;
  options.preload = true;
  options.shader_bridge_ready = true;
  options.verify = {8, 256, false};
  for (int step = 0; step < 3; ++step) Step();
  // Two groups with a vertex and an index buffer each make 4.
  EXPECT_EQ(buffers.buffers.size(), 4u);
  EXPECT_EQ(state.geometry_state.counters.loaded, 2u);
  EXPECT_EQ(state.geometry_state.counters.deferred, 0u);
  EXPECT_EQ(state.material_state.counters.loaded, 2u);
  for (std::uint32_t g = 0; g < 2; ++g) {
    const std::uint32_t queue = demo::kSceneQueueAddresses[g];
    const std::uint64_t identity = sources.groups().FindByKey(queue)->second.revision;
    const auto published = FindPublishedNativeSceneGroupGeometry(store, queue, identity);
    ASSERT_NE(published, nullptr) << g;
    // The handoff is an optional and is read below, so its absence has to end the test here.
    ASSERT_TRUE(published->handoff.has_value()) << g;
    // Stream, index buffer, declaration, stride, indices, material.
    EXPECT_EQ((*published->handoff)[0], demo::kSceneQueueGeometry[g] + 4) << g;
    EXPECT_EQ((*published->handoff)[4], 6u) << g;
    // Both groups use material 0, so the index does not follow g.
    EXPECT_EQ((*published->handoff)[5], demo::DemoQueueGroupMaterial(0)) << g;
    const auto material = FindPublishedNativeSceneGroupMaterial(store, queue, identity);
    ASSERT_NE(material, nullptr) << g;
    // The static groups' shader pair.
    EXPECT_EQ(material->program->vertex_shader, demo::kDemoStaticVertexShader) << g;
    EXPECT_EQ(material->program->pixel_shader, demo::kDemoStaticPixelShader) << g;
  }
}

// The header address and the storage range written into it, with the expected error text, empty
// for a read that succeeds, and the number of matrices.
struct PoseCase {
  const char* name;
  std::uint32_t header;
  std::uint32_t begin;
  std::uint32_t end;
  const char* error;
  std::uint32_t matrices;
};

TEST_F(BetweenFrameStepTest, PoseReadEdgeCases) {
  // A matrix takes 64 bytes, so 65536 bytes are 1024 matrices, the most allowed, and 65600 is one
  // too many. 100 bytes are no whole number of matrices. The odd begin spans 0x42 - 0x02 = 64
  // bytes, so its alignment alone is wrong, and the header 0xFFFFFFF8 overflows when 8 is added
  // for the end word.
  const PoseCase cases[] = {
      {"no storage", kPoseHeader, 0, 0, "", 0},
      {"empty storage", kPoseHeader, kStorage, kStorage, "", 0},
      {"largest", kPoseHeader, kStorage, kStorage + 65536, "", 1024},
      {"too large", kPoseHeader, kStorage, kStorage + 65600, "invalid native model pose extent", 0},
      {"partial matrix", kPoseHeader, kStorage, kStorage + 100, "invalid native model pose extent", 0},
      {"end below begin", kPoseHeader, kStorage + 64, kStorage, "invalid native model pose extent", 0},
      {"odd begin", kPoseHeader, 0x82000002, 0x82000042, "invalid native model pose extent", 0},
      {"end without storage", kPoseHeader, 0, kStorage, "native model pose vector has an end without storage", 0},
      {"odd header", 0x82000002, 0, 0, "invalid native model pose vector", 0},
      {"null header", 0, 0, 0, "invalid native model pose vector", 0},
      {"overflowing header", 0xFFFFFFF8, 0, 0, "native model address overflow", 0},
      {"unreadable storage", kPoseHeader, kReservedPage, kReservedPage + 64, "unreadable guest shader memory", 0},
  };
  for (const PoseCase& c : cases) {
    // The header holds the begin at +4 and the end at +8. Rows with another header address do not
    // see these words and fail on the address itself.
    SetWord(kPoseHeader + 4, c.begin);
    SetWord(kPoseHeader + 8, c.end);
    // A value no row expects, so the check below proves that the read wrote the storage address,
    // even where that is 0.
    std::uint32_t storage = 0xDEAD;
    std::vector<NativePoseMatrixWords> matrices;
    const std::string error = ErrorOf([&] { matrices = ReadNativeModelPoseMatrices(reader, c.header, &storage); });
    if (std::string(c.error).empty()) {
      EXPECT_EQ(error, "") << c.name;
      EXPECT_EQ(matrices.size(), c.matrices) << c.name;
      EXPECT_EQ(storage, c.begin) << c.name;
    } else {
      // A part of the message is enough, so text around it may vary.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
  }
  SetWord(kPoseHeader + 4, kStorage);
  SetWord(kPoseHeader + 8, kStorage + 128);
  // Two matrices in 128 bytes: +64 is word 0 of the second and +124 its last, (124 - 64) / 4 = 15.
  SetWord(kStorage + 64, 0x3F800000);
  SetWord(kStorage + 124, 0x12345678);
  // The storage address may be left out by passing null.
  const std::vector<NativePoseMatrixWords> matrices = ReadNativeModelPoseMatrices(reader, kPoseHeader, nullptr);
  ASSERT_EQ(matrices.size(), 2u);
  float one;
  // The words come back in host byte order as plain bits, so copying them into a float gives the
  // value.
  std::memcpy(&one, &matrices[1][0], 4);
  EXPECT_EQ(one, 1.0f);
  EXPECT_EQ(matrices[1][15], 0x12345678u);
}

TEST_F(BetweenFrameStepTest, RandomWordsInTheSceneNeverCrash) {
  // The camera option stays off: a damaged camera list makes the step throw, as an earlier test
  // shows, and this test expects no exception.
  options.load_timings = true;
  options.model_publication = true;
  options.scene_queued = true;
  options.preload = true;
  options.shader_bridge_ready = true;
  geometry.SetGroup(kExtra + 0x4000, 9);
  // A fixed seed gives the same words in each run, so a failure can be repeated.
  std::mt19937 random(150);
  for (int round = 0; round < 64; ++round) {
    for (int n = 0; n < 64; ++n) {
      // Hits aligned words in the first 0x8000 bytes, where the scene, the pose header and the
      // static group at +0x4000 lie. Words from earlier rounds stay, so the damage builds up.
      const std::uint32_t address = kExtra + 4 * (random() % (0x8000 / 4));
      // About half of the values point back into the region, so that reads follow them further,
      // aligned or not; the others are any 32-bit number and mostly lead elsewhere.
      SetWord(address, random() % 2 == 0 ? kExtra + random() % 0x8000 : random());
    }
    EXPECT_NO_THROW(Step());
  }
}

}  // namespace
}  // namespace qel::native::test
