/*
 * Drives the native full scene through begin, end, output and release over fake guest records and
 * a recording back end. A begin finds or makes the scene of an owner and opens it, an end resolves
 * and may capture it, and an output prepares the surface that the frame is shown from. Much of the
 * behaviour depends on counts kept in the shared state, such as begins, ends, failures and
 * captures, so tests loop and then count log lines. Errors inside a hook come back as false plus a
 * log line. Capture files and GPU time spans have fixtures of their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "hooks/full_scene_test_fixture.h"
#include "native_graphics/hooks/frame/scene_capture.h"
#include "native_graphics/hooks/frame/scene_gpu_span.h"
#include "test_support/fake_gpu_sync.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace qel::native {
namespace {

using namespace full_scene_test;

TEST_F(FullSceneTest, AScenePerOwnerIsAllocatedReusedAndReplacedOnAResize) {
  qel::test::LogCapture log;
  ASSERT_TRUE(Begin());
  // A second begin without an end is allowed and reuses the scene: two begins are counted but only
  // one allocation line and one pair of targets appear.
  ASSERT_TRUE(Begin());
  EXPECT_EQ(CountOf(log.Text(), "Native full scene allocated: owner=0x82011000, 1280x720, samples=1, "
                                "guest_surface=0x82011100"),
            1u)
      << log.Text();
  EXPECT_EQ(backend.target_descs.size(), 2u) << "one colour target and one depth target";
  EXPECT_EQ(state.begin_count, 2u);
  EXPECT_EQ(state.open_owner, kOwner);

  // The second owner gets its own scene; the first keeps its output surface.
  ASSERT_TRUE(End());
  ASSERT_TRUE(Output());
  ASSERT_TRUE(state.scenes.at(kOwner).output_surface.has_value());
  SetOwner(kSecondOwner, 1280, 720);
  ASSERT_TRUE(Begin(kSecondOwner));
  EXPECT_EQ(state.scenes.size(), 2u);
  ASSERT_TRUE(Begin());
  EXPECT_TRUE(state.scenes.at(kOwner).output_surface.has_value()) << "a reused scene keeps its output";

  // A resize replaces the scene as a whole.
  SetOwner(kOwner, 640, 360);
  // The surface description still says 1280x720, so the new width of 640 can only come from the
  // owner's record.
  ASSERT_TRUE(Begin());
  const NativeFullScene& resized = state.scenes.at(kOwner);
  EXPECT_EQ(resized.render_surface.Width(), 640u);
  EXPECT_FALSE(resized.output_surface.has_value());
  EXPECT_EQ(resized.guest_surface, kColourSurface);
  // One allocation each for the first owner, the second owner and the resize. The reuse in between
  // adds none.
  EXPECT_EQ(CountOf(log.Text(), "Native full scene allocated"), 3u);
}

TEST_F(FullSceneTest, TheBeginClearsTheSceneWithTheGuestColourAndDepthAndLogsTheFirstFiveThenPerThousand) {
  qel::test::LogCapture log;
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(Begin());
  const std::string text = log.Text();
  EXPECT_EQ(CountOf(text, "Native full scene begin: count="), 7u) << "1 to 5, 1000 and 2000";
  EXPECT_NE(text.find("Native full scene begin: count=1000, clear_depth=1, color=0.25,0.5,0.75,1"),
            std::string::npos);
  const auto& calls = backend.recorder.calls;
  // The first begin records the colour clear and then the depth clear. The colour values are the
  // four floats that SetUp stored at the guest's clear colour address.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "clear target1 0.25 0.5 0.75 1");
  EXPECT_EQ(calls[1], "clear_depth target3 1 1 1 0");
  EXPECT_TRUE(state.scenes.at(kOwner).render_surface.written);
  // The guest's targets are restored once per begin, whether or not that begin is logged.
  EXPECT_EQ(restores, 2000);
}

TEST_F(FullSceneTest, TheSampleAndFsrRulesAreFixedAtTheFirstScene) {
  struct Case {
    const char* name;
    NativeSceneTargetOptions options;
    std::uint32_t guest_mode;
    std::uint32_t samples;
    bool sampled_depth;
    const char* message;  // "" when none
  };
  const Case cases[] = {
      {"game default, four samples", {0, false, false, NativeFsrMode::Off, 0, 0, 0}, 2, 4, false, ""},
      {"game default, one sample", {0, false, false, NativeFsrMode::Off, 0, 0, 0}, 0, 1, false, ""},
      {"msaa 2 over one", {2, false, false, NativeFsrMode::Off, 0, 0, 0}, 0, 2, false, ""},
      {"depth srv", {1, false, true, NativeFsrMode::Off, 0, 0, 0}, 2, 1, true, ""},
      {"motion vectors", {4, true, false, NativeFsrMode::Off, 0, 0, 0}, 2, 1, true, ""},
      {"fsr quality",
       {4, false, false, NativeFsrMode::Quality, 0, 0, 0},
       2,
       1,
       true,
       "FSR requested at startup (qel_native_fsr=quality): scene MSAA forced to 1x (qel_native_msaa=4 not used)"},
      {"fsr blocked by shadow render",
       {2, false, false, NativeFsrMode::Quality, 0, 0, 2},
       0,
       2,
       false,
       "FSR requested (qel_native_fsr=quality) but qel_native_shadow_render is set: FSR stays off"},
      {"fsr blocked by the first alternate",
       {0, false, true, NativeFsrMode::Quality, 1, 1, 0},
       0,
       1,
       true,
       "but qel_native_ab_alternate is set"},
  };
  // The rules are kept in the state after the first scene, so each case needs a new state or it
  // would inherit the previous case's sample count. Clearing target_descs makes index 0 the colour
  // target and index 1 the depth target of this case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = NativeFullSceneState{};
    descriptions[kColourSurface] = {1280, 720, 0x18280186, c.guest_mode};
    backend.target_descs.clear();
    options.targets = c.options;
    qel::test::LogCapture log;
    ASSERT_TRUE(Begin()) << log.Text();
    EXPECT_EQ(state.scenes.at(kOwner).samples, c.samples);
    ASSERT_EQ(backend.target_descs.size(), 2u);
    // A depth target can be sampled only with one sample. Motion vectors and FSR therefore bring
    // the count down to 1 even with an msaa setting of 4, while a blocked FSR leaves the setting
    // of 2 in force.
    EXPECT_EQ(backend.target_descs[1].sampled, c.sampled_depth && c.samples == 1);
    if (*c.message != '\0') {
      EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    }
    // Later option changes do not move the rules.
    options.targets.msaa = 4;
    options.targets.motion_vectors = false;
    ASSERT_TRUE(Begin());
    EXPECT_EQ(state.scenes.at(kOwner).samples, c.samples);
  }
}

TEST(SceneSampleCountTest, GuestModesAndSettings) {
  struct Case {
    std::int32_t setting;
    std::uint32_t mode;
    const char* result;
  };
  // Setting 0 follows the guest, whose modes 0, 1 and 2 mean 1, 2 and 4 samples; settings 1, 2 and
  // 4 override it. Mode 3 is refused even when setting 1 would make it irrelevant, so an override
  // does not hide a bad guest mode.
  const Case cases[] = {
      {0, 0, "1"},
      {0, 1, "2"},
      {0, 2, "4"},
      {1, 2, "1"},
      {4, 0, "4"},
      {0, 3, "unsupported guest scene sample mode"},
      {1, 3, "unsupported guest scene sample mode"},
      {3, 0, "native MSAA must be 0 (game default), 1 (off), 2 or 4"},
      {-1, 0, "native MSAA must be 0 (game default), 1 (off), 2 or 4"},
      {8, 0, "native MSAA must be 0 (game default), 1 (off), 2 or 4"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      got = std::to_string(SceneSampleCount(c.setting, c.mode));
    } catch (const std::exception& error) {
      got = error.what();
    }
    EXPECT_EQ(got, c.result) << c.setting << " " << c.mode;
  }
}

TEST_F(FullSceneTest, BeginErrorsLeaveNoOpenOwner) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::uint32_t owner;
    const char* error;
  };
  const Case cases[] = {
      {"undescribed surface", [this] { descriptions.erase(kColourSurface); }, kOwner, "Native full scene begin: "},
      {"guest mode 3", [this] { descriptions[kColourSurface].multisample = 3; }, kOwner,
       "Native full scene begin: unsupported guest scene sample mode"},
      {"msaa 3", [this] { options.targets.msaa = 3; }, kOwner,
       "Native full scene begin: native MSAA must be 0 (game default), 1 (off), 2 or 4"},
      {"owner past 2^32", [] {}, 0xFFFFFFA8, "Native full scene begin: guest shader reference overflow"},
      {"device past 2^32", [this] { SetWord(kOwner + kSceneOwnerDeviceOffset, 0xFFFFD078); }, kOwner,
       "Native full scene begin: guest shader reference overflow"},
      {"owner not in guest memory", [] {}, 0x90000000, "Native full scene begin: "},
      {"back end refuses the target", [this] { backend.fail_targets_after = 0; }, kOwner,
       "Native full scene begin: native render surface creation failed"},
      {"zero-sized scene", [this] { SetOwner(kOwner, 0, 720); }, kOwner,
       "Native full scene begin: invalid native render target dimensions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetOwner(kOwner, 1280, 720);
    SetWord(kTestDevice + kGuestDeviceColourSurfaceOffset, kColourSurface);
    state = NativeFullSceneState{};
    descriptions[kColourSurface] = {1280, 720, 0x18280186, 0};
    // A leftover owner from an earlier frame. A failed begin must reset it to 0, or a later end
    // for that owner would work on a scene that was never opened.
    state.open_owner = 0x1234;
    options = NativeSceneOptions{};
    backend.fail_targets_after = -1;
    // Runs after the resets above, so a case spoils exactly one thing and the next case starts
    // from a working setup again.
    c.arrange();
    qel::test::LogCapture log;
    EXPECT_FALSE(Begin(c.owner));
    EXPECT_EQ(state.open_owner, 0u);
    // Holds also when the back end refuses a target partway through: a scene enters the map only
    // once it is whole.
    EXPECT_TRUE(state.scenes.empty());
    EXPECT_TRUE(log.Contains(c.error)) << log.Text();
  }
}

TEST_F(FullSceneTest, TheOrdinaryOutputContract) {
  struct Case {
    NativeSurfaceDescription surface;
    bool accepted;
  };
  // The surface must have the scene's own size, a multisample value of 0 and one of two accepted
  // format words. A height of 704 against 720 is enough to be refused.
  const Case cases[] = {
      {{1280, 720, 0x1A220186, 0}, true},  {{1280, 720, 0x18280186, 0}, true},
      {{1280, 720, 0x1A220186, 1}, false}, {{1280, 704, 0x1A220186, 0}, false},
      {{1280, 720, 0x1A220187, 0}, false}, {{1920, 720, 0x18280186, 0}, false},
  };
  ASSERT_TRUE(Begin());
  for (const Case& c : cases) {
    descriptions[kOutputSurface] = c.surface;
    qel::test::LogCapture log;
    EXPECT_EQ(Output(), c.accepted) << c.surface.width << "x" << c.surface.height << " " << c.surface.multisample;
    // The accepted cases come first, so the refused ones also show that the owner left pending by
    // an earlier success is cleared.
    EXPECT_EQ(state.pending_output_owner, c.accepted ? kOwner : 0u);
    EXPECT_TRUE(log.Contains("Native ordinary output contract: owner=0x82011000, surface=0x82011140"));
    EXPECT_EQ(log.Contains("Native ordinary output pending: unsupported ordinary output surface contract"),
              !c.accepted);
  }
}

TEST_F(FullSceneTest, TwoEndsOfOneOutputSurfaceMakeItOnceAndOnlyClearItsReadyFlag) {
  ASSERT_TRUE(Begin());
  ASSERT_TRUE(End());
  ASSERT_TRUE(Output());
  const std::size_t made = backend.target_descs.size();
  // Set by hand as if the output had been drawn. The next output must clear the flag, because the
  // surface is reused and still holds the previous frame.
  state.scenes.at(kOwner).output_surface->written = true;
  ASSERT_TRUE(Begin());
  ASSERT_TRUE(End());
  ASSERT_TRUE(Output());
  // No new target was made, neither for the scene nor for its output surface.
  EXPECT_EQ(backend.target_descs.size(), made);
  EXPECT_FALSE(state.scenes.at(kOwner).output_surface->written);
  EXPECT_EQ(state.scenes.at(kOwner).output_surface->target_format, kNativeSceneOutputFormat);
}

TEST_F(FullSceneTest, OutputFailuresAfterTheFifthEndAreLoggedAtEveryPowerOfTwo) {
  ASSERT_TRUE(Begin());
  descriptions.erase(kOutputSurface);
  qel::test::LogCapture log;
  // The first five rounds log each failure. From the sixth end on failures are counted, which
  // gives 35 of them, and those numbered 1, 2, 4, 8, 16 and 32 are logged; 64 is never reached.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(End());
    EXPECT_FALSE(Output());
  }
  const std::string text = log.Text();
  EXPECT_EQ(CountOf(text, "Native ordinary output pending: "), 5u + 6u) << text;
  for (const char* count : {"(failure 1 after", "(failure 2 after", "(failure 4 after", "(failure 8 after",
                            "(failure 16 after", "(failure 32 after"}) {
    EXPECT_NE(text.find(count), std::string::npos) << count;
  }
  EXPECT_EQ(text.find("(failure 3 after"), std::string::npos);
}

TEST_F(FullSceneTest, TheEndResolvesCountsAndLogsOnlyTheOpenOwner) {
  qel::test::LogCapture log;
  EXPECT_FALSE(End()) << "nothing open";
  ASSERT_TRUE(Begin());
  // An end for another owner is refused and changes nothing, so the open scene can still be ended
  // by its own owner.
  EXPECT_FALSE(End(kSecondOwner));
  EXPECT_EQ(state.open_owner, kOwner);
  ASSERT_TRUE(End(kOwner, 1));
  EXPECT_EQ(state.open_owner, 0u);
  EXPECT_TRUE(state.scenes.at(kOwner).render_surface.result.valid);
  ASSERT_TRUE(Begin());
  // The first end left the flag true on this reused surface, so it is cleared by hand to show that
  // mode 0 does not set it.
  state.scenes.at(kOwner).render_surface.result.valid = false;
  ASSERT_TRUE(End(kOwner, 0));
  EXPECT_FALSE(state.scenes.at(kOwner).render_surface.result.valid) << "mode 0 does not resolve";
  // The two refused ends were not counted, so the first one that succeeds is number 1.
  EXPECT_TRUE(log.Contains("Native full scene end: count=1, resolve_mode=1, frame_complete=false"));
  EXPECT_TRUE(log.Contains("Native full scene end: count=2, resolve_mode=0, frame_complete=false"));
}

TEST_F(FullSceneTest, AResolverTakesTheResolveOfModeOneOnly) {
  std::vector<std::uint32_t> resolved;
  services.resolve_scene = [&](const GuestReader&, std::uint32_t owner, NativeFullScene& scene) {
    // The resolver must get the scene stored in the map itself, since changes made to a copy would
    // be lost.
    EXPECT_EQ(&scene, &state.scenes.at(owner));
    resolved.push_back(owner);
  };
  ASSERT_TRUE(Begin());
  ASSERT_TRUE(End(kOwner, 1));
  EXPECT_FALSE(state.scenes.at(kOwner).render_surface.result.valid) << "the resolver stands in for the plain resolve";
  ASSERT_TRUE(Begin());
  ASSERT_TRUE(End(kOwner, 0));
  // Two ends but one entry: the resolver is called for mode 1 and left out for mode 0.
  EXPECT_EQ(resolved, std::vector<std::uint32_t>{kOwner});
}

TEST_F(FullSceneTest, TheReleaseDropsTheSceneAndClearsTheOwners) {
  ASSERT_TRUE(Begin());
  // Set by hand, so that the release has both an open and a pending owner to clear; a pending
  // owner left behind would name a scene that is gone.
  state.pending_output_owner = kOwner;
  const int before = restores;
  EXPECT_TRUE(ReleaseNativeFullSceneLocked(state, services, kOwner));
  EXPECT_EQ(state.open_owner, 0u);
  EXPECT_EQ(state.pending_output_owner, 0u);
  EXPECT_TRUE(state.scenes.empty());
  EXPECT_EQ(restores, before + 1);
  EXPECT_FALSE(End());
  qel::test::LogCapture log;
  EXPECT_FALSE(Output());
  EXPECT_TRUE(log.Contains("Native ordinary output pending: ")) << "the missing scene's lookup";
  EXPECT_FALSE(ReleaseNativeFullSceneLocked(state, services, kOwner));
  EXPECT_EQ(restores, before + 1) << "nothing erased, nothing restored";
}

// --- Scene capture.

class SceneCaptureTest : public FullSceneTest {
 protected:
  void SetUp() override {
    FullSceneTest::SetUp();
    // Keeps the files tiny. A bitmap row of two pixels is 6 bytes, padded to a multiple of 4, so
    // the image data is 8 bytes after a 54-byte header.
    SetOwner(kOwner, 2, 1);
    descriptions[kOutputSurface] = {2, 1, 0x1A220186, 0};
    options.capture_prefix = (folder.path() / "cap").string();
    backend.read_back.assign(2 * 1 * 8, 0);  // two half-float pixels of zero
  }
  // One scene that drew natively.
  void Scene() {
    ASSERT_TRUE(Begin());
    // The draw counter must move between begin and end, because a scene in which it stands still
    // is not captured.
    ++indexed_draws;
    ASSERT_TRUE(End());
  }
  bool Exists(const char* name) { return std::filesystem::exists(folder.path() / name); }
  qel::test::TempDir folder;
};

TEST_F(SceneCaptureTest, TheFirstThreeScenesThatDrewAreCaptured) {
  qel::test::LogCapture log;
  ASSERT_TRUE(Begin());
  ASSERT_TRUE(End());
  EXPECT_EQ(state.captures_taken, 0u) << "nothing drawn natively: no number used";
  // Five scenes that drew, but only the first three get a file, and captures_taken stops at 3.
  for (int i = 0; i < 5; ++i) Scene();
  EXPECT_TRUE(Exists("cap.1.bmp"));
  EXPECT_TRUE(Exists("cap.2.bmp"));
  EXPECT_TRUE(Exists("cap.3.bmp"));
  EXPECT_FALSE(Exists("cap.4.bmp"));
  EXPECT_EQ(state.captures_taken, 3u);
  const std::string text = log.Text();
  EXPECT_EQ(CountOf(text, "Native partial scene capture: "), 3u) << text;
  EXPECT_TRUE(log.Contains("indexed_draws=1, initialized=true, frame_complete=false"));
  EXPECT_TRUE(log.Contains("Native scene depth diagnostic unavailable for 1 samples; no depth-coverage claim"));
  EXPECT_TRUE(log.Contains("Native visibility coverage: queries=0, unavailable=0, total_indexed=0, outside_scene=0"));
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "cap.1.bmp"), 54u + 8u);
}

TEST_F(SceneCaptureTest, TheDepthLineMeasuresAgainstTheScenesClearDepth) {
  // Differs from the 1.0 that SetUp writes, so the diagnostic can show which clear value it was
  // handed.
  SetFloat(kGuestSceneClearDepthAddress, 0.0f);
  float reference = -1.0f;
  services.depth_diagnostic = [&reference](NativeDepthTarget& depth) -> std::optional<NativeDepthStats> {
    reference = depth.clear_depth;
    NativeDepthStats stats;
    // The numbers differ from one another so that a mix-up of fields would show in the log line.
    stats.changed = 6;
    stats.top = 1;
    stats.middle = 2;
    stats.bottom = 3;
    stats.min = 0.0f;
    stats.max = 0.5f;
    return stats;
  };
  qel::test::LogCapture log;
  Scene();
  EXPECT_EQ(reference, 0.0f) << "the scene's own clear, not the creation's";
  EXPECT_TRUE(log.Contains("Native scene depth diagnostic: changed_pixels=6, top/middle/bottom=1/2/3, min=0, "
                           "max=0.5, nonfinite=0"))
      << log.Text();
  EXPECT_FALSE(log.Contains("no depth-coverage claim"));
}

TEST_F(SceneCaptureTest, AnExistingFileUsesUpItsNumberAndIsKept) {
  { std::ofstream(folder.path() / "cap.1.bmp") << "keep"; }
  qel::test::LogCapture log;
  // The first scene takes number 1 and is refused since the file is there. The number is spent all
  // the same, so the second scene writes cap.2.bmp rather than trying 1 again.
  Scene();
  Scene();
  EXPECT_TRUE(log.Contains("Native scene capture: native capture path already exists")) << log.Text();
  std::ifstream kept(folder.path() / "cap.1.bmp");
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "keep");
  EXPECT_TRUE(Exists("cap.2.bmp"));
  EXPECT_FALSE(Exists("cap.3.bmp"));
}

TEST_F(SceneCaptureTest, TheCaptureFileIsCreatedInTheSameStepAsTheExistenceCheck) {
  // The writer itself refuses a file that appeared after any earlier check:
  // it never truncates one.
  const std::filesystem::path path = folder.path() / "raced.bmp";
  { std::ofstream(path) << "theirs"; }
  EXPECT_EQ(testing::ErrorOf([&] { WriteNewCaptureFile(path, {1, 2, 3}); }), "native capture path already exists");
  // Still the six bytes of "theirs"; a writer that opened the file first and checked later would
  // have emptied it.
  EXPECT_EQ(std::filesystem::file_size(path), 6u);
  const std::filesystem::path fresh = folder.path() / "fresh.bmp";
  WriteNewCaptureFile(fresh, {1, 2, 3});
  EXPECT_EQ(std::filesystem::file_size(fresh), 3u);
  // A folder that does not exist gives a different error, so a caller can tell a taken name from a
  // path that cannot be written.
  EXPECT_EQ(testing::ErrorOf([&] { WriteNewCaptureFile(folder.path() / "no" / "dir.bmp", {1}); }),
            "cannot write native scene capture");
}

TEST_F(SceneCaptureTest, WithoutAPrefixOrAResolvedSurfaceNothingIsWritten) {
  options.capture_prefix.clear();
  Scene();
  // Without a prefix capturing is off and no number is used, unlike the failed capture below,
  // which uses one.
  EXPECT_EQ(state.captures_taken, 0u);
  options.capture_prefix = (folder.path() / "cap").string();
  qel::test::LogCapture log;
  ASSERT_TRUE(Begin());
  ++indexed_draws;
  // The earlier Scene() resolved this same surface, so its flag is cleared by hand, and mode 0
  // then leaves it cleared.
  state.scenes.at(kOwner).render_surface.result.valid = false;
  ASSERT_TRUE(End(kOwner, 0));
  EXPECT_TRUE(log.Contains(
      "Native scene capture: this scene has neither a D3D11 surface nor a resolved texture to capture"));
  EXPECT_EQ(state.captures_taken, 1u);
}

TEST_F(SceneCaptureTest, TheVisibilitySummaryGroupsQueriesByKey) {
  // A query with a fixed answer; nullopt plays a result that the GPU has not delivered.
  struct FixedQuery : NativeVisibilityQuery {
    explicit FixedQuery(std::optional<std::uint64_t> value) : samples(value) {}
    std::optional<std::uint64_t> TryRead() override { return samples; }
    std::optional<std::uint64_t> samples;
  };
  ASSERT_TRUE(Begin());
  ++indexed_draws;
  // Filled in after the begin, because a begin empties the list. The two keys are given in
  // descending order so that the sorting in the log can be checked.
  state.visibility_queries = {
      {std::make_shared<FixedQuery>(10), 2, 1, 0, 0},
      {std::make_shared<FixedQuery>(0), 2, 1, 0, 0},
      {std::make_shared<FixedQuery>(5), 1, 9, 0, 0},
      {std::make_shared<FixedQuery>(std::nullopt), 1, 9, 0, 0},
  };
  services.indexed_draw_totals = [] { return std::pair<std::uint64_t, std::uint64_t>{7, 2}; };
  qel::test::LogCapture log;
  ASSERT_TRUE(End());
  const std::string text = log.Text();
  // The unread query of this key is left out of its group, so draws is 1, and it shows up only as
  // unavailable=1 in the coverage line. The other key has results 10 and 0: two draws, one of them
  // with zero samples, 10 in total.
  const std::size_t first = text.find("Native visibility: VS=0x1, PS=0x9, raster=0x0, depth=0x0, draws=1, "
                                      "zero_sample_draws=0, passed_samples=5");
  const std::size_t second = text.find("Native visibility: VS=0x2, PS=0x1, raster=0x0, depth=0x0, draws=2, "
                                       "zero_sample_draws=1, passed_samples=10");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
  // The last two numbers are the pair returned by indexed_draw_totals, in that order.
  EXPECT_TRUE(log.Contains("Native visibility coverage: queries=4, unavailable=1, total_indexed=7, outside_scene=2"));
  ASSERT_TRUE(Begin());
  EXPECT_TRUE(state.visibility_queries.empty()) << "the next begin releases them";
}

TEST_F(SceneCaptureTest, TheOutputCaptureNeedsAnOutputSurface) {
  ASSERT_TRUE(Begin());
  EXPECT_EQ(testing::ErrorOf([&] { CaptureSceneOutputLocked(services, state.scenes.at(kOwner)); }),
            "this scene has no output surface to capture");
  ASSERT_TRUE(End());
  ASSERT_TRUE(Output());
  // The output surface is read back at 4 bytes a pixel, half of what the scene surface needs, yet
  // the file has the same size because both become 3-byte pixels.
  backend.read_back.assign(2 * 1 * 4, 0x80);
  EXPECT_EQ(CaptureSceneOutputLocked(services, state.scenes.at(kOwner)).size(), 54u + 8u);
  EXPECT_GE(submits, 1);
}

// --- Scene GPU span.

class SceneGpuSpanTest : public FullSceneTest {
 protected:
  void SetUp() override {
    FullSceneTest::SetUp();
    services.make_gpu_timer = [this](NativeRenderBackend&) {
      // Builds a timer on the fake GPU and a recorder of its own, so timing calls do not mix with
      // the scene's recorded calls.
      return NativeGpuTimer::ConstructOnBackend(
          gpu, [this]() -> NativeBackendRecorder& { return timing_recorder; }, kSceneGpuSpanCapacity);
    };
  }
  // One scene as the scene hooks and the output drawing run it.
  void Scene(std::uint32_t resolve_mode, bool draw_output) {
    // The count is passed before it is raised, so scene 1 is begun with 0 and scene 61 with 60.
    BeginSceneGpuSpanLocked(state, services, kOwner, state.begin_count);
    ++state.begin_count;
    EndSceneGpuSpanLocked(state, kOwner, resolve_mode);
    // Plays the drawing of the output, which closes a span only if the end has marked it for this
    // owner. Clearing both fields afterwards lets a later begin open a new span.
    if (draw_output && state.gpu_timer && state.span_marked && state.span_owner == kOwner) {
      state.gpu_timer->EndSpan();
      state.span_owner = 0;
      state.span_marked = false;
    }
  }
  testing::FakeGpuSyncBackend gpu;
  testing::FakeTimingRecorder timing_recorder{gpu};
};

TEST_F(SceneGpuSpanTest, SpansOpenAtScenes1And61And121) {
  qel::test::LogCapture log;
  // Spans open when the count before the begin is a multiple of 60: 0, 60 and 120 in this loop,
  // hence three result lines.
  for (int i = 0; i < 130; ++i) Scene(1, true);
  const std::string text = log.Text();
  EXPECT_EQ(CountOf(text, "Native frame GPU span: scene="), 3u) << text;
  for (const char* id : {"scene=1,", "scene=61,", "scene=121,"}) EXPECT_NE(text.find(id), std::string::npos) << id;
  EXPECT_TRUE(log.Contains("(includes submission gaps; excludes presentation)"));
}

TEST_F(SceneGpuSpanTest, UnresolvedAndUndrawnSpansAreAbandonedAndUnmarkedOnesUnreliable) {
  qel::test::LogCapture log;
  Scene(0, true);  // 1: resolve mode 0
  // Scenes 2 to 60. The loop bounds are chosen so that the special scenes land exactly on the
  // sampled numbers 61 and 121.
  for (int i = 1; i < 60; ++i) Scene(1, true);
  Scene(1, false);  // 61: output never drawn, abandoned at the next begin
  for (int i = 61; i < 120; ++i) Scene(1, true);
  // 121: ended without its middle mark.
  BeginSceneGpuSpanLocked(state, services, kOwner, state.begin_count);
  ++state.begin_count;
  // Closes the span without the mark that EndSceneGpuSpanLocked would have made. The time at its
  // middle is then unknown, so it is reported as unreliable and not as a result.
  state.gpu_timer->EndSpan();
  state.span_owner = 0;
  Scene(1, true);
  const std::string text = log.Text();
  // Neither of the two abandoned spans may leave a result line, as their times would not cover a
  // whole frame.
  EXPECT_EQ(CountOf(text, "Native frame GPU span: "), 0u) << text;
  EXPECT_EQ(CountOf(text, "Native scene GPU span unreliable: scene=121"), 1u) << text;
}

TEST_F(SceneGpuSpanTest, AMarkFailureDropsTheTimerAndTheNextSampledBeginMakesANewOne) {
  qel::test::LogCapture log;
  int made = 0;
  services.make_gpu_timer = [this, &made](NativeRenderBackend&) {
    ++made;
    return NativeGpuTimer::ConstructOnBackend(
        gpu, [this]() -> NativeBackendRecorder& { return timing_recorder; }, kSceneGpuSpanCapacity);
  };
  BeginSceneGpuSpanLocked(state, services, kOwner, 0);
  EndSceneGpuSpanLocked(state, kOwner, 1);
  // Makes the state forget the mark while the timer still has it, so the next end tries to mark
  // the same span twice and the timer throws.
  state.span_marked = false;
  EndSceneGpuSpanLocked(state, kOwner, 1);  // a second mark of the same span
  EXPECT_TRUE(log.Contains("Native scene GPU timing end: native GPU middle marker requires an unmarked active span"))
      << log.Text();
  // After an error the timer is dropped and the owner cleared, so frames go on untimed until the
  // next sampled begin.
  EXPECT_EQ(state.gpu_timer, nullptr);
  EXPECT_EQ(state.span_owner, 0u);
  // 60 is a sampled count, so a second timer is made here.
  BeginSceneGpuSpanLocked(state, services, kOwner, 60);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(state.span_owner, kOwner);

  gpu.frequency = 0;
  // The working timer must go first; with it in place the begin would not build another one and
  // the zero frequency would never be noticed.
  state.gpu_timer.reset();
  BeginSceneGpuSpanLocked(state, services, kOwner, 120);
  EXPECT_TRUE(log.Contains("Native scene GPU timing: invalid backend GPU timer")) << log.Text();
}

TEST_F(SceneGpuSpanTest, WithTimingsOnTheBeginOpensTheFirstSpan) {
  options.hook_timings = true;
  // The other span tests call the span functions directly; this one shows that hook_timings makes
  // the normal begin and end call them.
  ASSERT_TRUE(Begin());
  EXPECT_EQ(state.span_owner, kOwner);
  ASSERT_TRUE(End());
  EXPECT_TRUE(state.span_marked);
}

// --- Garbage in the guest records.

TEST_F(FullSceneTest, RandomWordsInOwnerAndDeviceRecordsNeverCrash) {
  std::mt19937 random(26);
  // Besides the valid owner these are an address that is no owner record, one whose fields pass
  // 2^32, one outside the committed memory, null, and one whose record runs into the next page.
  const std::uint32_t addresses[] = {kOwner, kTestDevice, 0xFFFFFFF0, 0x90000000, 0, 0x82011FFC};
  for (int round = 0; round < 300; ++round) {
    for (std::uint32_t offset = 0; offset < 0x80; offset += 4) SetWord(kOwner + offset, Next(random));
    // Some fields are put back to usable values in part of the rounds. With all of them random a
    // begin would nearly always fail at the device, and the allocation and resolve paths would not
    // be reached.
    if (round % 3 != 0) SetWord(kOwner + kSceneOwnerDeviceOffset, kTestDevice);
    if (round % 2 == 0) {
      SetWord(kOwner + kSceneOwnerWidthOffset, Next(random) % 64);
      SetWord(kOwner + kSceneOwnerHeightOffset, Next(random) % 64);
    }
    for (const std::uint32_t offset : {0x18u, 0x1Cu, 0x2844u, 0x2848u, 0x2D40u, 0x2F88u, 0x3058u, 0x305Cu, 0x3060u,
                                       0x3064u, 0x3068u, 0x306Cu, 0x3070u, 0x3074u, 0x3078u, 0x307Cu}) {
      SetWord(kTestDevice + offset, Next(random));
    }
    if (round % 4 == 0) SetWord(kTestDevice + kGuestDeviceColourSurfaceOffset, kColourSurface);
    // Sizes from 0 to 63 and modes from 0 to 3 include a zero size and the unsupported mode 3.
    descriptions[kColourSurface] = {Next(random) % 64, Next(random) % 64, Next(random), Next(random) % 4};
    descriptions[kOutputSurface] = {Next(random) % 64, Next(random) % 64, Next(random), Next(random) % 2};
    const std::uint32_t owner = round % 5 == 0 ? addresses[Next(random) % 6] : kOwner;
    // The results are ignored on purpose: success and failure are both fine, but an exception that
    // escapes a hook fails the test.
    Begin(owner);
    End(owner, Next(random) % 3);
    Output(owner);
    // Scenes mostly survive from round to round, so reuse and replacement are exercised as well as
    // creation.
    if (round % 7 == 0) ReleaseNativeFullSceneLocked(state, services, owner);
  }
  SUCCEED();
}

// A scene the device cannot make is told once with the count and formats,
// and its frames' outputs say that no scene was drawn, never a library's
// lookup text, at a falling rate.
TEST_F(FullSceneTest, ARefusedBeginIsToldOnceAndItsOutputsSayThereIsNoScene) {
  options.targets.msaa = 4;
  backend.max_samples = 1;
  qel::test::LogCapture log;
  for (int frame = 0; frame < 40; ++frame) {
    EXPECT_FALSE(Begin());
    // The refused begin left no owner open, so the end has nothing to close and the output finds
    // no scene.
    EXPECT_FALSE(End());
    EXPECT_FALSE(Output());
    EXPECT_EQ(state.pending_output_owner, 0u);
  }
  const std::string text = log.Text();
  EXPECT_EQ(CountOf(text, "Native full scene begin: the surfaces scene back end cannot make 4-sample scene targets "
                          "(colour format 10, depth format 20); frames go on without a native scene"),
            1u + 6u)
      << "the first, then repeats 1, 2, 4, 8, 16 and 32\n"
      << text;
  // Forty outputs fail, and those numbered 1, 2, 4, 8, 16 and 32 are logged.
  EXPECT_EQ(CountOf(text, "Native ordinary output pending: scene owner 0x82011000 has no native scene"), 6u) << text;
  EXPECT_EQ(text.find("unordered_map"), std::string::npos) << text;
  EXPECT_EQ(text.find("sample count unavailable"), std::string::npos) << text;

  // Once the device can make the scene, it is made and output.
  backend.max_samples = 4;
  EXPECT_TRUE(Begin());
  EXPECT_TRUE(End());
  EXPECT_TRUE(Output());
  EXPECT_EQ(state.pending_output_owner, kOwner);
}

}  // namespace
}  // namespace qel::native
