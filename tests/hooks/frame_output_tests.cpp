/*
 * Checks what happens to a native frame once it is drawn: how it is published, counted, traced and
 * captured to files. The frame tests drive OutputNativeFrameLocked, which handles an owner with a
 * pending ordinary output, an owner whose scene is still open and resolves directly into a guest
 * buffer, or both in that order. Its effects arrive through callbacks that the fixture records in
 * its own fields. The capture tests build on the same fixture and write real files to a temporary
 * folder, while the rules for which failures are logged and which frames are captured are tested
 * as plain functions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "hooks/full_scene_test_fixture.h"
#include "native_graphics/hooks/frame/native_frame_output.h"
#include "native_graphics/hooks/frame/native_output_capture.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace qel::native {
namespace {

using namespace full_scene_test;

constexpr std::uint32_t kDestination = 0x82012000;
// Only 0x8C bytes below the end of the 32-bit address space, so an owner field at that offset or
// beyond cannot be addressed.
constexpr std::uint32_t kHighOwner = 0xFFFFFF74;

// Returns the characters of the entry name as the shader code, so surfaces can be made without a
// shader compiler.
std::vector<std::uint8_t> FakeCompile(std::string_view, const char* entry, const char*) {
  return std::vector<std::uint8_t>(entry, entry + std::strlen(entry));
}

// Connects the output services to recorders held in the fixture. SetUp leaves publication on and
// describes one valid direct destination, so a test changes just the condition it is about.
class FrameOutputTest : public FullSceneTest {
 protected:
  void SetUp() override {
    FullSceneTest::SetUp();
    output.reader = [this]() -> const GuestReader& { return reader; };
    output.empty_handoff = [this] { ++empties; };
    output.publish = [this](NativeRenderSurface& surface) { published.push_back(&surface); };
    // Counts the request and then makes a surface on the device it is given, so the count shows
    // whether a later frame reused one.
    output.make_direct_surface = [this](NativeRenderBackend& device, std::uint32_t width, std::uint32_t height) {
      ++direct_surfaces_made;
      return MakeColorConvertingSurface(device, width, height, FakeCompile);
    };
    output.texture_allocations = &allocations;
    output.native_textures = &textures;
    output.capture_output = [this](std::uint64_t frame, NativeFullScene&) { captured_frames.push_back(frame); };
    output.capture_scene = [this](std::uint32_t owner) { scene_captures.push_back(owner); };
    output.clear_movie_frame = [this] { movie_frame = false; };
    // Time stands still unless a test changes now, which makes the one-second limit of the loading
    // trace exact.
    output.now_ns = [this] { return now; };
    output_options.publish_frames = true;
    // The first two values are the width and height and the sixth is the format. The error cases
    // below vary these three.
    allocations[kDestination] = {1280, 720, 1, 1, 0, kDirectFrameFormat, 0, 3, 0};
  }

  void Frame(std::uint32_t owner = kOwner) {
    OutputNativeFrameLocked(state, counters, services, output, output_options, owner);
  }
  // A scene ended through the ordinary output; `ready` is its output-valid
  // flag.
  void OrdinaryScene(bool ready) {
    // A failed ASSERT leaves only this helper, and the calling test goes on after it.
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(End());
    ASSERT_TRUE(Output());
    // Set by hand after Output, so the flag is the test's choice whatever the earlier steps left
    // in it.
    state.scenes.at(kOwner).output_surface->written = ready;
  }
  void Destination(std::uint32_t owner, std::uint32_t index, std::uint32_t address) {
    SetWord(owner + kOwnerDestinationIndexOffset, index);
    // The index is written even when it is out of range, but the address only when the index has
    // an entry in the array. Index 2 stores at offset 8 of the array, while index 4 is refused by
    // the tested code and has no entry to fill.
    if (index < kDirectFrameBuffers) SetWord(owner + kOwnerDestinationsOffset + 4 * index, address);
  }

  NativeFrameOutputServices output;
  NativeFrameOutputOptions output_options;
  NativeFrameOutputState counters;
  NativeGuestKeyMap<NativeTextureAllocation> allocations;
  NativeGuestKeyMap<NativeBridgeTexture> textures;
  // Held for comparing addresses: the tests check which surface was handed over, not what it
  // contains.
  std::vector<NativeRenderSurface*> published;
  std::vector<std::uint64_t> captured_frames;
  std::vector<std::uint32_t> scene_captures;
  int empties = 0;
  int direct_surfaces_made = 0;
  // Starts as true so that a call to clear_movie_frame can be seen.
  bool movie_frame = true;
  std::int64_t now = 0;
};

// The three results follow different conditions. The hand-off is emptied whenever publication is
// on, even for an output that is not ready. Publishing needs publication on and a ready output.
// Counting needs a ready output and native drawing, either an indexed draw or a begun view, and
// does not depend on publication.
TEST_F(FrameOutputTest, TheOrdinaryOutputIsPublishedCountedAndConsumedByTheRules) {
  struct Case {
    const char* name;
    bool publish_frames;
    bool ready;
    bool indexed_draw;
    bool view_begun;
    int empties;
    bool published;
    bool counted;
  };
  const Case cases[] = {
      {"ready, indexed drawing", true, true, true, false, 1, true, true},
      {"ready, view begun", true, true, false, true, 1, true, true},
      {"ready, no native drawing: published, not counted", true, true, false, false, 1, true, false},
      {"not ready: the hand-off is still emptied", true, false, true, true, 1, false, false},
      {"publication off", false, true, true, false, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrdinaryScene(c.ready);
    output_options.publish_frames = c.publish_frames;
    // Raised, not set: the third case runs after earlier draws have raised this counter and must
    // still not be counted, so a frame needs a draw of its own.
    if (c.indexed_draw) ++indexed_draws;
    state.view_begun = c.view_begun;
    empties = 0;
    published.clear();
    captured_frames.clear();
    movie_frame = true;
    // The counters run on through the cases, so they are compared with their value just before the
    // frame.
    const std::uint64_t counted_before = state.indexed_output_frames;
    const int restores_before = restores;
    Frame();
    EXPECT_EQ(empties, c.empties);
    ASSERT_EQ(published.size(), c.published ? 1u : 0u);
    if (c.published) {
      EXPECT_EQ(published[0], &*state.scenes.at(kOwner).output_surface);
    }
    EXPECT_EQ(state.indexed_output_frames, counted_before + (c.counted ? 1 : 0));
    EXPECT_EQ(captured_frames,
              c.counted ? std::vector<std::uint64_t>{state.indexed_output_frames} : std::vector<std::uint64_t>{});
    EXPECT_EQ(movie_frame, !c.counted) << "the movie-frame flag is cleared only for a counted frame";
    // Whatever the case decided, the pending output is used up, one restore has taken place and no
    // scene stays open.
    EXPECT_EQ(state.pending_output_owner, 0u);
    EXPECT_EQ(restores, restores_before + 1);
    EXPECT_EQ(state.open_owner, 0u);
  }
}

// An exception from the publish callback must not escape the frame. It ends up in the log, and the
// steps after it, counting and clearing the pending owner, still happen.
TEST_F(FrameOutputTest, AFailedPublicationIsLoggedAndTheFrameIsStillCounted) {
  qel::test::LogCapture log;
  output.publish = [](NativeRenderSurface&) { throw std::runtime_error("no copy today"); };
  OrdinaryScene(true);
  ++indexed_draws;
  Frame();
  EXPECT_TRUE(log.Contains("Native frame publication: no copy today")) << log.Text();
  EXPECT_EQ(state.indexed_output_frames, 1u);
  EXPECT_EQ(state.pending_output_owner, 0u);
}

// A direct frame that fails must still be finished: its scene ends once, the scene capture runs
// and no owner stays open. It must leave no texture binding and publish nothing.
TEST_F(FrameOutputTest, DirectFrameErrorsCarryTheirTextsAndTheSceneStillEnds) {
  struct Case {
    const char* name;
    std::uint32_t owner;
    std::uint32_t index;
    NativeTextureAllocation allocation;
    bool memory;
    std::string message;
  };
  // The number after this text is the format in decimal, even when a dimension is what was wrong:
  // 0x18280186 appears as 405275014.
  const std::string bad_destination = "unsupported direct frame destination format/dimensions: ";
  const Case cases[] = {
      {"buffer index 4",
       kOwner,
       4,
       {1280, 720, 1, 1, 0, kDirectFrameFormat, 0, 3, 0},
       true,
       "unsupported direct frame buffer index"},
      {"guest format word", kOwner, 1, {1280, 720, 1, 1, 0, 0x18280186, 0, 3, 0}, true, bad_destination + "405275014"},
      {"wrong width",
       kOwner,
       2,
       {1279, 720, 1, 1, 0, kDirectFrameFormat, 0, 3, 0},
       true,
       bad_destination + std::to_string(kDirectFrameFormat)},
      {"wrong height",
       kOwner,
       3,
       {1280, 360, 1, 1, 0, kDirectFrameFormat, 0, 3, 0},
       true,
       bad_destination + std::to_string(kDirectFrameFormat)},
      {"owner past the address space",
       kHighOwner,
       0,
       {1280, 720, 1, 1, 0, kDirectFrameFormat, 0, 3, 0},
       true,
       "guest shader reference overflow"},
      {"other guest memory",
       kOwner,
       0,
       {1280, 720, 1, 1, 0, kDirectFrameFormat, 0, 3, 0},
       false,
       "native bridge guest memory mismatch"},
  };
  std::uint64_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel::test::LogCapture log;
    ASSERT_TRUE(Begin());
    if (c.owner != kOwner) {
      // The scene is begun under the ordinary owner and then moved to the high one, because the
      // fields of an owner that close to the end cannot be written in guest memory. The open owner
      // has to follow, or the frame would not find its scene.
      state.scenes.insert_or_assign(c.owner, std::move(state.scenes.at(kOwner)));
      state.scenes.erase(kOwner);
      state.open_owner = c.owner;
    } else {
      Destination(kOwner, c.index, kDestination);
    }
    allocations[kDestination] = c.allocation;
    // Keeps the working reader so that it can be put back after the case that runs without one.
    const std::function<const GuestReader&()> checked = output.reader;
    if (!c.memory) output.reader = nullptr;
    scene_captures.clear();
    const std::uint64_t ends = state.end_count;
    Frame(c.owner);
    output.reader = checked;
    // The failure count runs on through the six cases. It stays below nine, where each failure is
    // logged, so a line can be expected every time.
    ++failures;
    EXPECT_TRUE(
        log.Contains("Native direct frame resolve: " + c.message + " (failures=" + std::to_string(failures) + ")"))
        << log.Text();
    EXPECT_EQ(counters.direct_failures, failures);
    EXPECT_EQ(state.open_owner, 0u);
    EXPECT_EQ(scene_captures, std::vector<std::uint32_t>{c.owner});
    EXPECT_EQ(state.end_count, ends + 1);
    EXPECT_TRUE(textures.empty()) << "no binding for a failed frame";
    EXPECT_TRUE(published.empty()) << "a failed frame publishes nothing";
    if (c.owner != kOwner) state.scenes.erase(c.owner);
  }
}

// The address is one for which the allocation map has no entry. The frame must fail before a
// surface is made for it.
TEST_F(FrameOutputTest, AnUndescribedDestinationFailsTheUnit) {
  qel::test::LogCapture log;
  ASSERT_TRUE(Begin());
  Destination(kOwner, 0, kDestination + 0x100);
  Frame();
  EXPECT_TRUE(log.Contains("Native direct frame resolve: ")) << log.Text();
  EXPECT_EQ(counters.direct_failures, 1u);
  EXPECT_EQ(direct_surfaces_made, 0);
}

// The surface is kept in the scene under its destination address. The second frame must find it
// there, so one surface is made but published twice, and the texture bound at the destination is
// that surface's result.
TEST_F(FrameOutputTest, ADirectFrameBindsItsDestinationAndReusesTheSurface) {
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(Begin());
    Destination(kOwner, 2, kDestination);
    Frame();
  }
  EXPECT_EQ(counters.direct_failures, 0u);
  EXPECT_EQ(direct_surfaces_made, 1) << "one surface per destination buffer";
  NativeFullScene& scene = state.scenes.at(kOwner);
  ASSERT_EQ(scene.direct_frame_targets.size(), 1u);
  NativeRenderSurface& surface = scene.direct_frame_targets.at(kDestination);
  EXPECT_TRUE(surface.written);
  ASSERT_TRUE(textures.contains(kDestination));
  EXPECT_EQ(textures.at(kDestination).texture, surface.result.texture);
  EXPECT_TRUE(textures.at(kDestination).valid);
  EXPECT_EQ(published, (std::vector<NativeRenderSurface*>{&surface, &surface}));
  EXPECT_EQ(empties, 2);
  EXPECT_EQ(scene_captures.size(), 2u);
  EXPECT_EQ(state.open_owner, 0u);
}

TEST_F(FrameOutputTest, AnOwnerThatIsBothGoesThroughTheOutputThenTheDirectFrame) {
  OrdinaryScene(true);
  ASSERT_TRUE(Begin());
  ASSERT_TRUE(Output());
  state.scenes.at(kOwner).output_surface->written = true;
  // Set by hand to make the owner that already has a pending output the open one as well. The
  // frame must then take both paths, with the ordinary output published first.
  state.open_owner = kOwner;
  Destination(kOwner, 0, kDestination);
  Frame();
  EXPECT_EQ(state.pending_output_owner, 0u);
  EXPECT_EQ(state.open_owner, 0u);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0], &*state.scenes.at(kOwner).output_surface);
  EXPECT_EQ(published[1], &state.scenes.at(kOwner).direct_frame_targets.at(kDestination));
}

TEST_F(FrameOutputTest, AnOwnerOfNeitherKindChangesNothing) {
  OrdinaryScene(true);
  Frame(kSecondOwner);
  // 0 is also what open_owner holds when no scene is open, so this owner must not be mistaken for
  // an open scene.
  Frame(0);
  EXPECT_EQ(state.pending_output_owner, kOwner);
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(empties, 0);
  EXPECT_TRUE(scene_captures.empty());
}

// The first eight failures are logged, then just 16, 32 and 64, so a fault that repeats on each
// frame does not flood the log while the count stays visible.
TEST(FrameOutputFailureLog, BelowNineThenAtPowersOfTwo) {
  std::vector<std::uint64_t> logged;
  for (std::uint64_t failure = 1; failure <= 70; ++failure) {
    if (DirectFrameFailureLogged(failure)) logged.push_back(failure);
  }
  EXPECT_EQ(logged, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 16, 32, 64}));
}

// A frame falls into one of four categories, and their counts add up to the total: 1 + 1 + 1 + 20
// = 23. The trace line has its own limit, eight lines and then one per second.
TEST_F(FrameOutputTest, TheLoadingTraceCountsCategoriesAndLogsEightLinesThenOnePerSecond) {
  qel::test::LogCapture log;
  output_options.loading_trace = true;
  OrdinaryScene(true);
  Frame();  // eligible
  OrdinaryScene(false);
  Frame();  // invalid output
  ASSERT_TRUE(Begin());
  Destination(kOwner, 0, kDestination);
  Frame();                                           // direct scene
  // Brings the total to 23 while the clock stands still, so the frames after the eighth must be
  // silent.
  for (int i = 0; i < 20; ++i) Frame(kSecondOwner);  // no scope
  EXPECT_EQ(counters.eligible, 1u);
  EXPECT_EQ(counters.invalid_output, 1u);
  EXPECT_EQ(counters.direct_scene, 1u);
  EXPECT_EQ(counters.no_scope, 20u);
  EXPECT_EQ(counters.loading_frames, 23u);
  EXPECT_EQ(CountOf(log.Text(), "Native loading frame: "), 8u) << log.Text();
  EXPECT_TRUE(
      log.Contains("Native loading frame: frames=1, owner=0x82011000, scene=0x0, output=0x82011000, "
                   "output_valid=true, handoff=true, eligible=1, invalid_output=0, direct_scene=0, "
                   "no_scope=0, xui_total=0, font_total=0, movie_total=0 (cumulative eligibility"))
      << log.Text();
  // One nanosecond short of a second after the last line, so still silent. At exactly
  // 1,000,000,000 one line is due, and the frame right after it is silent again, which gives nine.
  now = 999'999'999;
  Frame(kSecondOwner);
  EXPECT_EQ(CountOf(log.Text(), "Native loading frame: "), 8u);
  now = 1'000'000'000;
  Frame(kSecondOwner);
  Frame(kSecondOwner);
  EXPECT_EQ(CountOf(log.Text(), "Native loading frame: "), 9u);
}

// Without a start frame the fixed milestones are selected together with the multiples of the
// interval: 25 joins 1, 2, 3 and 30. With a start frame the milestones drop out, so start 100 and
// interval 50 give 100, 150, 200 but not 120, and without an interval nothing is selected. A limit
// above 128 is cut to 128, and zero or less selects nothing.
TEST(OutputCaptureSelection, FramesFollowTheMilestonesTheIntervalAndTheLimit) {
  struct Case {
    const char* name;
    const char* prefix;
    std::int32_t limit;
    std::int32_t interval;
    std::int32_t start_frame;
    std::vector<std::uint64_t> first;  // the first selected frames up to frame 2000
    std::size_t total;
  };
  const Case cases[] = {
      {"defaults", "cap", 32, 0, 0, {1, 2, 3, 30, 60, 120, 600, 1800}, 8},
      {"interval 25", "cap", 32, 25, 0, {1, 2, 3, 25, 30, 50, 60, 75, 100, 120}, 32},
      {"start 100, interval 50", "cap", 32, 50, 100, {100, 150, 200}, 32},
      {"start 100 without an interval", "cap", 32, 0, 100, {}, 0},
      {"limit 0", "cap", 0, 25, 0, {}, 0},
      {"negative limit", "cap", -5, 25, 0, {}, 0},
      {"limit 500 is 128", "cap", 500, 1, 0, {1, 2, 3, 4}, 128},
      {"no prefix", "", 32, 1, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeOutputCaptureOptions options;
    options.prefix = c.prefix;
    options.limit = c.limit;
    options.interval = c.interval;
    options.start_frame = c.start_frame;
    std::uint32_t taken = 0;
    std::vector<std::uint64_t> selected;
    for (std::uint64_t frame = 1; frame <= 2000; ++frame) {
      if (!OutputCaptureSelected(options, taken, frame)) continue;
      // The loop keeps the count of captures, and passing it back in is what makes the selection
      // stop at the limit.
      ++taken;
      selected.push_back(frame);
    }
    EXPECT_EQ(selected.size(), c.total);
    // Cuts the selection to the length of the expected start. Taking the smaller size keeps resize
    // from padding a short selection with zeros, which would hide that frames are absent.
    selected.resize(std::min(selected.size(), c.first.size()));
    EXPECT_EQ(selected, c.first);
  }
}

// Replaces the reads from the device with fixed bytes, three for the output and four for a render
// target, so the size of a file tells which of them was written to it.
class OutputCaptureTest : public FrameOutputTest {
 protected:
  void SetUp() override {
    FrameOutputTest::SetUp();
    capture_options.prefix = (folder.path() / "run").string();
    capture.capture_output = [](NativeFullScene&) { return std::vector<std::uint8_t>{1, 2, 3}; };
    capture.read_target = [](const NativeBackendRenderTarget&, std::uint32_t) {
      return std::vector<std::uint8_t>{4, 5, 6, 7};
    };
    capture.read_pixel = [this](const NativeBackendTexture&, std::uint32_t, std::uint32_t x, std::uint32_t y) {
      // Notes the position that was asked for, since the returned colour is the same everywhere.
      probes.emplace_back(x, y);
      return std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f};
    };
    capture.render_targets = &targets;
    // Creates the scene under kOwner that Capture looks up.
    ASSERT_TRUE(Begin());
  }
  // The count is kept in the fixture, so several captures in one test share one limit.
  void Capture(std::uint64_t frame) {
    CaptureNativeOutputLocked(taken, capture_options, capture, frame, state.scenes.at(kOwner));
  }
  void AddTarget(std::uint32_t address, std::uint32_t width, std::uint32_t height) {
    NativeRenderTargetEntry entry{address, 0, NativeRenderSurface(backend, width, height, 28, 1)};
    // Marks the target as having content without drawing to it.
    entry.native.written = true;
    targets.insert_or_assign(address, std::move(entry));
  }
  // Follows the naming of the capture: frame 30 of the output is run.output.30.bmp.
  std::filesystem::path PathOf(const char* kind, std::uint64_t frame) const {
    return folder.path() / ("run." + std::string(kind) + "." + std::to_string(frame) + ".bmp");
  }

  qel::test::TempDir folder;
  NativeOutputCaptureOptions capture_options;
  NativeOutputCaptureServices capture;
  NativeGuestKeyMap<NativeRenderTargetEntry> targets;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> probes;
  std::uint32_t taken = 0;
};

TEST_F(OutputCaptureTest, TheOutputIsWrittenUnderItsFrameNumberWithTheSceneColourAndPostPixels) {
  qel::test::LogCapture log;
  capture_options.scene_colour = true;
  AddTarget(0x82030000, 40, 22);
  AddTarget(0x82030100, 41, 1);
  Capture(30);
  // Frame 30 is a milestone and 31 is not. With no interval set, the second call must write
  // nothing and leave the count at 1.
  Capture(31);
  EXPECT_EQ(taken, 1u);
  EXPECT_EQ(std::filesystem::file_size(PathOf("output", 30)), 3u);
  EXPECT_EQ(std::filesystem::file_size(PathOf("scene-color", 30)), 4u);
  EXPECT_FALSE(std::filesystem::exists(PathOf("output", 31)));
  EXPECT_TRUE(log.Contains("Native bloom output capture: " + PathOf("output", 30).string() +
                           ", draws=0, frame_complete=false (UI and scene coverage incomplete)"))
      << log.Text();
  EXPECT_TRUE(log.Contains("Native paired scene color capture: " + PathOf("scene-color", 30).string() +
                           ", output=" + PathOf("output", 30).string()))
      << log.Text();
  // The centre of the 40 by 22 target is (20, 11). The 41 by 1 target must not be probed.
  EXPECT_EQ(probes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{20, 11}}));
  EXPECT_TRUE(log.Contains("Native post pixel: texture=0x82030000, 40x22, center=0.25,0.5,0.75,1")) << log.Text();
}

TEST_F(OutputCaptureTest, AFileMadeAfterTheChoiceIsKeptAndTheAttemptCounts) {
  // Someone makes the file while the output is read back: the capture must
  // not truncate it.
  qel::test::LogCapture log;
  const std::filesystem::path path = PathOf("output", 1);
  // The file appears during the read-back, after the path has been chosen, so a check made earlier
  // cannot notice it. The six bytes of "theirs" must survive in place of the three captured ones.
  capture.capture_output = [&path](NativeFullScene&) {
    std::ofstream(path) << "theirs";
    return std::vector<std::uint8_t>{1, 2, 3};
  };
  Capture(1);
  EXPECT_TRUE(log.Contains("Native output capture: native output capture already exists")) << log.Text();
  EXPECT_EQ(std::filesystem::file_size(path), 6u);
  // A failed attempt still uses up one of the allowed captures.
  EXPECT_EQ(taken, 1u);
  EXPECT_FALSE(log.Contains("Native bloom output capture"));
}

// The steps run in a fixed order: output file, scene colour, post pixels. A failure in the second
// leaves the first written and logged and skips the third.
TEST_F(OutputCaptureTest, AnExistingSceneColourFileOrAnUnreadySceneEndsTheCaptureAfterTheOutput) {
  struct Case {
    const char* name;
    bool scene_ready;
    bool colour_file_exists;
    std::string message;
  };
  const Case cases[] = {
      {"scene not ready", false, false, "paired scene-color capture has no valid scene surface"},
      {"scene colour file exists", true, true, "paired scene-color capture already exists"},
  };
  capture_options.scene_colour = true;
  // Frames 101 and 102 are not milestones, so an interval of 1 is needed for them to be selected.
  capture_options.interval = 1;
  AddTarget(0x82030000, 8, 8);
  std::uint64_t frame = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel::test::LogCapture log;
    probes.clear();
    ++frame;
    // Set for both cases, so the second fails because of the existing file alone and not because
    // of the flag left by the first.
    state.scenes.at(kOwner).render_surface.written = c.scene_ready;
    if (c.colour_file_exists) std::ofstream(PathOf("scene-color", frame)) << "theirs";
    Capture(frame);
    EXPECT_TRUE(std::filesystem::exists(PathOf("output", frame)));
    EXPECT_TRUE(log.Contains("Native bloom output capture: ")) << log.Text();
    EXPECT_TRUE(log.Contains("Native output capture: " + c.message)) << log.Text();
    EXPECT_TRUE(probes.empty()) << "the post pixels of a failed capture are skipped";
  }
}

}  // namespace
}  // namespace qel::native
