/*
 * Runs whole native frames against a small guest memory image and checks what they leave behind:
 * guest calls in order, guest words, log lines, counters and recorded surface calls. The fixture
 * writes an owner and its views into guest memory, then Frame() hands the plan to
 * RunNativeFullFrame with callbacks that record guest calls instead of executing them. The bridge,
 * option flags, hooks and thread state outlive a test, so the tests put back what they change
 * there. The remaining tests call the helpers for phases, motion vectors, mip bias, jitter and
 * viewports directly.
 */
#include "native_graphics/hooks/frame/native_full_frame_host.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include <random>

#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/diagnostics/native_full_frame_declines.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/frame/native_render_helper.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/passes/native_motion_vectors.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "native_graphics/upscaler/native_fsr_scene_resolve.h"
#include "resources/surface_recording_backend.h"
#include "native_graphics/passes/native_frame_plan.h"
#include "native_graphics/passes/native_full_frame_models_shared.h"
#include "native_graphics/passes/native_full_frame_static_world_pass.h"
#include "test_support/full_frame_owner.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// The render helper's owner and what it names, in the test image.
constexpr std::uint32_t kOwner = test::kFullFrameOwner;
constexpr std::uint32_t kRendererObject = test::kFullFrameRendererObject;
constexpr std::uint32_t kFinishStage = test::kFullFrameFinishStage;
constexpr std::uint32_t kViewOverlay = test::kFullFrameViewOverlay;
constexpr std::uint32_t kNodes = test::kFullFrameNodes;
constexpr std::uint32_t kListeners = test::kFullFrameListeners;
constexpr std::uint32_t kListenerOverlay = test::kFullFrameListenerOverlay;
constexpr std::uint32_t kListenerPhase = test::kFullFrameListenerPhase;
constexpr std::uint32_t kSceneRecord = test::kFullFrameSceneRecord;

// One guest call as the frame asked for it: the address, three argument registers and the link
// value. The defaulted comparison lets a test compare a whole sequence, order included.
struct SeenGuestCall {
  std::uint32_t target, r3, r4, r5, link;
  bool operator==(const SeenGuestCall&) const = default;
};

// Matches plain text, so a fragment that ends in a number must go on to the next character:
// "frames=1" alone would also be found in "frames=1000".
std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

class FullFrameHostTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override {
    // The table holds just its end entry, so no guest function is mapped; the tests see guest
    // calls through the callback given in Frame(). It is static and so outlives SetUp.
    static const PPCFuncMapping kNone[] = {{0, nullptr}};
    Start(test::GuestTestImage(kNone));
    test::WriteFullFrameOwner(*this, 0);
  }
  void TearDown() override { Stop(); }

  void Views(std::uint32_t count) { test::WriteFullFrameViews(*this, count); }
  static std::uint32_t View(std::uint32_t i) { return test::FullFrameView(i); }

  // The renderer 0x82011000 (1280x720, a device) and its open scene of
  // `width` x 8.
  void OpenRendererScene(testing::SurfaceBackend& surfaces, std::uint32_t width) {
    // The guest's global renderer pointer. The frame compares this renderer with the bridge's open
    // scene, so both this word and open_owner below have to name kOpenRenderer for views to be
    // drawn.
    SetWord(0x8257BFB4, kOpenRenderer);
    // The size that viewports are clamped to comes from these two words, not from the scene's
    // surface, which can stay as small as 8 x 8.
    SetWord(kOpenRenderer + 84, 1280);
    SetWord(kOpenRenderer + 88, 720);
    SetWord(kOpenRenderer + 8, 0x82012000);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    // The scene goes into the process-wide bridge but is built on the caller's backend. The caller
    // must therefore run CloseScenes() before that backend is destroyed.
    scenes.scenes.insert_or_assign(
        kOpenRenderer,
        NativeFullScene(NativeRenderSurface(surfaces, width, 8, kNativeSceneColourFormat, 1),
                        NativeDepthTarget(surfaces, width, 8, kNativeSceneDepthFormat, 1, 0.0f, false), 1));
    scenes.open_owner = kOpenRenderer;
  }
  // Clears the scenes of all renderers, not just kOpenRenderer, and leaves no owner open, so the
  // next test starts with its views skipped.
  static void CloseScenes() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    scenes.scenes.clear();
    scenes.open_owner = 0;
  }
  static constexpr std::uint32_t kOpenRenderer = 0x82011000;

  // Runs one frame on the calling thread. A guest call is recorded before on_call runs, so it is
  // counted even when the hook changes guest memory in a way that makes the frame fail. Nothing is
  // cleared between frames: calls and visible add up until a test resets them.
  void Frame() {
    RunNativeFullFrame(
        plan, base(), kOwner, kSceneRecord, shared,
        [this](std::uint32_t target, std::uint32_t r3, std::uint32_t r4, std::uint32_t r5, std::uint32_t link) {
          calls.push_back({target, r3, r4, r5, link});
          if (on_call) on_call(target);
        },
        [this] { ++visible; });
  }
  // Gives the exception's text, or an empty string for a frame that finished. Calls recorded
  // before the throw stay in calls, so a test can also check how far the frame came.
  std::string FrameError() {
    try {
      Frame();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }
  std::size_t CallsTo(std::uint32_t target) const {
    std::size_t n = 0;
    for (const SeenGuestCall& call : calls) n += call.target == target;
    return n;
  }

  NativeFramePlan plan;
  std::shared_ptr<NativeFullFrameModelsShared> shared = std::make_shared<NativeFullFrameModelsShared>();
  std::vector<SeenGuestCall> calls;
  // Stands in for the side effects of guest code: a test sets it to change guest memory or the
  // scene in the middle of a frame.
  std::function<void(std::uint32_t)> on_call;
  // Counts how often the frame announced that it is about to do something visible. While it is 0,
  // the guest's render helper can still take over the frame.
  int visible = 0;
  // Collects the log for the whole test, so counts made after several frames are totals.
  qel::test::LogCapture log;
};

TEST_F(FullFrameHostTest, TheDispatchLineIsLoggedForTheFirstFourFramesAndEveryThousandth) {
  // One run covers both rules: frames 1 to 4 are logged one by one, and 1000 is the first multiple
  // of a thousand.
  for (int frame = 1; frame <= 1000; ++frame) Frame();
  const std::string text = log.Text();
  for (int frame : {1, 2, 3, 4, 1000}) {
    EXPECT_EQ(Count(text, "Native full frame dispatch: frames=" + std::to_string(frame) +
                              " view_passes=5 frame_passes=1 (guest helper not called; view listeners, finish "
                              "fallback and HUD phases remain guest)"),
              1u)
        << frame;
  }
  // The space after the 5 keeps this from matching longer numbers that begin with 5.
  EXPECT_EQ(Count(text, "Native full frame dispatch: frames=5 "), 0u);
  // The native post needs the shader bridge and seam draws: the guest
  // finish stage draws every frame.
  EXPECT_EQ(CallsTo(kFinishStage), 1000u);
  // The fallback happens in each of the 1000 frames, but its reason is said once.
  EXPECT_EQ(Count(text, "Native full frame post failed, guest finish stage 820B0B80 used: the full-frame post "
                        "needs the shader bridge and recorded (seam) draws (logged once)"),
            1u);
  EXPECT_EQ(Count(text, "Native full frame remaining guest call: finish stage 820B0B80"), 1u);
}

// The census frame is closed after each native frame only with the census
// on, and its window report is logged only once the interval has passed.
TEST_F(FullFrameHostTest, TheCensusFrameIsClosedOnlyWithTheCensusOnAndItsWindowLoggedWhenDue) {
  struct Case {
    bool census;
    std::int32_t interval;
    std::uint64_t closed;
    bool report;
  };
  // The tracker is shared by the whole process and may already hold frames, so the checks below
  // use differences.
  NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
  // An interval of 3600 cannot pass during the test, while 0 is due at once. With the census off,
  // the 0 must still give neither a closed frame nor a report.
  for (const Case c : {Case{false, 0, 0, false}, Case{true, 3600, 2, false}, Case{true, 0, 2, true}}) {
    FLAGS_qel_native_coverage_census_storage_() = c.census;
    FLAGS_qel_native_coverage_census_interval_storage_() = c.interval;
    const std::size_t lines_before = Count(log.Text(), "Native coverage summary: kind=window ");
    std::uint64_t frames_before = 0;
    {
      // The tracker's fields are guarded by its own mutex; it is released before Frame() runs.
      std::lock_guard lock(tracker.mutex);
      frames_before = tracker.frames;
    }
    Frame();
    Frame();
    std::uint64_t frames_after = 0;
    {
      std::lock_guard lock(tracker.mutex);
      frames_after = tracker.frames;
    }
    EXPECT_EQ(frames_after - frames_before, c.closed) << c.census << " " << c.interval;
    const std::size_t lines = Count(log.Text(), "Native coverage summary: kind=window ") - lines_before;
    if (c.report) {
      // Both frames of this case are due, so more than one report is allowed.
      EXPECT_GE(lines, 1u) << c.interval;
    } else {
      EXPECT_EQ(lines, 0u) << c.census << " " << c.interval;
    }
  }
  FLAGS_qel_native_coverage_census_storage_() = false;
  FLAGS_qel_native_coverage_census_interval_storage_() = 0;
  // The dispatch line does not depend on the census.
  EXPECT_EQ(Count(log.Text(), "Native full frame dispatch: frames="), 4u);
}

// A view pass that refuses everything it is given.
class DecliningPass final : public NativeFramePass {
 public:
  explicit DecliningPass(const char* name) : name_(name) {}
  const char* Name() const override { return name_; }
  // Declining is a counted report and not an exception, so the frame goes on to the next pass.
  void Record(NativeFrameContext&) override { NativeFullFrameDeclined(name_, "refuses every draw"); }

 private:
  const char* name_;
};

// Passes that all decline leave every other slot running: the overlays,
// the guest finish stage, the HUD phases, the end and the dispatch line;
// each refusal is counted and observed, its line said once.
TEST_F(FullFrameHostTest, APlanWhosePassesAllDeclineStillRunsEverySlot) {
  constexpr const char* kPasses[] = {"sky", "models", "static_world", "effects", "transparent"};
  // Replacement goes by the pass's name. The assertion catches a name the plan does not have,
  // which would leave the stub in place and make the counts below meaningless.
  for (const char* name : kPasses) ASSERT_TRUE(plan.ReplaceViewPass(std::make_unique<DecliningPass>(name)));
  Views(2);
  // Words +140 and +144 are the first HUD phase and the one after the last, so 0 and 2 give two
  // phases.
  SetWord(kOwner + 140, 0);
  SetWord(kOwner + 144, 2);
  testing::SurfaceBackend surfaces;
  OpenRendererScene(surfaces, 8);
  FLAGS_qel_native_coverage_census_storage_() = true;
  // Long enough that no window report falls into the test.
  FLAGS_qel_native_coverage_census_interval_storage_() = 3600;
  const std::uint64_t declines = NativeFullFrameDeclineCount();
  Frame();
  Frame();
  FLAGS_qel_native_coverage_census_storage_() = false;
  FLAGS_qel_native_coverage_census_interval_storage_() = 0;
  EXPECT_EQ(NativeFullFrameDeclineCount() - declines, 2u * 2u * 5u) << "two frames of two views of five passes";
  const std::string text = log.Text();
  for (const char* name : kPasses) {
    // The line break at the end of the fragment makes sure the reason is the last thing on the
    // line.
    EXPECT_EQ(Count(text, std::string("Native full frame ") + name + " declined: refuses every draw\n"), 1u) << name;
    EXPECT_EQ(Count(text, std::string("Native full frame pass unimplemented: ") + name), 0u) << name;
    NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
    // Held until the end of the loop body, because entry points into the tracker's map.
    std::lock_guard lock(tracker.mutex);
    // The tracker stores sanitized text, so the key has to be sanitized the same way to be found.
    const auto entry = tracker.totals.find(NativeCoverageKey{"declined", SanitizeCoverageText(std::string("pass:") + name),
                                                             0, NativeCoverageState::Uncovered});
    ASSERT_NE(entry, tracker.totals.end()) << name;
    // A frame counts once however many views declined in it, while objects counts each refusal:
    // two views in two frames give 4.
    EXPECT_EQ(entry->second.frames, 2u) << name;
    EXPECT_EQ(entry->second.objects, 4u) << name;
    EXPECT_EQ(entry->second.detail, SanitizeCoverageText("refuses every draw")) << name;
  }
  EXPECT_EQ(CallsTo(kViewOverlay), 4u);
  EXPECT_EQ(CallsTo(kListenerOverlay), 4u);
  EXPECT_EQ(CallsTo(kFinishStage), 2u);
  // Two frames of two phases with one listener give 4.
  EXPECT_EQ(CallsTo(kListenerPhase), 4u) << "two HUD phases a frame";
  EXPECT_EQ(Count(text, "Native full frame end: frames="), 2u) << text;
  EXPECT_EQ(Count(text, "Native full frame dispatch: frames=2 view_passes=5 frame_passes=1 "), 1u) << text;
  CloseScenes();
}

TEST_F(FullFrameHostTest, SkippedViewsKeepTheirOverlaysAndTheHelpersViewSerial) {
  Views(2);
  // The serial starts at 41: the first view takes 41, the second 42, and 43 is left for the next
  // frame.
  SetWord(kOwner + 136, 41);
  // Filled with ones first, so the zeros found afterwards must have been written by the frame.
  for (std::uint32_t i = 0; i < 512; ++i) SetWord(kOwner + 168 + 4 * i, 0xFFFFFFFF);
  SetWord(View(1) + 400, 0xABCD);
  const std::uint64_t fallbacks = NativeFullFramePostFallbackCount();
  Frame();
  EXPECT_EQ(Word(kOwner + 136), 43u) << "one serial a view";
  // The scene record keeps what the last view wrote: its serial 42, its address and its word +400.
  EXPECT_EQ(Word(kSceneRecord + 12), 42u);
  EXPECT_EQ(Word(kSceneRecord + 16), View(1));
  EXPECT_EQ(Word(kSceneRecord + 8), 0xABCDu);
  for (std::uint32_t i = 0; i < 512; ++i) ASSERT_EQ(Word(kOwner + 168 + 4 * i), 0u) << i;
  EXPECT_EQ(visible, 1);
  // No renderer: each view is skipped, its listener and own overlay still run.
  const std::vector<SeenGuestCall> expected = {
      {kListenerOverlay, kListeners + 0x80, kSceneRecord, 0, 0x821A5268},
      {kViewOverlay, View(0), 0, 0, 0x821A5294},
      {kListenerOverlay, kListeners + 0x80, kSceneRecord, 0, 0x821A5268},
      {kViewOverlay, View(1), 0, 0, 0x821A5294},
      {kFinishStage, kRendererObject, 0, 0, 0x821A52E8},
  };
  EXPECT_EQ(calls, expected);
  // The counter runs on over the whole process; this frame adds one fallback.
  EXPECT_EQ(NativeFullFramePostFallbackCount(), fallbacks + 1);
  EXPECT_TRUE(log.Contains("Native full frame view skipped: renderer=0x0 active_scene=0x0")) << log.Text();
  EXPECT_TRUE(log.Contains("unpublished=1 (8219C840 publishes, swap presents)")) << log.Text();
}

TEST_F(FullFrameHostTest, AViewListOfTwoHundredFiftySixIsCollectedAndOneMoreRefusedBeforeAnythingIsVisible) {
  // 256 is the longest list accepted. The limit also ends the walk of a list that loops back on
  // itself.
  Views(256);
  Frame();
  EXPECT_EQ(CallsTo(kViewOverlay), 256u);
  // Emptied so that the checks after the refused frame see that frame alone.
  calls.clear();
  visible = 0;
  // The whole list is collected before the first call is made, so the error comes while the frame
  // has changed nothing that can be seen.
  Views(257);
  EXPECT_EQ(FrameError(), "native full frame view list is cyclic or excessive");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(visible, 0) << "the render helper may still draw the frame";
}

TEST_F(FullFrameHostTest, NoViewsWhileTheHelperIsBusyOrNotAsked) {
  Views(1);
  // These are single bytes, written through Host() and not SetWord(), which would also change
  // their neighbours.
  Host(kOwner + 2261)[0] = 1;
  Frame();
  EXPECT_EQ(CallsTo(kViewOverlay), 0u);
  Host(kOwner + 2261)[0] = 0;
  // With +2216 and +2217 both zero no views are asked for, although the helper is no longer busy.
  Host(kOwner + 2217)[0] = 0;
  Frame();
  EXPECT_EQ(CallsTo(kViewOverlay), 0u);
  Host(kOwner + 2217)[0] = 1;  // +2216 stays zero
  Frame();
  // The calls of the earlier frames are still in the list, so this 1 shows that they added nothing
  // and that +2217 alone is enough.
  EXPECT_EQ(CallsTo(kViewOverlay), 1u);
}

TEST_F(FullFrameHostTest, AFinishStageBehindAWrappingVtableIsRefusedWithoutACall) {
  // From 0xFFFFFFF8 a table offset of 8 or more passes the end of the 32-bit address space. The
  // sum must be refused, since a wrapped one would read a call target from low memory.
  SetWord(kRendererObject, 0xFFFFFFF8);
  EXPECT_EQ(FrameError(), "guest shader reference overflow");
  EXPECT_EQ(CallsTo(kFinishStage), 0u);
}

TEST_F(FullFrameHostTest, HudPhasesCallEachListenerPerPhase) {
  struct Case {
    std::uint32_t first, end;
    std::size_t calls;
  };
  // The end is exclusive: 3 to 3 is an empty range, and 0 to 9 runs phases 0 to 8, one call each
  // for the single listener.
  for (const Case c : {Case{3, 3, 0}, Case{0, 9, 9}}) {
    calls.clear();
    SetWord(kOwner + 140, c.first);
    SetWord(kOwner + 144, c.end);
    Frame();
    EXPECT_EQ(CallsTo(kListenerPhase), c.calls) << c.end;
  }
  // The second argument is the phase number, so the last call carries 8.
  EXPECT_EQ(calls.back(), (SeenGuestCall{kListenerPhase, kListeners + 0x80, 8, 0, 0x821A536C}));
  EXPECT_EQ(Count(log.Text(), "Native full frame remaining guest call: HUD phases"), 1u);
  // A listener that makes its node the list's head.
  on_call = [this](std::uint32_t target) {
    if (target == kListenerPhase) SetWord(kOwner + 2232, kListeners + 0x40);
  };
  // The range is still 0 to 9. The first phase call changes the list under the walk, and the frame
  // stops with an error instead of following a changed link.
  EXPECT_EQ(FrameError(), "native full frame phase iterator invalidated");
}

// The output-valid flag is put back after the output bind only when it was
// remembered before it, with no scene open.
TEST_F(FullFrameHostTest, OnlyARememberedOutputFlagIsRestoredAfterTheOutputBind) {
  constexpr std::uint32_t kRenderer = 0x82011000;
  constexpr std::uint32_t kDevice = 0x82012000;
  SetWord(0x8257BFB4, kRenderer);
  SetWord(kRenderer + 8, kDevice);
  testing::SurfaceBackend surfaces;
  Bridge& bridge = BridgeInstance();
  NativeFullScene* scene = nullptr;
  {
    BridgeLock lock(bridge);
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    NativeFullScene made(NativeRenderSurface(surfaces, 8, 8, kNativeSceneColourFormat, 1),
                         NativeDepthTarget(surfaces, 8, 8, kNativeSceneDepthFormat, 1, 0.0f, false), 1);
    // The output surface is what the guest's bind acts on; its written flag is the output-valid
    // flag this test follows.
    made.output_surface.emplace(surfaces, 8, 8, kNativeSceneOutputFormat, 1);
    // Points into the bridge's map, so it may be used only until the scenes are cleared at the
    // end.
    scene = &scenes.scenes.insert_or_assign(kRenderer, std::move(made)).first->second;
    // Names the renderer whose output is pending. Without it the frame has no flag to remember.
    scenes.pending_output_owner = kRenderer;
  }
  // Replaces the native post by one that succeeds, so the frame takes the path with the output
  // bind instead of the guest finish stage.
  SetNativeFullFramePostForTest([](std::string&) { return true; });
  // The guest's output bind makes the output valid.
  on_call = [&](std::uint32_t target) {
    if (target == 0x8219C930) scene->output_surface->written = true;
  };
  struct Case {
    std::uint32_t open_owner;
    bool written_after;
  };
  // The hook sets the flag to true in both cases. With no scene open the earlier false comes back;
  // with the renderer's scene open the true stays.
  for (const Case c : {Case{0, false}, Case{kRenderer, true}}) {
    {
      BridgeLock lock(bridge);
      FullSceneStateLocked(bridge).open_owner = c.open_owner;
      scene->output_surface->written = false;
    }
    Frame();
    BridgeLock lock(bridge);
    EXPECT_EQ(scene->output_surface->written, c.written_after) << c.open_owner;
  }
  EXPECT_EQ(CallsTo(0x8219C930), 2u);
  EXPECT_EQ(CallsTo(kFinishStage), 0u) << "the post succeeded";
  // The replacement is not part of the fixture, so it has to be removed for later tests.
  SetNativeFullFramePostForTest({});
  BridgeLock lock(bridge);
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  scenes.scenes.clear();
  scenes.open_owner = scenes.pending_output_owner = 0;
}

// Views of the open scene's renderer are drawn: viewports clamped into the
// surface (an empty one replaced by the whole surface), the stub passes
// logged once however many views run them, the view globals written.
TEST_F(FullFrameHostTest, ViewsOfTheOpenSceneAreDrawnWithTheirViewportsAndStubPasses) {
  constexpr std::uint32_t kRenderer = 0x82011000;
  constexpr std::uint32_t kPool = 0x82150000;
  SetWord(0x8257BFB4, kRenderer);
  SetWord(kRenderer + 84, 1280);
  SetWord(kRenderer + 88, 720);
  SetWord(kRenderer + 8, 0x82012000);  // its device
  SetWord(0x8257C02C, kPool);
  Views(2);
  // Left, top, width and height. The first view sticks out on three sides and becomes 0,0
  // 1280x300: a negative origin moves to 0 without taking anything off the size. The second has no
  // width, so the whole 1280x720 is used.
  const float rects[2][4] = {{-5.0f, -7.0f, 2000.0f, 300.0f}, {0.0f, 0.0f, 0.0f, 720.0f}};
  for (std::uint32_t v = 0; v < 2; ++v) {
    // Guest memory is big-endian, so floats go through the byte-swapping helpers.
    for (std::uint32_t i = 0; i < 4; ++i) kuv::StoreBEFloat(Host(View(v) + 488 + 4 * i), rects[v][i]);
    kuv::StoreBEFloat(Host(View(v) + 96 + 4 * 12), 3.0f);  // the view matrix's translation x
  }
  testing::SurfaceBackend surfaces;
  Bridge& bridge = BridgeInstance();
  {
    BridgeLock lock(bridge);
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    scenes.scenes.insert_or_assign(
        kRenderer, NativeFullScene(NativeRenderSurface(surfaces, 8, 8, kNativeSceneColourFormat, 1),
                                   NativeDepthTarget(surfaces, 8, 8, kNativeSceneDepthFormat, 1, 0.0f, false), 1));
    scenes.open_owner = kRenderer;
  }
  Frame();
  Frame();
  const std::string text = log.Text();
  // The viewport is limited by the renderer's 1280x720 although the scene's surface here is 8 x 8.
  EXPECT_TRUE(log.Contains("Native full frame view: scene=0x82300000 viewport=0,0 1280x300 depth=0..1 "
                           "surface=1280x720 index=0"))
      << text;
  // The rejected rectangle is logged as raw float bits: 0x44340000 is 720.0.
  EXPECT_TRUE(log.Contains("Native full frame view viewport empty: scene=0x82300400 rect=0x0,0x0,0x0,0x44340000; "
                           "using 1280x720"))
      << text;
  for (const char* pass : {"sky", "models", "static_world", "effects", "transparent"}) {
    // Two frames of two views run each stub four times, yet its line appears once.
    EXPECT_EQ(Count(text, std::string("Native full frame pass unimplemented: ") + pass + " (records nothing)"), 1u)
        << pass;
  }
  EXPECT_EQ(Count(text, "Native full frame view skipped"), 0u);
  EXPECT_TRUE(log.Contains("scene_open=true")) << text;
  // The view's camera reached the pool: its view matrix at +128.
  EXPECT_EQ(kuv::LoadBEFloat(Host(kPool + 128 + 4 * 12)), 3.0f);
  BridgeLock lock(bridge);
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  scenes.scenes.clear();
  scenes.open_owner = 0;
}

// A camera published for the view is drawn with even when the guest's own
// differs; the audit says so.
TEST_F(FullFrameHostTest, APublishedCameraIsUsedAndAnAuditedDifferenceLogged) {
  constexpr std::uint32_t kPool = 0x82150000;
  SetWord(0x8257C02C, kPool);
  Views(1);
  // The guest's own matrix starts with 2 and the published one with 5, so the value that reaches
  // the pool shows which was used.
  kuv::StoreBEFloat(Host(View(0) + 96), 2.0f);
  auto cameras = std::make_shared<NativeScenePassCameraMap>();
  (*cameras)[View(0)].view[0] = 5.0f;
  // The published cameras belong to the thread, so they are taken away again below; otherwise
  // later tests on this thread would draw with them.
  ThisThreadRenderView().camera = cameras;
  FLAGS_qel_native_scene_transform_audit_storage_() = true;
  Frame();
  FLAGS_qel_native_scene_transform_audit_storage_() = false;
  ThisThreadRenderView().camera.reset();
  EXPECT_TRUE(log.Contains("Native full frame camera mismatch: scene=0x82300000 changed after publication; culls and "
                           "draws disagree (count=1)"))
      << log.Text();
  // No renderer is set up here, so the view itself is skipped; its globals are written all the
  // same.
  EXPECT_EQ(kuv::LoadBEFloat(Host(kPool + 128)), 5.0f) << "the published view matrix";
}

// Garbage in the owner, the views and the listeners: an error, never a crash.
TEST_F(FullFrameHostTest, RandomOwnerAndViewWordsEndInAnErrorOrAFrame) {
  // A fixed seed repeats the same sequence in each run, so a failure can be reproduced.
  std::mt19937 random(57);
  // Mixes zero, values close to the 32-bit wrap and real addresses of other structures. A real
  // address in the wrong place gets further than plain garbage, for example into lists that loop.
  const std::uint32_t pool[] = {0, 1, 0xFFFFFFFF, 0xFFFFFFF4, kNodes, kOwner, kListeners, View(0), 0x82100800,
                                0x7FFFFFF0};
  for (int round = 0; round < 200; ++round) {
    // Rebuilds the views first, because the previous round damaged them.
    Views(2);
    for (const std::uint32_t offset : {0u, 12u, 132u, 136u, 140u, 144u, 2232u}) {
      SetWord(kOwner + offset, pool[random() % std::size(pool)]);
    }
    for (std::uint32_t i = 0; i < 8; ++i) SetWord(kNodes + 4 * i, pool[random() % std::size(pool)]);
    SetWord(kListeners, pool[random() % std::size(pool)]);
    SetWord(View(0), pool[random() % std::size(pool)]);
    // The text is ignored: an error and a finished frame are both accepted, so the test fails only
    // if a frame crashes, hangs or throws something that is not a std::exception.
    FrameError();
  }
  SUCCEED();
}

// FSR is armed for the first drawn view's renderer, once a frame, with its
// scene's size; nothing armed for it leaves the views unjittered.
TEST_F(FullFrameHostTest, FsrIsArmedOnceAFrameForTheFirstDrawnViewsRenderer) {
  constexpr std::uint32_t kRenderer = kOpenRenderer;
  Views(3);
  testing::SurfaceBackend surfaces;
  OpenRendererScene(surfaces, 16);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> arms;  // renderer, width
  // Returning false says that FSR was not armed. The lambda keeps references to locals of this
  // test, so it has to be removed before they go.
  SetNativeFullFrameFsrArm([&](Bridge&, std::uint32_t renderer, const NativeFsrSceneTarget& target) {
    arms.emplace_back(renderer, target.width);
    return false;
  });
  std::vector<bool> jittered;
  on_call = [&](std::uint32_t target) {
    // Read during the view's overlay call, while the view's state is still in place; after the
    // frame it could no longer be seen.
    if (target == kViewOverlay) jittered.push_back(ThisThreadViewState().jittered_camera.has_value());
  };
  Frame();
  Frame();
  SetNativeFullFrameFsrArm({});
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{kRenderer, 16}, {kRenderer, 16}};
  EXPECT_EQ(arms, expected) << "one arm a frame, for three views";
  // Three views in two frames give six readings.
  EXPECT_EQ(jittered, std::vector<bool>(6, false));
  EXPECT_EQ(ThisThreadViewState().lod_bias, 0);
  EXPECT_EQ(ThisThreadViewState().frame_slot, 0u);
  CloseScenes();
}

// Each pass records under the phase of its index, the post (index 5)
// included; a pass after a sixth view pass would run under the untimed
// "frame.native".
TEST(NativeFullFramePassPhaseTest, APassIsTimedUnderThePhaseOfItsIndexUpToThePost) {
  struct Case {
    std::uint64_t index;
    const char* phase;
    bool timed;
  };
  // Index 5 is the last with a phase of its own. 6 is the first past it, and 1000 shows that a far
  // larger index is also caught and not used to look up a phase.
  const Case cases[] = {{0, "frame.native.sky", true},          {1, "frame.native.models", true},
                        {2, "frame.native.static_world", true}, {3, "frame.native.effects", true},
                        {4, "frame.native.transparent", true},  {5, "frame.native.post", true},
                        {6, "frame.native", false},             {1000, "frame.native", false}};
  for (const Case& c : cases) {
    const NativeFullFramePassPhase phase = NativeFullFramePassPhaseOf(c.index);
    EXPECT_STREQ(HookPhaseName(phase.phase), c.phase) << c.index;
    EXPECT_EQ(phase.timed, c.timed) << c.index;
  }
}

// In a frame of one drawn view every pass of the default plan, the post
// among them, is timed once under its own phase.
TEST_F(FullFrameHostTest, EveryPassOfAFrameIsTimedUnderItsOwnPhase) {
  Views(1);
  testing::SurfaceBackend surfaces;
  OpenRendererScene(surfaces, 8);
  const char* const kPhases[] = {"frame.native.sky",     "frame.native.models",      "frame.native.static_world",
                                 "frame.native.effects", "frame.native.transparent", "frame.native.post"};
  const auto phase_of = [](const char* name) {
    for (int phase = 0; phase < kHookPhaseCount; ++phase) {
      if (std::string(HookPhaseName(phase)) == name) return phase;
    }
    // An unknown name gives -1, which at() below refuses with an exception, so a renamed phase
    // fails the test.
    return -1;
  };
  HookThreadState& timings = ThisThreadHookState();
  std::vector<std::uint64_t> before;
  // The statistics add up over the thread's life, so the counts before the frame are kept and
  // subtracted.
  for (const char* name : kPhases) before.push_back(timings.phase_stats.at(phase_of(name)).calls);
  // On just for this frame, so nothing else is counted between the two readings.
  FLAGS_qel_native_hook_timings_storage_() = true;
  Frame();
  FLAGS_qel_native_hook_timings_storage_() = false;
  for (std::size_t i = 0; i < std::size(kPhases); ++i) {
    EXPECT_EQ(timings.phase_stats.at(phase_of(kPhases[i])).calls - before[i], 1u) << kPhases[i];
  }
  CloseScenes();
}

// A pass that keeps the frame's inputs it was recorded with.
class InputsPass final : public NativeFramePass {
 public:
  // Keeps a reference, so the vector must outlive the last frame run with this plan.
  explicit InputsPass(std::vector<NativeFrameInputs>& seen) : seen_(seen) {}
  const char* Name() const override { return "sky"; }
  // Copies the inputs, so the test can read them after the frame is over.
  void Record(NativeFrameContext& context) override { seen_.push_back(*context.frame); }

 private:
  std::vector<NativeFrameInputs>& seen_;
};

// The frame's inputs carry the helper's step as the frame's motion and the
// render registry's snapshot.
TEST_F(FullFrameHostTest, TheFramesInputsTakeTheHelpersStepAndTheRegistrysSnapshot) {
  Views(1);
  testing::SurfaceBackend surfaces;
  OpenRendererScene(surfaces, 8);
  std::vector<NativeFrameInputs> seen;
  ASSERT_TRUE(plan.ReplaceViewPass(std::make_unique<InputsPass>(seen)));
  NativeRenderHelperState& helper = ThisThreadRenderHelperState();
  // The helper's state belongs to the thread; the copy brings it back at the end.
  const NativeRenderHelperState saved = helper;
  // The values differ from each other, so a mix-up shows: 2 becomes the steps, 77 the tick and
  // 0.25 the fraction. The step_count of 9 below becomes the motion serial.
  helper.step = NativeEngineStepGrant{true, 2, 77, 0.25f, 1};
  helper.step_count = 9;
  NativeRenderRegistry& registry = GetNativeRenderRegistry();
  // Empty, because it is recognised by its address and not by what it holds.
  const auto snapshot = std::make_shared<const NativeRenderRegistrySnapshot>();
  {
    std::lock_guard lock(registry.snapshot_mutex);
    registry.snapshot = snapshot;
  }
  struct Case {
    bool interpolation, active, interpolate;
  };
  // Interpolation needs both the option and an active step, while unlocked follows the step alone.
  for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    FLAGS_qel_native_model_interpolation_storage_() = c.interpolation;
    helper.step.active = c.active;
    // One view gives one entry a frame, so index 0 is this case's frame.
    seen.clear();
    Frame();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].interpolate, c.interpolate) << c.interpolation << c.active;
    EXPECT_EQ(seen[0].unlocked, c.active);
    EXPECT_EQ(seen[0].tick, 77u);
    EXPECT_EQ(seen[0].fraction, 0.25f);
    EXPECT_EQ(seen[0].steps, 2u);
    EXPECT_EQ(seen[0].motion_serial, 9u);
    EXPECT_EQ(seen[0].registry, snapshot);
  }
  FLAGS_qel_native_model_interpolation_storage_() = false;
  helper = saved;
  {
    std::lock_guard lock(registry.snapshot_mutex);
    registry.snapshot.reset();
  }
  CloseScenes();
}

// Each view after the first clears the scene's depth to the far value
// before its passes; the first draws over the scene's own clear.
TEST_F(FullFrameHostTest, TheDepthIsClearedForEveryViewButTheFirst) {
  Views(3);
  auto surfaces = std::make_shared<testing::SurfaceBackend>();
  OpenRendererScene(*surfaces, 8);
  Bridge& bridge = BridgeInstance();
  {
    // The frame records on the bridge's scene backend. Setting it to the same object the scene was
    // built on brings the clears into this recorder.
    BridgeLock lock(bridge);
    bridge.scene_backend = surfaces;
  }
  Frame();
  {
    BridgeLock lock(bridge);
    // Drops the bridge's share of the backend; the test's own pointer keeps the recorder readable
    // below.
    bridge.scene_backend.reset();
  }
  std::vector<std::string> clears;
  for (const std::string& call : surfaces->recorder.calls) {
    if (call.starts_with("clear_depth ")) clears.push_back(call);
  }
  // An assertion, because the lines below read both entries.
  ASSERT_EQ(clears.size(), 2u) << "views 2 and 3";
  EXPECT_EQ(clears[0], clears[1]);
  EXPECT_TRUE(clears[0].ends_with(" 1 1 1 0")) << clears[0] << ": depth and stencil, to the far value 1";
  for (const std::string& call : surfaces->recorder.calls) {
    EXPECT_FALSE(call.starts_with("resolve ")) << "no opaque copy after the static world without FSR";
  }
  CloseScenes();
}

// A models pass that gives each view velocity records of its own and, in
// the second view, sees whether the first view's are still held.
class VelocityRecordsPass final : public NativeFramePass {
 public:
  const char* Name() const override { return "models"; }
  void Record(NativeFrameContext& context) override {
    // Looks before adding its own records, so the front entry is the first view's. By then that
    // view's context is finished, and only the frame can still hold them.
    if (context.index == 1) first_held.push_back(!lists.empty() && !lists.front().expired());
    auto list = std::make_shared<const NativeMotionVelocityDraws>(1);
    lists.push_back(list);
    // Moves the last strong pointer into the context. If the pass kept one itself, the records
    // would stay alive whatever the frame did and the test would prove nothing.
    context.velocity_draws = std::move(list);
  }
  // Weak pointers watch the records without keeping them alive.
  std::vector<std::weak_ptr<const NativeMotionVelocityDraws>> lists;
  std::vector<bool> first_held;
};

// The frame keeps a view's velocity records until it is submitted: the
// recorded draws use their geometry after the view's context has let go.
TEST_F(FullFrameHostTest, AViewsVelocityRecordsLiveUntilTheFrameIsSubmitted) {
  Views(2);
  auto surfaces = std::make_shared<testing::SurfaceBackend>();
  OpenRendererScene(*surfaces, 8);
  Bridge& bridge = BridgeInstance();
  {
    BridgeLock lock(bridge);
    bridge.scene_backend = surfaces;
  }
  auto pass = std::make_unique<VelocityRecordsPass>();
  // Taken before the pass moves into the plan. The plan then owns it, and the object stays where
  // it is.
  VelocityRecordsPass& seen = *pass;
  ASSERT_TRUE(plan.ReplaceViewPass(std::move(pass)));
  FLAGS_qel_native_motion_vectors_storage_() = true;
  Frame();
  FLAGS_qel_native_motion_vectors_storage_() = false;
  // One entry, because only the second view looks.
  EXPECT_EQ(seen.first_held, std::vector<bool>{true});
  {
    BridgeLock lock(bridge);
    bridge.scene_backend.reset();
  }
  CloseScenes();
}

// Motion vectors are asked for only with the option (or a jittered view);
// while their pass gives no result the decline is said once a run.
TEST_F(FullFrameHostTest, MotionVectorsAreAskedForOnlyWithTheOptionAndTheirDeclineSaidOnce) {
  Views(2);
  auto surfaces = std::make_shared<testing::SurfaceBackend>();
  OpenRendererScene(*surfaces, 8);
  Bridge& bridge = BridgeInstance();
  {
    BridgeLock lock(bridge);
    bridge.scene_backend = surfaces;
  }
  struct Case {
    bool option;
    std::size_t lines;
  };
  // The option must be off first: the log adds up, so the 0 could not be checked after the line
  // was said. With it on, two frames of two views decline four times for one line.
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    FLAGS_qel_native_motion_vectors_storage_() = c.option;
    Frame();
    Frame();
    EXPECT_EQ(Count(log.Text(), "Native motion vectors declined: the scene depth has no SRV (samples=1)"), c.lines)
        << c.option;
  }
  FLAGS_qel_native_motion_vectors_storage_() = false;
  {
    BridgeLock lock(bridge);
    bridge.scene_backend.reset();
  }
  CloseScenes();
}

// A pass that stands for FSR's jittered view and then fails.
class ThrowingJitteredPass final : public NativeFramePass {
 public:
  const char* Name() const override { return "sky"; }
  void Record(NativeFrameContext&) override {
    NativeViewThreadState& thread = ThisThreadViewState();
    // A view's camera is set before its passes run, so it can be read here.
    NativeViewCamera jittered = *thread.view_camera;
    // Makes the jittered copy differ from the 3 the test puts in guest memory, so the two cannot
    // be confused.
    jittered.view[12] = 9.0f;
    thread.jittered_camera = jittered;
    thread.jitter = {1.0f, 1.0f, 0.5f, 0.5f};
    // Changes the thread's sampler bias and frame slot too, so the clean-up has more to undo than
    // the camera.
    SetNativeViewMipBias(thread, -3);
    throw std::runtime_error("sky pass failed");
  }
};

// A failing pass ends the frame at once; the view's jittered camera goes
// with it and the view globals are the unjittered camera's again.
TEST_F(FullFrameHostTest, AThrowingPassLeavesNoJitteredCameraAndTheUnjitteredGlobals) {
  constexpr std::uint32_t kPool = 0x82150000;
  SetWord(0x8257C02C, kPool);
  Views(1);
  kuv::StoreBEFloat(Host(View(0) + 96 + 4 * 12), 3.0f);
  testing::SurfaceBackend surfaces;
  OpenRendererScene(surfaces, 8);
  ASSERT_TRUE(plan.ReplaceViewPass(std::make_unique<ThrowingJitteredPass>()));
  // The pass's own exception comes out of the frame unchanged; the clean-up on the way out neither
  // swallows nor replaces it.
  EXPECT_EQ(FrameError(), "sky pass failed");
  const NativeViewThreadState& thread = ThisThreadViewState();
  EXPECT_FALSE(thread.jittered_camera.has_value());
  EXPECT_EQ(thread.jitter, (std::array<float, 4>{}));
  EXPECT_EQ(thread.lod_bias, 0);
  EXPECT_EQ(thread.frame_slot, 0u) << "the frame slot goes with the mip bias";
  EXPECT_EQ(kuv::LoadBEFloat(Host(kPool + 128 + 4 * 12)), 3.0f) << "the unjittered view matrix";
  // The exception leaves the frame before the finish stage, which is not used as a fallback for a
  // failing pass.
  EXPECT_EQ(CallsTo(kFinishStage), 0u);
  CloseScenes();
}

// Where the listener list is empty the views' own overlays and the finish
// stage still run, and no HUD phase calls anything.
TEST_F(FullFrameHostTest, AnEmptyListenerListCallsNoListener) {
  Views(2);
  // The list is circular, so a head that points to itself is empty.
  SetWord(kListeners, kListeners);
  // Two phases are asked for, so the missing phase calls below come from the empty list and not
  // from an empty range.
  SetWord(kOwner + 140, 0);
  SetWord(kOwner + 144, 2);
  Frame();
  EXPECT_EQ(CallsTo(kListenerOverlay), 0u);
  EXPECT_EQ(CallsTo(kListenerPhase), 0u);
  EXPECT_EQ(CallsTo(kViewOverlay), 2u);
  EXPECT_EQ(CallsTo(kFinishStage), 1u);
}

// A native post that succeeds while the renderer's output is not the one
// pending: the output bind and the device switch are called, nothing is
// restored and no unbound output is reported; the frame's output is not
// ready.
TEST_F(FullFrameHostTest, APostWithoutTheActiveOutputBindsButIsNotReady) {
  constexpr std::uint32_t kRenderer = 0x82011000;
  constexpr std::uint32_t kDevice = 0x82012000;
  SetWord(0x8257BFB4, kRenderer);
  SetWord(kRenderer + 8, kDevice);
  SetNativeFullFramePostForTest([](std::string&) { return true; });
  Frame();
  SetNativeFullFramePostForTest({});
  EXPECT_EQ(CallsTo(kFinishStage), 0u);
  // Needed before the subtraction: with fewer than two calls the unsigned index would wrap.
  ASSERT_GE(calls.size(), 2u);
  // The bind comes before the device switch: first the renderer with 1 as second argument, then
  // its device.
  EXPECT_EQ(calls[calls.size() - 2], (SeenGuestCall{0x8219C930, kRenderer, 1, 0, 0x820B0BC0}));
  EXPECT_EQ(calls.back(), (SeenGuestCall{0x82135530, kDevice, 0, 0, 0x820B0BD0}));
  EXPECT_FALSE(log.Contains("Native full frame output not bound")) << log.Text();
  EXPECT_TRUE(log.Contains("output_ready=false output=false scene_open=false")) << log.Text();
}

TEST(NativeMotionVectorsTest, TheLineNamesTheLastResetAndUnknownReasonsAreMarked) {
  NativeMotionVectors state;
  state.records = 3;
  // Indexed by reset reason. The 9 belongs to reason 0, "none", and does not appear in the line,
  // which prints the counts from 1 on.
  state.reasons = {9, 1, 2, 3, 4, 5, 6};
  struct Case {
    std::uint32_t reason;
    const char* name;
  };
  // 7 lies past the last named reason and must give "?" instead of reading beyond the names.
  for (const Case c : {Case{0, "none"}, Case{2, "gap"}, Case{6, "invalid"}, Case{7, "?"}}) {
    state.last_reset = static_cast<NativeMotionResetReason>(c.reason);
    EXPECT_EQ(NativeMotionVectorsLine(state, 4),
              std::string("Native motion vectors: records=3 resets=0 last_reset=") + c.name +
                  " declined=0 velocity_draws=0 instances=0 skipped=0 this_view_velocity=4 scenes=0 reasons "
                  "first/gap/viewport/size/cut/invalid=1/2/3/4/5/6");
  }
  // The state alone is not enough: an empty input is refused with an exception, not counted as a
  // decline.
  EXPECT_THROW(RecordNativeMotionVectors(state, {}), std::runtime_error) << "no backend, recorder or camera";
}

// Two views of one frame are one scene; frame 0 is a scene like any other.
TEST(NativeMotionVectorsTest, AScenesViewsCountItOnce) {
  NativeMotionVectors state;
  struct Step {
    std::uint64_t frame;
    std::uint64_t scenes;
  };
  // The frame is compared with the last one for equality, not order: going back from 3 to 2 counts
  // a fourth scene. Frame 0 must count at the start, so 0 cannot stand for "no frame yet".
  for (const Step step : {Step{0, 1}, Step{0, 1}, Step{1, 2}, Step{1, 2}, Step{1, 2}, Step{3, 3}, Step{2, 4}}) {
    CountNativeMotionScene(state, step.frame);
    EXPECT_EQ(state.scenes, step.scenes) << "frame " << step.frame;
  }
  EXPECT_NE(NativeMotionVectorsLine(state, 0).find(" scenes=4 "), std::string::npos) << NativeMotionVectorsLine(state, 0);
}

// The view's mip bias sets the frame slot: the models frame's tag then
// carries the bias in the same 10-bit field as the view's sampler policy
// word; an unscaled view (bias 0) leaves the slot 0 and the tag plain.
TEST(NativeViewMipBiasTest, TheFrameSlotCarriesTheMipBiasAsTheSamplersDo) {
  NativeViewThreadState thread;
  // -512 and 511 are the ends of a signed 10-bit field. The same state is used throughout, so each
  // call must replace the bias before it.
  for (const std::int32_t bias : {0, -32, -64, -3, 511, -512}) {
    SCOPED_TRACE(bias);
    SetNativeViewMipBias(thread, bias);
    EXPECT_EQ(thread.lod_bias, bias);
    EXPECT_EQ(thread.frame_slot, static_cast<std::uint32_t>(bias));
    EXPECT_EQ(thread.frame_slot != 0, bias != 0);
    if (bias != 0) {
      // Worked for -3: the slot is 0xFFFFFFFD, shifted by 8 and masked it is 0x3FD00, and the
      // field holds 0x3FD, which is -3 in 10 bits.
      EXPECT_EQ((thread.frame_slot << 8) & 0x3FF00u, NativeStaticSamplerPolicyWord(bias, 4) & 0x3FF00u);
    }
  }
}

TEST(NativeFsrViewJitterTest, TheProjectionAndViewProjectionMoveAndTheFsrCameraKeepsTheUnjitteredOne) {
  // With the projection below, depth at distance z is (1 - z / 9) / z: 1 at the near plane 0.9 and
  // 0 at the far plane 9.
  NativeViewCamera camera;
  // A reversed-depth perspective: near 0.9, far 9 (the demo's).
  camera.projection = {0.974279f, 0, 0, 0, 0, 1.7320508f, 0, 0, 0, 0, -1.0f / 9.0f, 1, 0, 0, 1.0f, 0};
  camera.view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
  camera.view_projection = camera.projection;
  // Makes the two matrices differ, so jittering one and storing it as both would fail.
  camera.view_projection[12] = 2.9f;
  const NativeFsrFrameJitter jitter{0.25f, -0.5f, 0.01f, -0.02f};
  const NativeFsrViewJitter made = MakeNativeFsrViewJitter(camera, jitter);
  // Of the four jitter values only the last two, 0.01 and -0.02, move the matrices; all four are
  // passed on in made.jitter.
  EXPECT_EQ(made.camera.projection, JitterNativeProjection(camera.projection, 0.01f, -0.02f));
  EXPECT_EQ(made.camera.view_projection, JitterNativeProjection(camera.view_projection, 0.01f, -0.02f));
  EXPECT_NE(made.camera.projection, camera.projection);
  EXPECT_EQ(made.camera.view, camera.view);
  EXPECT_EQ(made.jitter, (std::array<float, 4>{0.25f, -0.5f, 0.01f, -0.02f}));
  // FSR must get the planes and field of view of the steady camera, not values derived from a
  // projection that moves each frame.
  const NativeFsrCamera unjittered = NativeFsrCameraFromProjection(camera.projection);
  EXPECT_EQ(made.fsr_camera.near_plane, unjittered.near_plane);
  EXPECT_EQ(made.fsr_camera.far_plane, unjittered.far_plane);
  EXPECT_EQ(made.fsr_camera.vertical_fov, unjittered.vertical_fov);
}

TEST(NativeViewViewportTest, AnUpscaledViewsViewportIsScaledToTheNativeSize) {
  struct Case {
    NativeUpscaleSize scale;
    std::array<float, 4> expected;
  };
  // A missing size or a zero in it leaves the viewport alone. At 853 of 1280 both edges are scaled
  // and the width is their difference: 199.921875 - 66.640625 = 133.28125. The comparison is
  // exact, so the expected values are computed in double and then narrowed.
  const Case cases[] = {
      {{}, {100, 50, 200, 100}},
      {{1280, 720, 1280, 720}, {100, 50, 200, 100}},
      {{640, 360, 1280, 720}, {50, 25, 100, 50}},
      {{640, 0, 1280, 720}, {100, 50, 200, 100}},
      {{853, 480, 1280, 720}, {static_cast<float>(100.0 * 853 / 1280), static_cast<float>(50.0 * 480 / 720),
                               static_cast<float>(300.0 * 853 / 1280 - 100.0 * 853 / 1280),
                               static_cast<float>(150.0 * 480 / 720 - 50.0 * 480 / 720)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleNativeViewViewport(100, 50, 200, 100, c.scale), c.expected) << c.scale.native_width;
  }
}

TEST(NativeViewViewportTest, TheRectangleIsClampedIntoTheSurface) {
  struct Case {
    float left, top, width, height;
    NativeViewViewport expected;
  };
  // Fractions are cut off, not rounded: 100.9 becomes 100, which leaves 1280 - 100 = 1180 columns.
  // An origin beyond the surface is moved to its edge with nothing left. A zero width stays zero
  // here; putting the whole surface in its place is done by the frame.
  const Case cases[] = {
      {0.0f, 0.0f, 1280.0f, 720.0f, {0, 0, 1280, 720}},
      {-5.0f, -7.0f, 2000.0f, 300.5f, {0, 0, 1280, 300}},
      {100.9f, 50.0f, 1280.0f, 720.0f, {100, 50, 1180, 670}},
      {2000.0f, 800.0f, 10.0f, 10.0f, {1280, 720, 0, 0}},
      {0.0f, 0.0f, 0.0f, 720.0f, {0, 0, 0, 720}},
  };
  for (const Case& c : cases) {
    const NativeViewViewport v = NativeViewViewportOf(c.left, c.top, c.width, c.height, 1280, 720);
    EXPECT_EQ(v.x, c.expected.x) << c.left;
    EXPECT_EQ(v.y, c.expected.y) << c.top;
    EXPECT_EQ(v.width, c.expected.width) << c.width;
    EXPECT_EQ(v.height, c.expected.height) << c.height;
  }
}

}  // namespace
}  // namespace qel::native
