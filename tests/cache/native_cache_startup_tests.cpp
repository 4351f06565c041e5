/*
 * Checks how the option text for the cache folder becomes a path, and how applying it reaches the
 * shader cache, the pipeline hook and the first-use log. Those settings are shared by the whole
 * process, so the fixture saves the two option values before each test and puts them back
 * afterwards. The tests set the options first, call ApplyNativeCacheDirectory, and then look at
 * each receiver.
 */
#include "native_graphics/cache/native_cache_startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kuv/utf8_path.h"
#include "native_graphics/cache/native_cache_directory.h"
#include "native_graphics/cache/native_first_use_log.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace qel::native {
namespace {

TEST(NativeCacheStartup, ResolvesTheOptionText) {
  const std::filesystem::path fallback = std::filesystem::path("fallback") / "native_cache";
  struct Case {
    std::string option;
    std::filesystem::path expected;
  };
  // Only the exact lower-case "off" gives an empty path, which stands for no caching. An empty
  // option takes the fallback, "Off" is an ordinary folder name, and other text is read as UTF-8.
  const std::vector<Case> cases = {
      {"off", {}},
      {"", fallback},
      {"Off", "Off"},
      {"caches/caf\xC3\xA9", kuv::PathFromUtf8("caches/caf\xC3\xA9")},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(ResolveNativeCacheDirectory(test.option, [&] { return fallback; }), test.expected) << test.option;
  }
}

class NativeCacheStartupApply : public ::testing::Test {
 protected:
  // Runs after each test, also after a failed assertion, so no folder or enabled log leaks into
  // later tests. The log and the shader folder are not saved; they go back to disabled and empty.
  ~NativeCacheStartupApply() override {
    FLAGS_qel_native_cache_dir_storage_().Set(saved_folder_);
    FLAGS_qel_native_first_use_log_storage_() = saved_first_use_;
    NativeFirstUseLog::Instance().SetEnabled(false);
    SetNativeShaderCacheDirectory({});
  }

  // Initialised when the fixture is constructed, before the test body changes the options.
  const std::string saved_folder_ = FLAGS_qel_native_cache_dir_storage_().Get();
  const bool saved_first_use_ = FLAGS_qel_native_first_use_log_storage_();
};

TEST_F(NativeCacheStartupApply, OffTurnsTheCachesOff) {
  FLAGS_qel_native_cache_dir_storage_().Set("off");
  FLAGS_qel_native_first_use_log_storage_() = true;
  // A leftover folder makes the check meaningful: the path is empty afterwards only if applying
  // "off" cleared it.
  SetNativeShaderCacheDirectory("stale");
  // The optional tells a hook that was never called from one that was called with an empty path.
  std::optional<std::filesystem::path> handed;
  qel::test::LogCapture capture;
  ApplyNativeCacheDirectory([&](std::filesystem::path folder) { handed = std::move(folder); });
  EXPECT_TRUE(NativeShaderCacheDirectory().empty());
  ASSERT_TRUE(handed.has_value());
  EXPECT_TRUE(handed->empty());
  // The log follows its own option and is enabled even though the caches are off.
  EXPECT_TRUE(NativeFirstUseLog::Instance().Enabled());
  EXPECT_TRUE(capture.Contains("Native persistent caches: off"));
}

TEST_F(NativeCacheStartupApply, NamedFolderGoesToBothCaches) {
  qel::test::TempDir root;
  // The accented letter in UTF-8 shows that the text survives the conversion to a path and back
  // into the log line.
  const std::string folder_text = kuv::PathToUtf8(root.path()) + "/caf\xC3\xA9";
  FLAGS_qel_native_cache_dir_storage_().Set(folder_text);
  FLAGS_qel_native_first_use_log_storage_() = false;
  std::optional<std::filesystem::path> handed;
  qel::test::LogCapture capture;
  ApplyNativeCacheDirectory([&](std::filesystem::path chosen) { handed = std::move(chosen); });
  EXPECT_EQ(NativeShaderCacheDirectory(), kuv::PathFromUtf8(folder_text));
  EXPECT_EQ(handed, kuv::PathFromUtf8(folder_text));
  EXPECT_FALSE(NativeFirstUseLog::Instance().Enabled());
  EXPECT_TRUE(capture.Contains("Native persistent caches: " + folder_text)) << capture.Text();
}

TEST_F(NativeCacheStartupApply, WorksWithoutAPipelineHook) {
  FLAGS_qel_native_cache_dir_storage_().Set("off");
  // With an empty hook there is nothing to call, and the shader cache must still receive its
  // setting.
  ApplyNativeCacheDirectory({});
  EXPECT_TRUE(NativeShaderCacheDirectory().empty());
}

}  // namespace
}  // namespace qel::native
