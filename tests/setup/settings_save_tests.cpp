/*
 * Tests what becomes of user settings when the file cannot be written: a failed save keeps its
 * changes in memory, and the save at exit either writes them or logs that they are lost. Changes
 * reach a save in three ways, applied at once, staged, or as the mute value handed to
 * SaveUserSettings. All of this is state of the whole process, so the fixture clears it before and
 * after each test.
 */
#include "settings/settings_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "kuv/cvar.h"
#include "kuv/runtime_options.h"
#include "settings/pending_settings.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Gives nullopt for a file that cannot be opened, so that a missing file is not taken for an empty
// one.
std::optional<std::string> ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class SettingsSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered in this program: the changes are options of the registry.
    static_cast<void>(FLAGS_audio_mute_storage_());
    static_cast<void>(FLAGS_window_width_storage_());
    Forget();
  }
  void TearDown() override { Forget(); }
  // Drops staged changes, the record of applied ones and what a failed save kept, then resets the
  // three options used here. Leaving one out would let a case pass on values from the case before.
  static void Forget() {
    DiscardPendingSettings();
    ForgetSettingsAppliedByUserForTest();
    ResetUserSettingsSaveForTest();
    kuv::cvar::ResetToDefault("audio_mute");
    kuv::cvar::ResetToDefault("window_width");
    kuv::cvar::ResetToDefault("window_height");
  }

  test::TempDir folder;
  // Initialized from folder, so it has to stay declared after it.
  fs::path config = folder.path() / "qelvane.toml";
};

// A save the file refused keeps its changes; the exit writes them once the
// file takes them, or says they are lost.
TEST_F(SettingsSaveTest, AFailedSavesChangesAreWrittenAtExitOrNamed) {
  struct Block {
    const char* what;
    std::function<void(const fs::path&)> block;
    std::function<void(const fs::path&)> free;
  };
  const Block blocks[] = {
      {"a folder in the file's place", [](const fs::path& p) { fs::create_directories(p / "inside"); },
       [](const fs::path& p) { fs::remove_all(p); }},
      {"a read-only file",
       [](const fs::path& p) {
         // The file gets a line of its own before it is locked, so the test can see whether a
         // later save keeps the user's text.
         std::ofstream(p, std::ios::binary) << "# mine\n";
         fs::permissions(p, fs::perms::owner_write, fs::perm_options::remove);
       },
       [](const fs::path& p) { fs::permissions(p, fs::perms::owner_write, fs::perm_options::add); }},
  };
  for (const Block& b : blocks) {
    for (const bool freed : {true, false}) {
      SCOPED_TRACE(std::string(b.what) + (freed ? ", freed before exit" : ", still held at exit"));
      Forget();
      // Clears what the previous round saved or left, since the block must start from an empty
      // place.
      fs::remove_all(config);
      b.block(config);
      ASSERT_TRUE(ApplySettingNow("window_width", "1600"));
      StageSetting("window_height", "900");
      const test::LogCapture log;
      EXPECT_FALSE(SaveUserSettings(config, true));
      EXPECT_TRUE(UserSettingsUnsavedForTest());
      // The screen opens again and closes without a change: the mute the
      // failed save carried is still the user's change.
      NoteUserMuteAtOpen(true);
      EXPECT_FALSE(SaveUserSettings(config, true));
      // Empties the staged and applied records, so the values written at exit can come from
      // nowhere but what the failed saves kept.
      DiscardPendingSettings();
      ForgetSettingsAppliedByUserForTest();
      if (freed) b.free(config);
      SaveUnsavedSettingsAtExit();
      // False in both outcomes: once the exit has reported the changes as lost, they no longer
      // count as waiting.
      EXPECT_FALSE(UserSettingsUnsavedForTest());
      if (freed) {
        // The unlocked file still begins with the user's own line. The folder was removed
        // altogether, so there the save makes a new file with the standard header.
        const std::string expected = (std::string(b.what) == "a read-only file" ? "# mine\n" : "# QELVANE settings\n");
        const std::optional<std::string> text = ReadText(config);
        ASSERT_TRUE(text) << log.Text();
        for (const char* line : {"window_width = 1600\n", "window_height = 900\n", "audio_mute = true\n"}) {
          EXPECT_NE(text->find(line), std::string::npos) << line << " missing from:\n" << *text;
        }
        EXPECT_TRUE(text->starts_with(expected)) << *text;
        EXPECT_TRUE(
            log.Contains("the settings that could not be saved earlier are saved to " + config.string() + " at exit"))
            << log.Text();
      } else {
        EXPECT_TRUE(log.Contains("QELVANE: the changed settings could not be saved to " + config.string() +
                                 " before exit; they are lost"))
            << log.Text();
        // Freed after the checks, so that the next round and the temp folder's clean-up can remove
        // it.
        b.free(config);
      }
    }
  }
}

TEST_F(SettingsSaveTest, WithNothingWaitingTheExitWritesNothing) {
  ASSERT_TRUE(ApplySettingNow("window_width", "1600"));
  ASSERT_TRUE(SaveUserSettings(config, std::nullopt));
  // With the saved file removed, a needless write at exit would show as the file coming back.
  fs::remove(config);
  const test::LogCapture log;
  SaveUnsavedSettingsAtExit();
  EXPECT_FALSE(fs::exists(config));
  EXPECT_FALSE(log.Contains("at exit")) << log.Text();
  EXPECT_FALSE(log.Contains("before exit")) << log.Text();
}

}  // namespace
}  // namespace qel
