/*
 * Checks how the cache folder is chosen, probed for writing and remembered. The choice is tested
 * through a set of callbacks, so its cases run on invented paths and need nothing on disk, while
 * the write test and the system probes use the real file system. The shader cache folder is a
 * setting that outlives a test, so its test saves and restores it.
 */
#include "native_graphics/cache/native_cache_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace qel::native {
namespace {

using PathText = std::filesystem::path::string_type;

const std::filesystem::path kExecutable = std::filesystem::path("game") / "bin" / "qelvane.exe";
const std::filesystem::path kBesideExecutable = std::filesystem::path("game") / "bin" / "native_cache";
const std::filesystem::path kWorkingFolder = std::filesystem::path("work");
// Kept as a native string and not as a path, because that is the type the probe hands over.
const PathText kLocalAppData = std::filesystem::path("users").native();
const std::filesystem::path kPerUser = std::filesystem::path("users") / "qelvane" / "native_cache";

PathText TextOfLength(std::size_t length) { return PathText(length, 'L'); }

TEST(NativeCacheDirectory, ChoiceFollowsTheProbes) {
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> executable;
    std::optional<PathText> local_app_data;
    std::set<std::filesystem::path> writable;
    std::filesystem::path expected;
  };
  const PathText longest = TextOfLength(259);
  // The folder beside the executable comes first, then the per-user one; if neither can be
  // written, the answer is again the one beside the executable. The rows with an empty and a
  // 260-character setting mark the resulting folder as writable, so the value itself has to be
  // refused. 259 characters are still accepted.
  const std::vector<Case> cases = {
      {"no executable path",
       std::nullopt,
       kLocalAppData,
       {kBesideExecutable, kPerUser},
       kWorkingFolder / "native_cache"},
      {"beside the executable", kExecutable, kLocalAppData, {kBesideExecutable, kPerUser}, kBesideExecutable},
      {"local application data", kExecutable, kLocalAppData, {kPerUser}, kPerUser},
      {"nothing writable", kExecutable, kLocalAppData, {}, kBesideExecutable},
      {"no local application data", kExecutable, std::nullopt, {kPerUser}, kBesideExecutable},
      {"empty local application data",
       kExecutable,
       PathText(),
       {std::filesystem::path("qelvane") / "native_cache"},
       kBesideExecutable},
      {"259 characters",
       kExecutable,
       longest,
       {std::filesystem::path(longest) / "qelvane" / "native_cache"},
       std::filesystem::path(longest) / "qelvane" / "native_cache"},
      {"260 characters",
       kExecutable,
       TextOfLength(260),
       {std::filesystem::path(TextOfLength(260)) / "qelvane" / "native_cache"},
       kBesideExecutable},
  };
  for (const Case& test : cases) {
    std::vector<std::filesystem::path> probed;
    // The callbacks refer to `test` and `probed`, so the probes must not outlive this round of the
    // loop.
    const NativeCacheDirectoryProbes probes{
        .executable_path = [&] { return test.executable; },
        .local_app_data = [&] { return test.local_app_data; },
        .is_writable =
            [&](const std::filesystem::path& folder) {
              probed.push_back(folder);
              return test.writable.contains(folder);
            },
        .current_directory = [] { return kWorkingFolder; },
    };
    EXPECT_EQ(ChooseNativeCacheDirectory(probes), test.expected) << test.name;
    // Without an executable path nothing is probed.
    if (!test.executable) {
      EXPECT_TRUE(probed.empty()) << test.name;
    }
  }
}

TEST(NativeCacheDirectory, WriteProbe) {
  qel::test::TempDir root;
  const auto nested = root.path() / "one" / "two";
  // Probing creates missing parents as well, and anything it writes must be gone afterwards, since
  // the folder has to be empty.
  EXPECT_TRUE(IsWritableDirectory(nested));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(std::filesystem::is_empty(nested));

  // A regular file stands where a parent folder would be, so nothing can be created below it. The
  // probe must report false and not throw.
  const auto blocker = root.Write("file", "x");
  EXPECT_FALSE(IsWritableDirectory(blocker / "below"));
}

TEST(NativeCacheDirectory, SystemProbesFindThisExecutable) {
  const NativeCacheDirectoryProbes probes = SystemNativeCacheDirectoryProbes();
  const std::optional<std::filesystem::path> executable = probes.executable_path();
  ASSERT_TRUE(executable.has_value());
  // The stem leaves out an extension such as .exe. The name is that of the test program, so
  // renaming the program means changing it here.
  EXPECT_EQ(executable->stem(), "qel_cache_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*executable));
}

TEST(NativeCacheDirectory, ShaderCacheSettingHoldsACopy) {
  const std::filesystem::path before = NativeShaderCacheDirectory();
  SetNativeShaderCacheDirectory(std::filesystem::path("caches") / "here");
  std::filesystem::path copy = NativeShaderCacheDirectory();
  EXPECT_EQ(copy, std::filesystem::path("caches") / "here");
  // Changes the local object; the stored folder must not follow.
  copy += "-changed";
  EXPECT_EQ(NativeShaderCacheDirectory(), std::filesystem::path("caches") / "here");
  // An empty path is stored as such and not replaced by a default.
  SetNativeShaderCacheDirectory({});
  EXPECT_TRUE(NativeShaderCacheDirectory().empty());
  SetNativeShaderCacheDirectory(before);
}

}  // namespace
}  // namespace qel::native
