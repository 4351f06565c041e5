/*
 * Pins down what start-up derives from its settings, which folders it accepts as a game, and the
 * exact wording of its error messages. The display tests set flags by name, call the function
 * under test and read the flags back as text. The folder tests build small trees in a temporary
 * directory and check the verdict on each. Flags are shared by the whole process, so the fixture
 * resets them after each test; the message tests touch none and do without it.
 */
#include <gtest/gtest.h>

#include <string>

#include "app_options.h"
#include "kuv/cvar.h"
#include "kuv/runtime_options.h"
#include "setup/extraction_staging.h"
#include "startup_defaults.h"
#include "startup_messages.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace qel {
namespace {

class StartupDefaults : public ::testing::Test {
 protected:
  void SetUp() override { kuv::LinkRuntimeOptions(); }
  // Flags outlive a test, so those set here and those the code under test writes both go back to
  // their defaults. A test that touches a further flag must add it to this list, or its value
  // leaks into the next test.
  void TearDown() override {
    for (const char* name : {"qel_aspect", "qel_display_mode", "window_width", "window_height", "video_mode_width",
                             "video_mode_height", "present_letterbox", "fullscreen"}) {
      kuv::cvar::ResetToDefault(name);
    }
  }
};

// The mode takes the window's height, and its width is that height times 16 / 9, so the window's
// own width does not carry over: 3440x1440 gives 2560x1440. A row expecting 1280x720 shows the
// default mode left in place.
TEST_F(StartupDefaults, VideoModeFollowsTheWindowAndAspect) {
  struct Case {
    const char* aspect;
    const char* width;
    const char* height;
    const char* mode_width;
    const char* mode_height;
    // False just for the stretch rows, including the one whose mode does not fit, so this flag is
    // settled even when the mode is left alone.
    const char* letterbox;
  };
  const Case cases[] = {
      {"native", "1920", "1080", "1280", "720", "true"},     // exactly 16:9 leaves the mode alone
      {"native", "1920", "1200", "2133", "1200", "true"},    // 1200 * 16 / 9, truncated
      {"native", "1000", "600", "1280", "720", "true"},      // below 720 lines
      {"stretch", "1920", "1080", "1920", "1080", "false"},  // stretch always writes
      {"letterbox", "2560", "1440", "2560", "1440", "true"},
      {"native", "0", "0", "1280", "720", "true"},  // no window size given
      {"ultrawide", "3440", "1440", "2560", "1440", "true"},
      // 2147483647 * 16 / 9 is past what a mode holds.
      {"native", "2147483647", "2147483647", "1280", "720", "true"},
      {"stretch", "1", "2147483647", "1280", "720", "false"},
      {"native", "2147483647", "0", "1280", "720", "true"},
      {"native", "2147483647", "1207959551", "2147483646", "1207959551", "true"},  // the largest that fits
      {"native", "2147483647", "1207959552", "1280", "720", "true"},
  };
  for (const Case& c : cases) {
    // Drops what the row before wrote. Without this, the 1000x600 row would read back 2133x1200
    // from its predecessor instead of the untouched default.
    TearDown();
    kuv::cvar::SetFlagByName("qel_aspect", c.aspect);
    kuv::cvar::SetFlagByName("window_width", c.width);
    kuv::cvar::SetFlagByName("window_height", c.height);
    ApplyDisplayDefaults();
    EXPECT_EQ(kuv::cvar::GetFlagByName("video_mode_width"), c.mode_width) << c.aspect << " " << c.width;
    EXPECT_EQ(kuv::cvar::GetFlagByName("video_mode_height"), c.mode_height) << c.aspect << " " << c.width;
    EXPECT_EQ(kuv::cvar::GetFlagByName("present_letterbox"), c.letterbox) << c.aspect;
  }
}

// 2147483647 * 16 / 9 is 3817748705 once truncated, the width the message quotes.
TEST_F(StartupDefaults, AWindowTooTallForAVideoModeIsNamedAsTheWindowSize) {
  const test::LogCapture log;
  kuv::cvar::SetFlagByName("window_width", "2147483647");
  kuv::cvar::SetFlagByName("window_height", "2147483647");
  ApplyDisplayDefaults();
  EXPECT_TRUE(
      log.Contains("QELVANE: window_width x window_height 2147483647x2147483647 has no 16:9 video mode (it "
                   "would be 3817748705 wide, past the largest, 2147483647); the video mode is 1280x720"))
      << log.Text();
  // The window size is what was set here, so the message must not point at the flag derived from
  // it.
  EXPECT_FALSE(log.Contains("video_mode_width")) << log.Text();
}

// The first call runs with qel_display_mode at its default, which must win over an explicit
// fullscreen=true. The second shows that the display mode can also turn the flag back on.
TEST_F(StartupDefaults, FullscreenFollowsTheDisplayMode) {
  kuv::cvar::SetFlagByName("fullscreen", "true");
  FullscreenFromDisplayMode();
  EXPECT_EQ(kuv::cvar::GetFlagByName("fullscreen"), "false");
  kuv::cvar::SetFlagByName("qel_display_mode", "borderless");
  FullscreenFromDisplayMode();
  EXPECT_EQ(kuv::cvar::GetFlagByName("fullscreen"), "true");
}

TEST_F(StartupDefaults, GameFolderNeedsARegularDefaultXex) {
  test::TempDir dir;
  EXPECT_FALSE(IsGameFolder(dir.path()));
  // Here default.xex is itself a folder, so a check for mere existence would wrongly accept its
  // parent.
  std::filesystem::create_directories(dir.path() / "folder_named" / "default.xex");
  EXPECT_FALSE(IsGameFolder(dir.path() / "folder_named"));
  // Write takes a path relative to the temporary directory, so this also expects DefaultGameFolder
  // to name "game" under the root it is given.
  dir.Write("game/default.xex", "XEX2");
  EXPECT_TRUE(IsGameFolder(DefaultGameFolder(dir.path())));
  EXPECT_FALSE(IsGameFolder(dir.path() / "missing"));
  // What an extraction leaves while it runs, or when it is cut short.
  const std::filesystem::path game = DefaultGameFolder(dir.path());
  // Both folders hold a regular default.xex, so the file check alone would accept them; the
  // refusal must rest on something else. Writing through filename() relies on both sitting
  // directly in the temporary directory, beside the game folder.
  for (const std::filesystem::path& partial : {ExtractionStagingFolder(game), ExtractionReplacedFolder(game)}) {
    std::filesystem::create_directories(partial);
    dir.Write((partial.filename() / "default.xex").string(), "XEX2");
    EXPECT_FALSE(IsGameFolder(partial)) << partial;
  }
}

TEST_F(StartupDefaults, AFolderThatIsNoGameFolderSaysWhy) {
  test::TempDir dir;
  dir.Write("file", "x");
  dir.Write("other/readme.txt", "x");
  dir.Write("game/default.xex", "XEX2");
  std::filesystem::create_directories(dir.path() / "empty");
  std::filesystem::create_directories(dir.path() / "xex_folder" / "default.xex");
  const std::filesystem::path staging = ExtractionStagingFolder(dir.path() / "game");
  // Staging gets the same regular file as the game folder, so the unfinished extraction has to be
  // noticed before the file counts as proof.
  dir.Write((staging.filename() / "default.xex").string(), "XEX2");
  struct Case {
    std::filesystem::path folder;
    const char* why;
  };
  const Case cases[] = {
      {dir.path() / "missing", "it does not exist"},
      {dir.path() / "file", "it is a file, not a folder"},
      {dir.path() / "empty", "it is empty"},
      {dir.path() / "other", "it holds no default.xex"},
      {dir.path() / "xex_folder", "its default.xex is a folder, not a file"},
      {staging, "it holds an extraction that did not finish"},
      {dir.path() / "game", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WhyNotGameFolder(c.folder), c.why) << c.folder;
    // An empty reason means the folder is accepted. Checking both functions on every row keeps
    // them from disagreeing about the same folder.
    EXPECT_EQ(IsGameFolder(c.folder), *c.why == '\0') << c.folder;
  }
}

TEST(StartupMessages, AnUnknownSceneBackendIsRefusedByNameWithTheKnownOnes) {
  for (const std::string_view known : kKnownSceneBackends) EXPECT_EQ(UnknownSceneBackendMessage(known), std::nullopt);
  // Near misses: an empty name, other letter case, a suffix that only d3d12 has, and a trailing
  // space. Names must match exactly, with no trimming or case folding.
  for (const std::string_view unknown : {"bogus", "", "D3D12", "d3d11-warp", "d3d12 "}) {
    EXPECT_EQ(UnknownSceneBackendMessage(unknown),
              "The scene back end '" + std::string(unknown) +
                  "' given by qel_native_scene_backend is not known.\n\nThe known ones are d3d12, d3d12-warp, d3d11; "
                  "start with --qel_native_scene_backend=d3d12 or remove the setting.")
        << unknown;
  }
}

TEST(StartupMessages, TextsAreExact) {
  // The comparisons below append kGpuHint itself, so they would still pass if its text changed.
  // The length and the opening words are what catch such an edit.
  EXPECT_EQ(kGpuHint.size(), 218u);
  EXPECT_TRUE(kGpuHint.starts_with("\n\nThis port needs a GPU"));
  // With no cause the sentence ends in a full stop; with one it ends in a colon, and the cause
  // follows after a blank line. The hint comes last in both.
  EXPECT_EQ(PresentationFailedMessage(std::nullopt),
            "The game window or the renderer could not be created." + std::string(kGpuHint));
  EXPECT_EQ(PresentationFailedMessage("native host and preview modes are mutually exclusive"),
            "The game window or the renderer could not be created:\n\nnative host and preview modes are mutually "
            "exclusive" +
                std::string(kGpuHint));
  EXPECT_EQ(RuntimeFailedMessage("C:/Games/qelvane"),
            "The game could not be started from:\nC:/Games/qelvane\n\nThe log says why. If the folder is wrong, start "
            "the game with --qel_game_path=<folder>, naming the extracted game folder (the one holding default.xex).");
  EXPECT_EQ(RuntimeExceptionMessage("status: Permission denied"),
            "The game could not be started:\n\nstatus: Permission denied");
  EXPECT_EQ(RendererStoppedMessage("device removed"), "The renderer stopped because of an error:\n\ndevice removed" +
                                                          std::string(kGpuHint) + "\n\nThe game will now close.");
}

// A window that cannot be made is no GPU problem; a back end that cannot
// make its device names its own API.
TEST(StartupMessages, TheHintFollowsTheCause) {
  const std::string window = WindowFailedMessage("Couldn't create window (the window system gave no reason)");
  EXPECT_EQ(window,
            "The game window or the renderer could not be created:\n\nThe window could not be created: Couldn't "
            "create window (the window system gave no reason)." +
                std::string(kDisplayHint));
  // The comparison above uses kDisplayHint itself, so this search is what proves that the hint
  // does not mention a GPU either.
  EXPECT_EQ(window.find("GPU"), std::string::npos);
  EXPECT_EQ(window.find("Success"), std::string::npos);
  EXPECT_TRUE(kDisplayHint.starts_with("\n\n"));
  // Both d3d12 variants share the general hint; d3d11 has its own, which must not send the reader
  // to Direct3D 12.
  EXPECT_EQ(GpuHintFor("d3d12"), kGpuHint);
  EXPECT_EQ(GpuHintFor("d3d12-warp"), kGpuHint);
  EXPECT_EQ(GpuHintFor("d3d11"), kD3D11GpuHint);
  EXPECT_NE(kD3D11GpuHint.find("Direct3D 11"), std::string_view::npos);
  EXPECT_EQ(kD3D11GpuHint.find("Direct3D 12"), std::string_view::npos);
  // The second argument replaces the hint that calls with one argument get, which is kGpuHint.
  EXPECT_EQ(
      PresentationFailedMessage("D3D11CreateDevice failed", kD3D11GpuHint),
      "The game window or the renderer could not be created:\n\nD3D11CreateDevice failed" + std::string(kD3D11GpuHint));
}

}  // namespace
}  // namespace qel
