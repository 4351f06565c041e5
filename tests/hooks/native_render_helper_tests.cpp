/*
 * Runs the render helper's override against hand-built guest records and checks which path draws
 * the frame: the frame dispatch, the full frame or the guest's own helper. The fixture lays out a
 * scene with its lists and call tables, a test sets option flags, and Helper() makes the call.
 * Results are read from the recorded guest calls, from guest memory, from counters and from the
 * captured log. Several counters, the published cameras and some flags outlive a single call, so
 * tests compare differences or reset them.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "hooks/frame_loop_test_fixture.h"
#include "kuv/system/xthread.h"
#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/hooks/scene/camera_overrides.h"
#include "test_support/log_capture.h"

namespace qel::native::frame_test {
namespace {

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// One scene manager with one view, a gatherer, one overlay, phases 2 and 3,
// and render objects in buckets 5, 200, 0, 255, 1 and 5 again.
constexpr std::uint32_t kScene = 0x82100000;
constexpr std::uint32_t kDispatcher = 0x82101000;
constexpr std::uint32_t kDispatcherTable = 0x82101100;
constexpr std::uint32_t kViewNode = 0x82101200;
constexpr std::uint32_t kViewEnd = 0x82101210;
constexpr std::uint32_t kView = 0x82101300;
constexpr std::uint32_t kViewTable = 0x82101500;
constexpr std::uint32_t kGathererNode = 0x82101600;
constexpr std::uint32_t kGathererEnd = 0x82101610;
constexpr std::uint32_t kGatherer = 0x82101700;
constexpr std::uint32_t kGathererTable = 0x82101720;
constexpr std::uint32_t kSentinel = 0x82101800;
constexpr std::uint32_t kOverlayNode = 0x82101810;
constexpr std::uint32_t kOverlay = 0x82101900;
constexpr std::uint32_t kOverlayTable = 0x82101920;
constexpr std::uint32_t kObjectTable = 0x82101A00;
constexpr std::uint32_t kObjects = 0x82102000;
// Objects lie 0x40 bytes apart, which leaves room for the bucket byte at +0x29 and the words at
// +0x2C and +0x3C that a pass writes.
constexpr std::uint32_t X(int i) { return kObjects + 0x40 * static_cast<std::uint32_t>(i); }
constexpr std::uint32_t kSp = kStackTop;
// The pass's scratch block starts 144 bytes below the caller's stack pointer. Its address is an
// argument of the gatherer, object draw and overlay slot 3 calls.
constexpr std::uint32_t kScratch = kSp - 144;

// Builds the smallest scene that reaches each guest call of a pass. Tests then change single words
// of it to steer or break the walk.
class RenderHelperTest : public FrameLoopTest {
 protected:
  void SetUp() override {
    FrameLoopTest::SetUp();
    Guest::scene = kScene;
    // The object whose byte +2260 the full frame's finish reads (the post flag).
    SetWord(0x8257C030, kScene);
    // The view list runs from the node at +0x00 to the end node at +0x0C. The gatherer list uses
    // +0x2C and +0x38 in the same way.
    SetWord(kScene + 0x00, kViewNode);
    SetWord(kScene + 0x0C, kViewEnd);
    SetWord(kScene + 0x2C, kGathererNode);
    SetWord(kScene + 0x38, kGathererEnd);
    SetWord(kScene + 0x84, kDispatcher);
    // The pass count before the call: the dispatch copies 7 to the stack and leaves 8 here.
    SetWord(kScene + 0x88, 7);
    // First phase 2 and end 4, with the end left out, so overlay slot 4 is called for 2 and 3.
    SetWord(kScene + 0x8C, 2);
    SetWord(kScene + 0x90, 4);
    *Host(kScene + 0x8A8) = 1;
    SetWord(kScene + 0x8B8, kSentinel);
    SetWord(kDispatcher, kDispatcherTable);
    // Slot n of a call table is the word at 4 * n, so slot 1 receives 0x82300010 and slot 4
    // receives 0x82300040.
    for (std::uint32_t slot = 1; slot <= 4; ++slot) SetWord(kDispatcherTable + 4 * slot, 0x82300000 + 0x10 * slot);
    // One node whose next word is the end node, so the walk visits a single view. The view's
    // address is at node + 8.
    SetWord(kViewNode, kViewEnd);
    SetWord(kViewNode + 8, kView);
    SetWord(kView, kViewTable);
    SetWord(kView + 0x190, 0xABCD);
    SetWord(kViewTable + 16, kViewSlot4);
    SetWord(kGathererNode, kGathererEnd);
    SetWord(kGathererNode + 8, kGatherer);
    SetWord(kGatherer, kGathererTable);
    SetWord(kGathererTable + 8, kGathererSlot2);
    // The overlays form a ring: sentinel to node and back to the sentinel, which ends the walk.
    // Here the payload is at node + 0x0C and not at + 8.
    SetWord(kSentinel, kOverlayNode);
    SetWord(kOverlayNode, kSentinel);
    SetWord(kOverlayNode + 0x0C, kOverlay);
    SetWord(kOverlay, kOverlayTable);
    SetWord(kOverlayTable + 12, kOverlaySlot3);
    SetWord(kOverlayTable + 16, kOverlaySlot4);
    SetWord(kObjectTable + 16, kObjectDrawSlot);
    // Bucket 5 appears twice to show the order inside a bucket, and bucket 0 to show that its
    // object is skipped.
    const std::uint8_t buckets[] = {5, 200, 0, 255, 1, 5};
    for (int i = 0; i < 6; ++i) {
      SetWord(X(i), kObjectTable);
      *Host(X(i) + 0x29) = buckets[i];
    }
    // The first number of a pair is not what orders the draws: X(4) comes with 255 but sits in
    // bucket 1 and is drawn last.
    Guest::gathered = {{0, X(0)}, {0, X(1)}, {1, X(2)}, {3, X(3)}, {255, X(4)}, {7, X(5)}};
    // Four marker values at fixed guest addresses. Three of them are looked for again in the
    // pass's stack slots.
    SetWord(0x820009A4, 0xA4A4A4A4);
    SetWord(0x820008CC, 0xCCCCCCCC);
    SetWord(0x8201711C, 0x1C1C1C1C);
    SetWord(0x82017120, 0x20202020);
  }

  // Calls the helper as the guest would, with the scene in r3 and a return address in lr, and
  // hands back the registers as the call left them.
  PPCContext Helper() {
    PPCContext ctx{};
    ctx.r3.u64 = kScene;
    ctx.lr = 0x821A5964;
    return Call(kRenderHelperAddress, ctx);
  }
  void FrameDispatchOn() {
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_frame_dispatch_storage_() = true;
  }
};

TEST_F(RenderHelperTest, TheFrameDispatchMakesTheGuestsCallsInItsOrder) {
  FrameDispatchOn();
  Helper();
  // Object draws differ only in the object: target, scratch address and return address are the
  // same for each.
  const auto draw = [](int i) { return SeenCall{kObjectDrawSlot, X(i), kScratch, 0, 0x821A3C54}; };
  // Buckets are drawn from the highest to the lowest: 255, 200, 5, 5, 1. In bucket 5 the object
  // linked last, X(5), comes before X(0).
  const std::vector<SeenCall> expected = {
      {kDispatcherSlot1, kDispatcher, kView, 0, 0x821A515C},
      {kGathererSlot2, kGatherer, kScratch, 0, 0x821A51DC},
      draw(3),  // bucket 255
      draw(1),  // 200
      draw(5),  // 5, linked last
      draw(0),
      draw(4),  // 1; bucket 0 is never drawn
      {kOverlaySlot3, kOverlay, kScratch, 0, 0x821A5268},
      {kViewSlot4, kView, 0, 0, 0x821A5294},
      {kDispatcherSlot2, kDispatcher, kView, 0, 0x821A52AC},
      {kDispatcherSlot3, kDispatcher, 0, 0, 0x821A52E8},
      {kDispatcherSlot4, kDispatcher, 0, 0, 0x821A52FC},
      {kOverlaySlot4, kOverlay, 2, 0, 0x821A536C},
      {kOverlaySlot4, kOverlay, 3, 0, 0x821A536C},
  };
  // Compares the whole list, so an additional, missing or reordered call fails, and so does a
  // wrong argument or return address.
  EXPECT_EQ(Guest::seen, expected);
  EXPECT_EQ(Guest::helpers, 0) << "the guest helper did not run";
  EXPECT_EQ(Word(kScene + 0x88), 8u) << "one pass counted";
  EXPECT_EQ(Word(X(3) + 0x2C), kScratch + 0x28);
  // The object in bucket 0 is not drawn and its word at +0x2C is never written.
  EXPECT_EQ(Word(X(2) + 0x2C), 0u);
  // Bucket heads are words from scene + 0x4A8. Linking puts a new object in front, so the head of
  // bucket 5 is X(5), and its +0x3C leads to X(0).
  EXPECT_EQ(Word(kScene + 0x4A8 + 4 * 5), X(5));
  EXPECT_EQ(Word(X(5) + 0x3C), X(0));
  // The stack slots of the pass.
  EXPECT_EQ(Word(kSp - 144), 0x1C1C1C1Cu);
  EXPECT_EQ(Word(kSp - 140), 0x20202020u);
  EXPECT_EQ(Word(kSp - 136), 0xABCDu);
  // The count as it was before this pass raised it to 8.
  EXPECT_EQ(Word(kSp - 132), 7u);
  EXPECT_EQ(Word(kSp - 128), kView);
  EXPECT_EQ(Word(kSp - 100), 0xCCCCCCCCu);
  // The same word as the check above: -144 + 0x2C is -100. It ties the scratch block to the stack
  // layout.
  EXPECT_EQ(Word(kScratch + 0x2C), 0xCCCCCCCCu);
  // The pushed frame is 224 bytes, and its first word holds the caller's stack pointer.
  EXPECT_EQ(Word(kSp - 224), kSp) << "the pushed frame's back chain";
}

TEST_F(RenderHelperTest, TheFullFramesHostDrawsInPlaceOfTheGuestHelperKeepingItsGuestCalls) {
  FrameDispatchOn();
  // The frame dispatch is on as well, so this also shows that the full frame takes precedence.
  FLAGS_qel_native_full_frame_storage_() = true;
  // The plan counts frames for the whole process, so the test compares with the number before the
  // call.
  const std::uint64_t plan_frames = NativeFullFramePlan().frames();
  const PPCContext full = Helper();
  EXPECT_EQ(full.r3.u64, kScene);
  EXPECT_EQ(Guest::helpers, 0) << "the guest helper did not run";
  EXPECT_EQ(FullFrameCounters().runs.load(), 1u);
  EXPECT_EQ(NativeFullFramePlan().frames(), plan_frames + 1);
  // The post is not built: the guest finish stage (dispatcher slot 3)
  // draws; no gatherer, bucket or presentation slot is called.
  std::size_t finish = 0;
  for (const SeenCall& call : Guest::seen) {
    // Adds 1 for a match and 0 otherwise. The return address pins the call to the finish stage's
    // call site.
    finish += call.target == kDispatcherSlot3 && call.lr == 0x821A52E8;
    EXPECT_NE(call.target, kGathererSlot2) << call;
    EXPECT_NE(call.target, kDispatcherSlot4) << call;
  }
  EXPECT_EQ(finish, 1u);
}

// A full frame that fails before its first guest-visible store leaves the
// frame to the guest helper and the renderer running.
TEST_F(RenderHelperTest, AFullFrameFailingBeforeAnyGuestVisibleStoreRunsTheGuestHelper) {
  FLAGS_qel_native_full_frame_storage_() = true;
  FLAGS_qel_native_shader_bridge_storage_() = true;
  *Host(kScene + 2217) = 1;
  // The view's address is read at node + 8, and 0xFFFFFFF8 + 8 is 0x100000000, past the address
  // space.
  SetWord(kScene + 0x00, 0xFFFFFFF8);  // a view node whose words wrap
  qel::test::LogCapture log;
  Helper();
  EXPECT_EQ(Guest::helpers, 1);
  // The error costs only this frame: the overrides stay in force for the next one.
  EXPECT_FALSE(NativeOverridesStopped());
  EXPECT_TRUE(log.Contains("guest shader reference overflow")) << log.Text();
  EXPECT_FALSE(log.Contains("after guest-visible changes")) << log.Text();
}

TEST_F(RenderHelperTest, WhileLoadingOnlyPresentationAndPhasesRun) {
  FrameDispatchOn();
  *Host(kScene + 0x8D5) = 1;
  SetWord(kScene + 0x90, 2);  // first = end: no phase
  Helper();
  // With the scene marked as loading, no view, gatherer, object or overlay is called. Only the
  // dispatcher's slots 3 and 4 remain, because the phase range is empty.
  EXPECT_EQ(Guest::seen, (std::vector<SeenCall>{{kDispatcherSlot3, kDispatcher, 0, 0, 0x821A52E8},
                                                {kDispatcherSlot4, kDispatcher, 0, 0, 0x821A52FC}}));
}

TEST_F(RenderHelperTest, ACallbackThatEndsTheOverlayIteratorIsAnError) {
  FrameDispatchOn();
  Guest::helper_body = nullptr;
  SetWord(kOverlayTable + 12, kDispatcherSlot1);  // any recorder; the test moves the sentinel below
  SetWord(kScene + 0x8B8, kSentinel);
  // The overlay's slot 3 makes the current node the sentinel.
  SetWord(kOverlayTable + 12, 0x82300500);
  // While the overlay is being visited, its own node becomes the list's sentinel. The node in hand
  // is then the end marker, and the walk must report that and not go on from it.
  kuv::runtime::InstallOverride(0x82300500, [](PPCContext&, std::uint8_t* base) {
    kuv::StoreBE32(PPCHostAddress(base, kScene + 0x8B8), kOverlayNode);
  });
  qel::test::LogCapture log;
  Helper();
  EXPECT_TRUE(log.Contains("native frame overlay iterator invalidated")) << log.Text();
  // The count of running helpers returns to 0 on the error path too.
  EXPECT_EQ(RunningRenderHelpers().load(), 0);
}

TEST_F(RenderHelperTest, ALowStackIsRefused) {
  FrameDispatchOn();
  qel::test::LogCapture log;
  PPCContext ctx{};
  // The scratch block needs 144 bytes and the pushed frame 224, so with a stack pointer of 100
  // both would start below address 0. Helper() can't set r1, hence the direct call.
  ctx.r1.u64 = 100;
  ctx.r3.u64 = kScene;
  Call(kRenderHelperAddress, ctx);
  EXPECT_TRUE(log.Contains("invalid native frame dispatch stack")) << log.Text();
}

TEST_F(RenderHelperTest, AbAlternationPicksTheNativeSideInBlocks) {
  // Blocks of 2 frames counted from frame 10: (12 - 10) / 2 is 1, an odd block and native, while
  // (14 - 10) / 2 is 2 and not native. Frames 8 and 9 come before the start and are not native
  // either.
  FLAGS_qel_native_ab_alternate_storage_() = 2;
  FLAGS_qel_native_output_capture_start_frame_storage_() = 10;
  qel::test::LogCapture log;
  // Frame F is the indexed output count + 1.
  for (std::uint64_t frame = 8; frame <= 15; ++frame) {
    IndexedOutputFrameCount() = frame - 1;
    Helper();
    const bool native = frame == 12 || frame == 13;
    EXPECT_EQ(Guest::helper_state.ab_native, native) << frame;
    EXPECT_TRUE(log.Contains("ab_alternate frame=" + std::to_string(frame) + " native=" + (native ? "true" : "false")))
        << log.Text();
  }
  // Runs frame 15 again without moving the output count, so the same frame number must not give a
  // second line.
  Helper();
  EXPECT_EQ(Count(log.Text(), "ab_alternate frame=15 "), 1u) << "a frame is logged once";
  // Frame 15 ran with false, so reading true here shows that the value was put back.
  EXPECT_TRUE(ThisThreadRenderHelperState().ab_native) << "restored after the helper";
}

TEST_F(RenderHelperTest, ReuseOffAlternatesAndYieldsToTheAbAlternation) {
  // Blocks of 3 frames counted from frame 0: 2 / 3 is 0 and reuse is off, 3 / 3 to 5 / 3 are 1 and
  // it is on, 6 / 3 is 2 and it is off again.
  FLAGS_qel_native_reuse_off_alternate_storage_() = 3;
  for (std::uint64_t frame = 1; frame <= 6; ++frame) {
    IndexedOutputFrameCount() = frame - 1;
    Helper();
    EXPECT_EQ(Guest::helper_state.reuse_off, frame < 3 || frame > 5) << frame;
    // The caches the guest's dispatch reaches on this thread see it too,
    // until the helper returns.
    EXPECT_EQ(Guest::helper_reuse_switched_off, frame < 3 || frame > 5) << frame;
    // This thread's switch is undone when the helper returns, whereas the registry's flag checked
    // below keeps the frame's choice.
    EXPECT_FALSE(NativeReuseSwitchedOff()) << frame;
    // The registry tick, on another thread, sees the same choice.
    EXPECT_EQ(GetNativeRenderRegistry().helper_reuse_off.load(), frame < 3 || frame > 5) << frame;
  }
  // The output count still stands at frame 6, where the reuse alternation alone would switch reuse
  // off. The false values below therefore come from the A/B option.
  FLAGS_qel_native_ab_alternate_storage_() = 1;
  qel::test::LogCapture log;
  for (int i = 0; i < 3; ++i) {
    Helper();
    EXPECT_FALSE(Guest::helper_state.reuse_off);
    EXPECT_FALSE(GetNativeRenderRegistry().helper_reuse_off.load());
  }
  EXPECT_EQ(Count(log.Text(), "qel_native_reuse_off_alternate ignored: qel_native_ab_alternate is on"), 1u);
}

TEST_F(RenderHelperTest, AFullFrameWithoutTheBridgeWarnsOnceAndUsesTheGuest) {
  // Only the full-frame option is set. Without the shader bridge neither host path may draw, so
  // both calls reach the guest helper.
  FLAGS_qel_native_full_frame_storage_() = true;
  qel::test::LogCapture log;
  Helper();
  Helper();
  EXPECT_EQ(Guest::helpers, 2);
  EXPECT_EQ(FullFrameCounters().runs.load(), 0u);
  EXPECT_EQ(Count(log.Text(), "Native full frame disabled: requires qel_native_host and qel_native_shader_bridge "
                              "(guest helper retained)"),
            1u);
}

TEST_F(RenderHelperTest, TheFullFrameRunsOnAPushedFrameAndKeepsTheCallersRegisters) {
  FLAGS_qel_native_full_frame_storage_() = true;
  FLAGS_qel_native_shader_bridge_storage_() = true;
  const std::uint64_t plan_frames = NativeFullFramePlan().frames();
  qel::test::LogCapture plan_log;
  const PPCContext after = Helper();
  EXPECT_EQ(FullFrameCounters().runs.load(), 1u);
  EXPECT_EQ(FullFrameCounters().last_scene.load(), kScene);
  // The full frame places its scratch block where the frame dispatch does, 144 bytes below the
  // caller's stack pointer.
  EXPECT_EQ(FullFrameCounters().last_scratch.load(), kScratch);
  EXPECT_EQ(after.r3.u64, kScene);
  EXPECT_EQ(NativeFullFramePlan().frames(), plan_frames + 1) << "the frame goes through the process's plan";
  EXPECT_EQ(Guest::helpers, 0) << "the host draws the frame";
  EXPECT_TRUE(plan_log.Contains("Native full frame dispatch: frames=")) << plan_log.Text();
  EXPECT_FALSE(plan_log.Contains("Native full frame: not in this build")) << plan_log.Text();
  Guest::helpers = 0;
  // Second half: the passes can no longer be placed. The reset makes the next call go through
  // placement again, since the first call already succeeded.
  SetFullFramePassesInstallableForTest(false);
  ResetNativeRenderHelperForTest();
  qel::test::LogCapture log;
  Helper();
  EXPECT_TRUE(log.Contains("native full frame is missing a pass slot")) << log.Text();
  EXPECT_EQ(Guest::helpers, 1) << "nothing guest-visible yet: the guest path";
}

// The preset's full-frame bit alone asks for the full frame, as its option
// does under any preset; a preset without the bit leaves the frame to the
// frame dispatch.
TEST_F(RenderHelperTest, ThePresetsFullFrameBitAloneRunsTheFullFrame) {
  struct Case {
    NativeRendererPreset preset;
    bool option;
    std::uint64_t full_frames;
  };
  // The second row has neither the bit nor the option and goes to the frame dispatch. The third
  // adds only the option, which is enough.
  for (const Case& c : {Case{NativeRendererPreset::kNative, false, 1}, Case{NativeRendererPreset::kFull, false, 0},
                        Case{NativeRendererPreset::kFull, true, 1}}) {
    SCOPED_TRACE(std::string(NativeRendererPresetName(c.preset)) + (c.option ? " with the option" : ""));
    SetNativeFeatureGateMaskForTest(NativeRendererPresetMask(c.preset));
    FLAGS_qel_native_full_frame_storage_() = c.option;
    // The run counter is set back for each row, while the dispatch counter is read as a
    // difference.
    FullFrameCounters().runs = 0;
    Guest::helpers = 0;
    const std::uint64_t dispatched = RenderHelperCounters().dispatch_frames.load();
    Helper();
    EXPECT_EQ(FullFrameCounters().runs.load(), c.full_frames);
    // Exactly one of the two paths draws the frame: a full-frame count of 1 leaves 0 for the
    // dispatch, and 0 leaves 1.
    EXPECT_EQ(RenderHelperCounters().dispatch_frames.load() - dispatched, 1 - c.full_frames);
    EXPECT_EQ(Guest::helpers, 0) << "the full frame or the frame dispatch draws, never the guest helper";
  }
}

// Mode 2 is chosen by the options alone; whether the full frame is in this
// build is its own answer, after its passes are placed.
TEST_F(RenderHelperTest, ModeTwoIsChosenWhereTheFullFrameIsNotBuiltAndItsPassCheckStillRuns) {
  // Marks the full frame as not built while its option stays on, so the choice of mode and the
  // answer of the build can be told apart.
  SetNativeFullFrameAvailableForTest(false);
  FLAGS_qel_native_full_frame_storage_() = true;
  FrameDispatchOn();
  {
    qel::test::LogCapture log;
    Helper();
    // The second call is there to show that the notice is logged once and not for each frame.
    Helper();
    EXPECT_EQ(FullFrameCounters().runs.load(), 0u);
    EXPECT_EQ(Guest::helpers, 0) << "the frame dispatch draws where the full frame is not built";
    EXPECT_EQ(Count(log.Text(), "Native full frame: not in this build; the frame dispatch or the guest helper draws "
                                "the frame"),
              1u)
        << log.Text();
  }
  // The full frame is still marked as not built here, and the missing pass slot is reported all
  // the same.
  SetFullFramePassesInstallableForTest(false);
  ResetNativeRenderHelperForTest();
  qel::test::LogCapture log;
  Helper();
  EXPECT_TRUE(log.Contains("native full frame is missing a pass slot")) << log.Text();
}

// The between-frame step's published cameras are the scene begin's table
// on the helper's thread while the helper runs, and only then.
TEST_F(RenderHelperTest, ThePublishedCamerasAreTheSceneBeginsTableWhileTheHelperRuns) {
  FLAGS_qel_native_scene_queued_storage_() = true;
  FLAGS_qel_native_shader_bridge_storage_() = true;
  FLAGS_qel_native_seam_draws_storage_() = true;
  FLAGS_qel_native_scene_camera_owned_storage_() = true;
  // A single entry will do, because the test compares the pointer and not the cameras.
  const auto cameras = std::make_shared<const NativeScenePassCameraMap>(
      NativeScenePassCameraMap{{0x82020700, NativeScenePassCamera{}}});
  // The published sources are written with both bridge locks held, the gate first and then the
  // mutex.
  const auto publish = [](std::shared_ptr<const void> published) {
    const FrameBridgeLocks locks = FrameBridge();
    const std::lock_guard gate(locks.gate);
    const std::lock_guard mutex(locks.mutex);
    PublishedRenderSources().camera = std::move(published);
  };
  publish(cameras);
  std::shared_ptr<const NativeScenePassCameraMap> seen;
  // Copies the shared pointer while the helper runs. The copy keeps the table alive, and it can
  // still be compared after the thread's state is put back.
  Guest::helper_body = [&seen](PPCContext&, std::uint8_t*) { seen = ThisThreadCameraState().published; };
  Helper();
  EXPECT_EQ(seen, cameras);
  EXPECT_EQ(ThisThreadCameraState().published, nullptr) << "put back when the helper ends";
  // Without camera ownership the frame has no table.
  FLAGS_qel_native_scene_camera_owned_storage_() = false;
  Helper();
  EXPECT_EQ(seen, nullptr);
  // The publication outlives the test, so it is withdrawn here.
  publish(nullptr);
  FLAGS_qel_native_scene_queued_storage_() = false;
  FLAGS_qel_native_seam_draws_storage_() = false;
}

// Publishes the outcome of one engine step grant, the input from which the next helper call works
// out whether the step is new.
void PublishStep(bool active, std::uint32_t steps, std::uint64_t tick) {
  PublishNativeModelMotion(ProcessModelMotionMap(), NativeModelMotionOfGrant(NativeEngineStepGrant{active, steps, tick, 0.0f, 1}));
}

TEST_F(RenderHelperTest, NewStepFollowsTheTicksInEveryMode) {
  struct Case {
    bool full_frame;
    bool active;
    std::uint32_t steps;
    std::uint64_t tick;
    bool new_step;  // as the guest helper sees it; full-frame rows only move the last seen tick
  };
  // The rows build on each other, because the last seen tick carries over. Tick 5 is new once and
  // then repeated. Tick 7 with an active grant of 0 steps is not new, but the same tick with an
  // inactive grant is.
  const Case cases[] = {
      {false, true, 1, 5, true},  {false, true, 1, 5, false}, {true, true, 1, 6, true},
      {false, true, 1, 6, false},  // the full frame rendered tick 6 already
      {false, true, 0, 7, false}, {false, false, 0, 7, true},
  };
  for (const Case& c : cases) {
    FLAGS_qel_native_full_frame_storage_() = c.full_frame;
    FLAGS_qel_native_shader_bridge_storage_() = c.full_frame;
    PublishStep(c.active, c.steps, c.tick);
    // Clears the recorded state so that a helper that did not run can't pass on the values of the
    // row before.
    Guest::helper_state = {};
    Helper();
    // A full-frame row never enters the guest helper, so there is no recorded state to check. Its
    // effect shows in the next row.
    if (!c.full_frame) {
      EXPECT_EQ(Guest::helper_state.new_step, c.new_step) << c.tick;
      EXPECT_EQ(Guest::helper_state.step.tick, c.tick);
    }
  }
}

TEST_F(RenderHelperTest, ALeftoverSelectionIsAnError) {
  Guest::helper_body = [](PPCContext&, std::uint8_t*) {
    NativeHelperFrame* frame = ThisThreadHelperFrame();
    ASSERT_NE(frame, nullptr);
    // Leaves a selection behind that nothing takes out again before the helper ends, which is the
    // condition the helper has to report.
    frame->selections.insert(42);
  };
  FLAGS_qel_native_shader_bridge_storage_() = true;
  FLAGS_qel_native_scene_queued_storage_() = true;
  FLAGS_qel_native_seam_draws_storage_() = true;
  qel::test::LogCapture log;
  Helper();
  FLAGS_qel_native_scene_queued_storage_() = false;
  FLAGS_qel_native_seam_draws_storage_() = false;
  EXPECT_TRUE(log.Contains("native scene selections survived their render helper")) << log.Text();
  // The error must not skip the clean-up: a leftover pointer would lead to the frame of a helper
  // that has ended.
  EXPECT_EQ(ThisThreadHelperFrame(), nullptr) << "the thread's helper frame is restored";
  EXPECT_EQ(RunningRenderHelpers().load(), 0);
}

TEST_F(RenderHelperTest, RandomRecordsGiveErrorsNeverACrash) {
  FrameDispatchOn();
  // The fixed seed gives the same sequence in each run, so a failing round can be repeated.
  std::mt19937 random(26);
  for (int round = 0; round < 200; ++round) {
    // A round may end in an error that stops the overrides. Without this reset the later rounds
    // would no longer test the native path.
    ResetNativeOverridesStoppedForTest();
    for (std::uint32_t offset = 0; offset < 0x8E0; offset += 4) {
      // Mostly small words and addresses near the records, so walks go somewhere.
      const std::uint32_t pick = random() % 4;
      // Each kind of word has a chance of one in four: random, a record address, zero or a number
      // below 512. The address is rounded down to 4 bytes and lies between 0x82100000 and
      // 0x82102FFC, where the fixture's records are.
      const std::uint32_t word = pick == 0 ? random() : pick == 1 ? 0x82100000 + (random() % 0x3000 & ~3u)
                                                    : pick == 2 ? 0 : random() % 512;
      SetWord(kScene + offset, word);
    }
    for (std::uint32_t address = 0x82101000; address < 0x82103000; address += 4) {
      // Changes about a third of the words and leaves the rest, so parts of the lists and tables
      // stay walkable. Changes pile up from round to round, as the fixture is not built again.
      if (random() % 3 == 0) SetWord(address, random() % 2 ? random() : 0x82100000 + (random() % 0x3000 & ~3u));
    }
    try {
      Helper();
    } catch (const kuv::system::GuestThreadExit&) {
      // A random target is an untranslated call, which ends the guest thread.
    }
    // Holds after each kind of ending: a normal return, a reported error or a guest thread exit
    // that unwinds through the helper.
    EXPECT_EQ(RunningRenderHelpers().load(), 0);
  }
}

}  // namespace
}  // namespace qel::native::frame_test
