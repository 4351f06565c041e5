/*
 * Drives whole native full frames, and single helpers, against a simulated guest memory and a
 * recording surface backend, and checks what the shadow render of a frame leaves behind: log
 * lines, files, guest words, scene state and sampler bindings. The fixture hands
 * RunNativeFullFrame one callback that records the guest call, applies the guest's scene effects
 * and then runs the test's own hook. That callback serves the native frame first and the shadow
 * render's guest route after it; ThisThreadHoldCounters is non-null only in the route, and the
 * tests use this to act in one of the two. Options, frame counter, bridge and registry are shared
 * by the process, so a test must put back what it changes.
 */
#include "native_graphics/hooks/frame/native_shadow_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_frame_host.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/frame/native_hold_counters.h"
#include "native_graphics/hooks/frame/native_shadow_files.h"
#include "native_graphics/hooks/frame/native_shadow_snapshot.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/passes/native_frame_plan.h"
#include "native_graphics/passes/native_full_frame_models_shared.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "resources/surface_recording_backend.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/full_frame_owner.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kOwner = qel::test::kFullFrameOwner;
constexpr std::uint32_t kRendererVtable = qel::test::kFullFrameRendererVtable;
constexpr std::uint32_t kSceneBegin = 0x82110200;
constexpr std::uint32_t kFinishStage = qel::test::kFullFrameFinishStage;
constexpr std::uint32_t kListeners = qel::test::kFullFrameListeners;
constexpr std::uint32_t kListenerOverlay = qel::test::kFullFrameListenerOverlay;
constexpr std::uint32_t kListenerPhase = qel::test::kFullFrameListenerPhase;
constexpr std::uint32_t kRenderer = 0x82011000;
constexpr std::uint32_t kDevice = 0x82012000;
constexpr std::uint32_t kOutputSurface = 0x82013000;
constexpr std::uint32_t kPool = 0x82150000;
constexpr std::uint32_t kSceneRecord = qel::test::kFullFrameSceneRecord;

// Gives an empty string when the file cannot be opened, so a missing file shows up as a failed
// comparison and not as an exception. Binary mode keeps the byte counts exact for the bitmap size
// check.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A full frame over one view of an open 8x8 scene whose finish stage (the
// guest's, the native post not being built) leaves a valid output.
class ShadowFrameTest : public ::testing::Test, public qel::test::GuestTestWorld {
 protected:
  void SetUp() override {
    // The table holds just its null entry, so the image maps no guest function; a frame's guest
    // calls end up in the callback that Frame passes.
    static const PPCFuncMapping kNone[] = {{0, nullptr}};
    Start(qel::test::GuestTestImage(kNone));
    qel::test::WriteFullFrameOwner(*this, 1);
    // Renderer slot 0 opens the scene; one HUD phase; the view serial 41.
    SetWord(kRendererVtable + 0, kSceneBegin);
    SetWord(kOwner + 140, 0);
    SetWord(kOwner + 144, 1);
    // The native frame steps this word once, so tests expect 42 afterwards, while the frame file
    // reports 41, the value the frame started with.
    SetWord(kOwner + 136, 41);
    SetWord(0x8257BFB4, kRenderer);
    // These two words must agree with the 8x8 surfaces that OpenScene makes.
    SetWord(kRenderer + 84, 8);
    SetWord(kRenderer + 88, 8);
    SetWord(kRenderer + 8, kDevice);
    surfaces = std::make_shared<testing::SurfaceBackend>();
    // Four bytes for each of the 64 pixels; this is what the backend returns when an image is read
    // back for a bitmap.
    surfaces->read_back.assign(8 * 8 * 4, 0x40);
    OpenScene();
    // One directory for each test name keeps tests from seeing each other's files; the removal
    // below clears what an interrupted run left.
    directory = std::filesystem::temp_directory_path() /
                ("qel-shadow-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(directory);
    // The "out" directory is not created here, so its mere existence later tells whether the
    // shadow render wrote anything.
    FLAGS_qel_native_shadow_render_prefix_storage_().Set((directory / "out" / "shadow").string());
    // Clears the record of frames already taken, which outlives a test and would otherwise use up
    // the limit or refuse a repeated index.
    ResetNativeShadowRenderForTest();
  }
  // Installs a fresh open scene for the renderer, replacing the one before. A test that runs
  // several frames calls it again for each case, because the finish stage closes the scene and
  // marks its output written. It takes the bridge lock itself, so call it without holding the
  // lock.
  void OpenScene() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.scene_backend = surfaces;
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    NativeFullScene scene(NativeRenderSurface(*surfaces, 8, 8, kNativeSceneColourFormat, 1),
                          NativeDepthTarget(*surfaces, 8, 8, kNativeSceneDepthFormat, 1, 0.0f, false), 1);
    scene.output_surface.emplace(*surfaces, 8, 8, kNativeSceneOutputFormat, 1);
    scene.output_surface_address = kOutputSurface;
    // The scene is complete, output surface included, before it is moved into the map; the local
    // object must not be used after this.
    scenes.scenes.insert_or_assign(kRenderer, std::move(scene));
    scenes.open_owner = kRenderer;
  }
  void TearDown() override {
    // These options belong to the process, not to the fixture, so without this a later test would
    // run with the shadow render still switched on.
    FLAGS_qel_native_shadow_render_storage_() = 0;
    FLAGS_qel_native_shadow_render_start_frame_storage_() = 0;
    FLAGS_qel_native_shadow_render_limit_storage_() = 16;
    FLAGS_qel_native_shadow_render_prefix_storage_().Set("native-shadow/shadow");
    IndexedOutputFrameCount() = 0;
    ResetNativeShadowRenderForTest();
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
      // The scene's surfaces were built on the backend by reference, so they are destroyed before
      // the bridge gives up its hold on it.
      scenes.scenes.clear();
      scenes.open_owner = 0;
      scenes.pending_output_owner = 0;
      bridge.scene_backend.reset();
    }
    std::filesystem::remove_all(directory);
    Stop();
  }

  // The guest's scene begin opens the scene; its finish stage ends it and
  // leaves the output valid and bound on the device.
  void GuestEffects(std::uint32_t target) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    if (target == kSceneBegin) scenes.open_owner = kRenderer;
    // The hook runs after these effects, so a test can undo one of them; clearing
    // pending_output_owner there makes a frame whose post left no output.
    if (target == kFinishStage) {
      scenes.open_owner = 0;
      scenes.pending_output_owner = kRenderer;
      scenes.scenes.at(kRenderer).output_surface->written = true;
      // The output counts as bound when this device word holds the same address that OpenScene
      // stored in output_surface_address.
      SetWord(kDevice + kGuestDeviceColourSurfaceOffset, kOutputSurface);
    }
  }
  // Runs one frame with the given index. The counter holds the frames already output and the
  // shadow render takes the next number, so Frame(7) sets it to 6. The index must be at least 1,
  // since 0 would wrap to the largest value.
  void Frame(std::uint64_t index) {
    IndexedOutputFrameCount() = index - 1;
    RunNativeFullFrame(plan, base(), kOwner, kSceneRecord, shared,
                       [this](std::uint32_t target, std::uint32_t r3, std::uint32_t r4, std::uint32_t, std::uint32_t link) {
                         // Target and link are pushed together, so calls[i] and links[i] describe
                         // the same call. Recording comes before the hook, so a call whose hook
                         // fails is still counted.
                         calls.push_back(target);
                         links.push_back(link);
                         // Hold counters are installed on the thread only while the guest route
                         // runs, so route_calls is the route's share of calls.
                         if (ThisThreadHoldCounters() != nullptr) route_calls.push_back(target);
                         GuestEffects(target);
                         if (on_call) on_call(target, r3, r4);
                       });
  }
  std::size_t Count(const std::vector<std::uint32_t>& list, std::uint32_t target) const {
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), target));
  }
  // The frame's summary line, or empty.
  std::string SummaryLine(std::uint64_t frame) const {
    const std::string text = log.Text();
    const std::size_t at = text.find("Native shadow render: frame=" + std::to_string(frame) + " prefix=");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
  }
  // For example, File(7, ".native.bmp") is out/shadow.7.native.bmp under the test's directory.
  std::filesystem::path File(std::uint64_t frame, const char* suffix) const {
    return directory / "out" / ("shadow." + std::to_string(frame) + suffix);
  }

  std::shared_ptr<testing::SurfaceBackend> surfaces;
  NativeFramePlan plan;
  std::shared_ptr<NativeFullFrameModelsShared> shared = std::make_shared<NativeFullFrameModelsShared>();
  std::vector<std::uint32_t> calls;
  std::vector<std::uint32_t> links;
  std::vector<std::uint32_t> route_calls;
  // Called after GuestEffects for native and route calls alike. A hook that captures a test's
  // locals by reference is valid only while those locals live, so such tests clear it before they
  // end.
  std::function<void(std::uint32_t, std::uint32_t, std::uint32_t)> on_call;
  std::filesystem::path directory;
  // Collects over the whole test, so a Contains check may match a line of an earlier frame;
  // SummaryLine ties the text to one frame.
  qel::test::LogCapture log;
};

// Every 3rd frame from 10, at most two: 10 and 13; a negative start counts
// as 0. A frame index is taken once.
TEST_F(ShadowFrameTest, EveryThirdFrameFromTheStartIsTakenUpToTheLimit) {
  struct Case {
    std::int32_t start;
    std::vector<std::uint64_t> taken;
  };
  // From 10 in steps of 3 the due frames are 10, 13, 16 and 19, and the limit of two stops after
  // 13. A start of -5 is raised to 0, which gives 3 and 6; stepping from -5 itself would give 1
  // and 4.
  for (const Case& c : {Case{10, {10, 13}}, Case{-5, {3, 6}}}) {
    // Without the reset the first case's two frames would have used up the limit for the second.
    ResetNativeShadowRenderForTest();
    FLAGS_qel_native_shadow_render_storage_() = 3;
    FLAGS_qel_native_shadow_render_start_frame_storage_() = c.start;
    FLAGS_qel_native_shadow_render_limit_storage_() = 2;
    std::vector<std::uint64_t> armed;
    for (std::uint64_t index = 1; index <= 20; ++index) {
      IndexedOutputFrameCount() = index - 1;
      // The frame object lives for this statement only. Its end has to free the recorder slot, or
      // the second frame would find a tap there and not be armed.
      if (const auto frame = NativeShadowFrame::Begin(base(), kOwner)) armed.push_back(frame->frame());
    }
    EXPECT_EQ(armed, c.taken) << c.start;
    const std::string start_text = std::to_string(c.start);
    // The log prints the start as configured, "-5" and not the 0 it counts as; "2 of 2" is the
    // second frame taken against the limit.
    EXPECT_TRUE(log.Contains("Native shadow render: frame=" + std::to_string(c.taken[1]) + " armed (every 3 from " +
                             start_text + ", 2 of 2)"))
        << log.Text();
  }
}

// A tap already in the slot: not armed, the frame used up; the slot keeps
// the other tap. A frame whose native post left no output is skipped and
// writes nothing.
TEST_F(ShadowFrameTest, ASecondTapIsNotArmedAndAFrameWithoutOutputIsSkipped) {
  FLAGS_qel_native_shadow_render_storage_() = 1;
  NativeDrawListRecorder other;
  surfaces->recorder_tap = &other;
  // Four frames are done, so Begin considers frame 5; with a step of 1 it is due, and only the
  // occupied slot prevents it.
  IndexedOutputFrameCount() = 4;
  EXPECT_EQ(NativeShadowFrame::Begin(base(), kOwner), nullptr);
  EXPECT_TRUE(log.Contains("Native shadow render frame=5: not armed: the scene backend already has a recorder tap"))
      << log.Text();
  EXPECT_EQ(surfaces->recorder_tap, &other);
  // The slot must be empty again, or frame 6 would be refused for the tap and would not reach the
  // check for an output.
  surfaces->recorder_tap = nullptr;

  // Runs after GuestEffects has set the pending owner, so the native finish ends with no output to
  // compare against.
  on_call = [](std::uint32_t target, std::uint32_t, std::uint32_t) {
    if (target != kFinishStage) return;
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    FullSceneStateLocked(bridge).pending_output_owner = 0;
  };
  Frame(6);
  EXPECT_TRUE(log.Contains("Native shadow render frame=6: skipped: the native post left no output")) << log.Text();
  EXPECT_FALSE(std::filesystem::exists(directory / "out"));
  EXPECT_EQ(surfaces->recorder_tap, nullptr) << "detached";
  // The missing output is noticed before the route starts, so the guest is not run a second time.
  EXPECT_TRUE(route_calls.empty());
}

// The guest route runs the helper's body with its tags; the guest words go
// back, the files are written and the host's HUD phases follow.
TEST_F(ShadowFrameTest, TheGuestRouteRunsTheHelpersBodyAndItsFilesAreWritten) {
  FLAGS_qel_native_shadow_render_storage_() = 1;
  // The overlay runs twice, first in the native frame and then in the route. Only the route's call
  // writes 77 to the serial, so the word must go back from 77 to 42, and that is the one restored
  // word in the summary.
  on_call = [this](std::uint32_t target, std::uint32_t, std::uint32_t) {
    if (ThisThreadHoldCounters() != nullptr && target == kListenerOverlay) SetWord(kOwner + 136, 77);
  };
  Frame(7);
  EXPECT_EQ(Count(route_calls, kSceneBegin), 1u);
  EXPECT_EQ(Count(route_calls, 0x821A3BA0), 1u) << "the bucket routine";
  EXPECT_EQ(Count(route_calls, kListenerOverlay), 1u);
  EXPECT_EQ(Count(route_calls, kFinishStage), 1u) << "renderer slot 3";
  // This list covers native frame and route together, so a count of one also shows that the route
  // does not run the HUD phase.
  EXPECT_EQ(Count(calls, kListenerPhase), 1u) << "the HUD phase ran once, natively";
  EXPECT_EQ(Word(kOwner + 136), 42u) << "the serial the native frame left";
  EXPECT_TRUE(log.Contains("Native shadow render: frame=7 prefix=" + (directory / "out" / "shadow").string() +
                           " native_draws=0 guest_draws=0 tone_holds=0 lifetime_holds=0 restored_words=1 "
                           "samplers_restored=0 guest_error=none"))
      << log.Text();
  for (const char* suffix : {".native.bmp", ".guest.bmp", ".native.draws.jsonl", ".guest.draws.jsonl", ".shadow.json"}) {
    EXPECT_TRUE(std::filesystem::exists(File(7, suffix))) << suffix;
  }
  EXPECT_FALSE(std::filesystem::exists(File(7, ".native.scene.bmp"))) << "no resolved scene colour";
  const std::string bmp = ReadFile(File(7, ".native.bmp"));
  // A 54-byte header and eight rows of 24 bytes: 8 pixels of 3 bytes make 24, already a multiple
  // of four, so rows need no padding. The total is 246 bytes.
  ASSERT_EQ(bmp.size(), 54u + 8 * 24);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  const std::string frame = ReadFile(File(7, ".shadow.json"));
  EXPECT_TRUE(frame.starts_with("{\"format\":\"qel-shadow-frame\",\"version\":1,\"frame\":7,\"owner\":\"82100000\","
                                "\"renderer\":\"82011000\",\"views\":1,\"serial\":41,"))
      << frame;
  // The addresses are the owner 0x82100000 plus 136 (0x88) and plus 168 (0xa8). Entries appear
  // even when nothing changed: the buckets list 512 words with 0 changed.
  EXPECT_NE(frame.find("\"restored\":[{\"name\":\"serial\",\"address\":\"82100088\",\"words\":1,\"changed\":1},"
                       "{\"name\":\"buckets\",\"address\":\"821000a8\",\"words\":512,\"changed\":0}]"),
            std::string::npos)
      << frame;
  // A missing scene colour on either side gives null images and a message naming both sides; it
  // does not count as a route error, which stays "none" in the summary.
  EXPECT_NE(frame.find("\"scene\":{\"native\":null,\"guest\":null,\"error\":\"native: no resolved scene color; "
                       "guest: no resolved scene color\"}"),
            std::string::npos)
      << frame;
  // Gathers the links, within 0x821A5000 to 0x821A6FFF, of calls whose target the route also
  // called. The two checks below need one known link each, which shows that the helper's own
  // return addresses are passed on.
  std::vector<std::uint32_t> tags;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (std::find(route_calls.begin(), route_calls.end(), calls[i]) != route_calls.end() && links[i] >= 0x821A5000 &&
        links[i] < 0x821A7000)
      tags.push_back(links[i]);
  }
  EXPECT_NE(std::find(tags.begin(), tags.end(), 0x821A6508u), tags.end());
  EXPECT_NE(std::find(tags.begin(), tags.end(), 0x821A52FCu), tags.end());
}

// With the owner's byte +2262 set the route is the scene begin and the
// finish only.
TEST_F(ShadowFrameTest, ABusyOwnerRunsOnlyTheSceneBeginAndTheFinish) {
  FLAGS_qel_native_shadow_render_storage_() = 1;
  // The byte is set from the native frame's overlay call, so the native frame has already run its
  // full body and only the route that follows starts with the owner busy.
  on_call = [this](std::uint32_t target, std::uint32_t, std::uint32_t) {
    if (target == kListenerOverlay && ThisThreadHoldCounters() == nullptr) Host(kOwner + 2262)[0] = 1;
  };
  Frame(8);
  Host(kOwner + 2262)[0] = 0;
  EXPECT_EQ(Count(route_calls, kSceneBegin), 1u);
  EXPECT_EQ(Count(route_calls, kFinishStage), 1u);
  EXPECT_EQ(Count(route_calls, 0x821A3BA0), 0u);
  EXPECT_EQ(Count(route_calls, kListenerOverlay), 0u);
  EXPECT_TRUE(log.Contains("guest_error=none")) << log.Text();
}

// The samplers the route changed in a cached binding set go back, each
// slot counted and the set's generation stepped once; a set the route
// replaced, even by one at the same address, keeps what the route bound,
// uncounted.
TEST_F(ShadowFrameTest, TheSamplersTheRouteChangedGoBackUnlessItsSetWasReplaced) {
  FLAGS_qel_native_shadow_render_storage_() = 1;
  constexpr std::uint32_t kShader = 0x82400000;
  // An empty type is enough, because the test compares samplers by address only.
  struct Sampler final : NativeBackendSampler {};
  Sampler saved;
  Sampler other;
  test::FakeShaderReflection table;
  // The two samplers sit at slots 0 and 3, so a restore that treated slots as contiguous or used a
  // sampler's position in the list would miss s3.
  table.AddTexture("t", 0).AddSampler("s0", 0).AddSampler("s3", 3);
  // Each set gets its own copy of the reflection table, so destroying one set leaves the others
  // and the table intact.
  const auto make_set = [&table] {
    return std::make_unique<ShaderBindings>(1, "PS", std::make_unique<test::FakeShaderReflection>(table));
  };
  enum class Route { kNothing, kRebindOne, kRebindBoth, kReplaceSet, kRemakeInPlace };
  struct Case {
    const char* name;
    Route route;
    bool reversed;
    // Expected results: slots put back, then what s0 and s3 hold after the frame. s3 is unbound
    // before the route, so putting it back means binding null, and that counts as a restored slot
    // too.
    std::uint64_t restored;
    NativeBackendSampler* s0;
    NativeBackendSampler* s3;
    std::uint64_t steps;  // of the generation after the route's own changes
  };
  const Case cases[] = {
      {"untouched", Route::kNothing, false, 0, &saved, nullptr, 0},
      {"one slot", Route::kRebindOne, false, 1, &saved, nullptr, 1},
      {"both slots", Route::kRebindBoth, false, 2, &saved, nullptr, 1},
      {"the reversed stage", Route::kRebindOne, true, 1, &saved, nullptr, 1},
      {"a replaced set", Route::kReplaceSet, false, 0, &other, nullptr, 0},
      {"another set at the same address", Route::kRemakeInPlace, false, 0, &other, nullptr, 0},
  };
  std::uint64_t frame = 20;
  for (const Case& c : cases) {
    // Refers to the slot inside the shader registry and creates the shader's entry if it was
    // erased. Use it only under the bridge lock, and fetch it anew after an erase.
    const auto stage = [&](Bridge& bridge) -> std::unique_ptr<ShaderBindings>& {
      RegisteredShader& shader = ResourcesLocked(bridge).registries.shaders[kShader];
      return c.reversed ? shader.reversed_bindings : shader.bindings;
    };
    OpenScene();
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      // Starts each case with an empty entry, so the stage that the case does not use holds no set
      // from the case before.
      ResourcesLocked(bridge).registries.shaders.erase(kShader);
      stage(bridge) = make_set();
      stage(bridge)->BindNamedSampler("s0", &saved);
    }
    std::uint64_t after_route = 0;
    on_call = [&](std::uint32_t target, std::uint32_t, std::uint32_t) {
      if (ThisThreadHoldCounters() == nullptr || target != kListenerOverlay) return;
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      if (c.route == Route::kReplaceSet) stage(bridge) = make_set();
      if (c.route == Route::kRemakeInPlace) {
        // Destroys the set and builds another in the same storage, which the unique_ptr goes on
        // owning. The pointer is unchanged, so comparing addresses cannot reveal the replacement;
        // the new set must still be recognised as a different one.
        ShaderBindings* at = stage(bridge).get();
        at->~ShaderBindings();
        new (at) ShaderBindings(1, "PS", std::make_unique<test::FakeShaderReflection>(table));
      }
      // In the two replacing cases this binds to the new set, which is why &other is expected to
      // stay there.
      if (c.route != Route::kNothing) stage(bridge)->BindNamedSampler("s0", &other);
      if (c.route == Route::kRebindBoth) stage(bridge)->BindNamedSampler("s3", &other);
      // Taken after the route's last change, so any later step of the generation comes from the
      // restore alone.
      after_route = stage(bridge)->Generation();
    };
    // Each case uses a new index from 20 up, because an index is taken once and the files are
    // named by it.
    Frame(frame);
    EXPECT_NE(SummaryLine(frame).find(" samplers_restored=" + std::to_string(c.restored) + " guest_error=none"),
              std::string::npos)
        << c.name << "\n" << log.Text();
    EXPECT_NE(ReadFile(File(frame, ".shadow.json")).find("\"samplers_restored\":" + std::to_string(c.restored)),
              std::string::npos)
        << c.name;
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ShaderBindings& set = *stage(bridge);
    EXPECT_EQ(set.BoundSampler("s0"), c.s0) << c.name;
    EXPECT_EQ(set.BoundSampler("s3"), c.s3) << c.name;
    EXPECT_EQ(set.Generation(), after_route + c.steps) << c.name;
    // The set holds pointers to samplers on this function's stack, so it must leave the
    // process-wide registry before they go out of scope.
    ResourcesLocked(bridge).registries.shaders.erase(kShader);
    ++frame;
  }
  // The hook captured the loop's locals by reference, and those are gone now.
  on_call = nullptr;
}

// An overlay that makes itself the list's head ends the route: the state
// goes back, the files are still written with the route's failure and an
// empty guest list, and the frame goes on to its HUD phases (the failure
// is not thrown out of the frame).
TEST_F(ShadowFrameTest, AFailedRouteIsTheShadowFramesOnlyAndItsFilesAreStillWritten) {
  FLAGS_qel_native_shadow_render_storage_() = 1;
  // Once the overlay's node heads the list, the sentinel holds the listener.
  SetWord(kListeners + 12, kListeners + 0x80);
  // Only the route's overlay call moves the head, so the native frame walks its list undisturbed
  // and the failure belongs to the route alone.
  on_call = [this](std::uint32_t target, std::uint32_t, std::uint32_t) {
    if (ThisThreadHoldCounters() != nullptr && target == kListenerOverlay) SetWord(kOwner + 2232, kListeners + 0x40);
  };
  EXPECT_NO_THROW(Frame(9));
  SetWord(kOwner + 2232, kListeners);
  EXPECT_EQ(Count(calls, kListenerPhase), 1u) << "the HUD phases went on";
  EXPECT_TRUE(log.Contains("Native shadow render frame=9: the guest route threw: native frame overlay iterator "
                           "invalidated"))
      << log.Text();
  EXPECT_TRUE(log.Contains("guest_draws=0 tone_holds=0 lifetime_holds=0")) << log.Text();
  EXPECT_TRUE(log.Contains("guest_error=the guest route threw")) << log.Text();
  // The guest list is a header line with zero draws and not a missing file, so a reader can still
  // pair the two sides of the frame.
  EXPECT_EQ(ReadFile(File(9, ".guest.draws.jsonl")),
            "{\"format\":\"qel-shadow-draws\",\"version\":1,\"side\":\"guest\",\"frame\":9,\"draws\":0}\n");
  EXPECT_FALSE(std::filesystem::exists(File(9, ".guest.bmp")));
  const std::string frame = ReadFile(File(9, ".shadow.json"));
  EXPECT_NE(frame.find("\"guest\":{\"image\":null,"), std::string::npos) << frame;
  // Including the start of "held" also fixes the order of the keys.
  EXPECT_NE(frame.find("\"error\":\"the guest route threw\"},\"held\""), std::string::npos) << frame;
  // The route's end by exception must clean up like a normal one: counters left on the thread
  // would make later native calls look like route calls, and a tap left in the slot would keep the
  // next shadow frame from arming.
  EXPECT_EQ(ThisThreadHoldCounters(), nullptr);
  EXPECT_EQ(surfaces->recorder_tap, nullptr);
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  EXPECT_EQ(FullSceneStateLocked(bridge).pending_output_owner, kRenderer) << "the native frame's output again";
}

// A word that cannot be put back (the route left its page read-only): the
// words of the entries before it still go back, the failure is named, and
// the frame goes on to its HUD phases without the shadow frame's files.
TEST_F(ShadowFrameTest, ARestoreFailureMidListPutsTheRestBackAndWritesNoFiles) {
  FLAGS_qel_native_shadow_render_storage_() = 1;
  // The object starts on a page boundary, away from the owner's page, so protecting 0x1000 bytes
  // here blocks this object's word and leaves serial and buckets writable.
  constexpr std::uint32_t kBroken = 0x82170000;
  constexpr std::uint32_t kPage = 0x1000;
  SetWord(kBroken, kGuestBrokenObjectClass);
  SetWord(kBroken + 712, 5);
  auto registry_snapshot = std::make_shared<NativeRenderRegistrySnapshot>();
  // The snapshot finds the object by its key, the guest address; the render entry may be null.
  registry_snapshot->keyed_entries.PushBack(std::pair<std::uint32_t, NativeRenderEntryPtr>{kBroken, nullptr});
  NativeRenderRegistry& registry = GetNativeRenderRegistry();
  {
    std::lock_guard lock(registry.snapshot_mutex);
    registry.snapshot = registry_snapshot;
  }
  kuv::memory::BaseHeap* heap = memory.LookupHeap(kBroken);
  on_call = [&](std::uint32_t target, std::uint32_t, std::uint32_t) {
    if (ThisThreadHoldCounters() == nullptr || target != kListenerOverlay) return;
    // Serial, buckets and then the broken object's word are changed, in the order of the snapshot.
    // The last cannot go back, and the first two must.
    SetWord(kOwner + 136, 77);
    SetWord(kOwner + 168, 9);
    SetWord(kBroken + 712, 6);
    // Protection comes after the hook's own write to the page, which would otherwise fail.
    // ASSERT_TRUE returns from this void lambda only, not from the test.
    ASSERT_TRUE(heap->Protect(kBroken, kPage, kuv::memory::kMemoryProtectRead));
  };
  EXPECT_NO_THROW(Frame(12));
  // The page must be writable again before anything else uses this memory.
  ASSERT_TRUE(heap->Protect(kBroken, kPage, kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
  on_call = nullptr;
  {
    std::lock_guard lock(registry.snapshot_mutex);
    // The registry is shared by the process, so the test's snapshot is taken out under the same
    // mutex that guards its reading.
    registry.snapshot.reset();
  }
  EXPECT_EQ(Word(kBroken + 712), 6u) << "left as the route wrote it";
  EXPECT_EQ(Word(kOwner + 168), 0u) << "the buckets went back";
  EXPECT_EQ(Word(kOwner + 136), 42u) << "the serial the native frame left";
  // 712 is 0x2c8, so the word lies at 0x82170000 + 0x2c8 = 0x821702c8.
  EXPECT_TRUE(log.Contains("Native shadow frame could not restore broken+712:82170000 at 0x821702c8 (word at "
                           "0x821702c8): "))
      << log.Text();
  // A failed restore suppresses the summary as well as the files, so a summary line means that the
  // guest words went back.
  EXPECT_EQ(SummaryLine(12), "");
  EXPECT_FALSE(std::filesystem::exists(directory / "out"));
  EXPECT_EQ(Count(calls, kListenerPhase), 1u) << "the HUD phases went on";
  EXPECT_EQ(ThisThreadHoldCounters(), nullptr);
}

// The snapshot: serial and buckets always; the pool's copies and each
// sub-pool of 1 to 1024 records when the pool exists; +712 of every
// registered clBrokenObject.
TEST_F(ShadowFrameTest, TheSnapshotTakesItsEntriesInOrderAndLeavesOutWhatCannotBeTaken) {
  const GuestReader reader(base());
  constexpr std::uint32_t kBroken = 0x82160000;
  constexpr std::uint32_t kOther = 0x82161000;
  SetWord(kBroken, kGuestBrokenObjectClass);
  // A first word other than the broken-object class keeps this registered object out of the
  // snapshot.
  SetWord(kOther, 0x82000100);
  auto registry = std::make_shared<NativeRenderRegistrySnapshot>();
  using Keyed = std::pair<std::uint32_t, NativeRenderEntryPtr>;
  registry->keyed_entries.PushBack(Keyed{kBroken, nullptr});
  registry->keyed_entries.PushBack(Keyed{kOther, nullptr});
  registry->keyed_entries.PushBack(Keyed{0x90000000u, nullptr});  // unreadable: passed over
  const auto names = [](const NativeGuestSnapshot& snapshot) {
    std::vector<std::string> out;
    for (const NativeGuestWordRange& range : snapshot.ranges) out.push_back(range.name);
    return out;
  };
  // A null pool pointer drops the pool entries only; the others are still taken.
  SetWord(kGuestEffectPoolAddress, 0);
  EXPECT_EQ(names(CaptureShadowGuestWords(reader, kOwner, registry.get())),
            (std::vector<std::string>{"serial", "buckets", "broken+712:82160000"}));

  SetWord(kGuestEffectPoolAddress, kPool);
  // Entry names carry the pool offset 32 + 4 * i. Counts 0 and 1025 (i = 0 and 3) fall outside the
  // range; 1, 1024 and 2 (i = 1, 2 and 4) give +36, +40 and +48. For i = 5 the records are
  // unreadable, so +52 is logged and left out, and for i = 6 the sub-pool pointer is null.
  const std::uint32_t counts[7] = {0, 1, 1024, 1025, 2, 2, 2};
  for (std::uint32_t i = 0; i < 7; ++i) {
    const std::uint32_t sub = kPool + 0x1000 + 0x10 * i;
    SetWord(kPool + 32 + 4 * i, i == 6 ? 0 : sub);
    SetWord(sub, i == 5 ? 0x90000000u : kPool + 0x2000);
    SetWord(sub + 8, counts[i]);
  }
  const NativeGuestSnapshot snapshot = CaptureShadowGuestWords(reader, kOwner, registry.get());
  EXPECT_EQ(names(snapshot), (std::vector<std::string>{"serial", "buckets", "pool.copies", "pool.record+36",
                                                       "pool.record+40", "pool.record+48", "broken+712:82160000"}));
  // Four words are taken for each record: 1 record gives 4 words and 1024 give 4096. Ranges 0 to 2
  // are serial, buckets and pool.copies, so 3 and 4 are the first two record entries and 6 is the
  // broken object.
  EXPECT_EQ(snapshot.ranges[3].words.size(), 4u);
  EXPECT_EQ(snapshot.ranges[4].words.size(), 4096u);
  EXPECT_EQ(snapshot.ranges[6].address, kBroken + 712);
  EXPECT_TRUE(log.Contains("Native shadow render: pool.record+52 at 0x90000000 not snapshot: ")) << log.Text();
  SetWord(kGuestEffectPoolAddress, 0);
}

// The frame file: its keys in order, null for what is missing; a prefix
// without a directory writes into the working directory; a parent that is
// a file cannot be made; a target that is a directory cannot be written.
TEST_F(ShadowFrameTest, TheFilesAreWrittenInOrderAndTheirFailuresNamed) {
  NativeShadowFrameFiles files;
  files.prefix = (directory / "a" / "shadow").string();
  files.frame = 3;
  // JSON has no number for NaN, so the text must carry it as the string "nan" to stay parseable.
  files.fraction = std::numeric_limits<float>::quiet_NaN();
  files.native_image = {'B', 'M'};
  // Each entry is name, address, words and changed words. The file's restored_words adds up the
  // last column, 1 + 3 = 4, and not the sizes.
  files.restored = {{"serial", 0x82100088, 1, 1}, {"buckets", 0x821000A8, 512, 3}};
  // The quotes and the tab must come out escaped, or the JSON text would break.
  files.guest_error = "a \"quoted\"\tlabel";
  const std::string text = ShadowFrameFileText(files);
  EXPECT_NE(text.find("\"fraction\":\"nan\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"guest\":{\"image\":null,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"error\":\"a \\\"quoted\\\"\\tlabel\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"restored_words\":4,"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("(per-render scratch, not restored)\"]}\n")) << text;
  // The directory "a" does not exist yet, so the writer has to create it. The guest image is
  // empty, so its file is left out and its key is null.
  WriteShadowFrameFiles(files);
  EXPECT_EQ(ReadFile(directory / "a" / "shadow.3.native.bmp"), "BM");
  EXPECT_FALSE(std::filesystem::exists(directory / "a" / "shadow.3.guest.bmp"));
  EXPECT_EQ(ReadFile(directory / "a" / "shadow.3.shadow.json"), text);

  std::filesystem::create_directories(directory / "cwd");
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory belongs to the process; it is saved above and set back right after the
  // write, before TearDown removes the directory it points into.
  std::filesystem::current_path(directory / "cwd");
  files.prefix = "shadow";
  WriteShadowFrameFiles(files);
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::exists(directory / "cwd" / "shadow.3.native.draws.jsonl"));

  // The bitmap written above is a regular file, so making a directory of that name must fail, and
  // the message must name the step.
  files.prefix = (directory / "a" / "shadow.3.native.bmp" / "x").string();
  try {
    WriteShadowFrameFiles(files);
    ADD_FAILURE() << "a parent that is a file";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("create_directories"), std::string::npos) << error.what();
  }
  // A directory takes the exact name of the native bitmap, so making the parent succeeds and
  // opening the file fails; the message must then name that full path.
  std::filesystem::create_directories(directory / "b" / "shadow.3.native.bmp");
  files.prefix = (directory / "b" / "shadow").string();
  try {
    WriteShadowFrameFiles(files);
    ADD_FAILURE() << "a directory in the file's place";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), "shadow render write failed: " + files.prefix + ".3.native.bmp");
  }
}

}  // namespace
}  // namespace qel::native
