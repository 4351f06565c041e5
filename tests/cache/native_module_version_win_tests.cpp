/*
 * Checks the version text of loaded Windows modules, which is the file version, a bar and the file
 * size.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "native_graphics/cache/native_module_version.h"

namespace qel::native {
namespace {

TEST(NativeModuleVersion, LoadedSystemModuleHasVersionAndSize) {
  const std::string text = ModuleVersionText(L"kernel32.dll");
  // Four dotted numbers, then a size that cannot be zero or start with a zero.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d+\.\d+\.\d+\|[1-9]\d*)"))) << text;
}

// The test program carries no version resource.
TEST(NativeModuleVersion, ModuleWithoutVersionResourceIsSizeOnly) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(length, 0u);
  // GetModuleFileNameW returns the buffer size when the path was cut off, so only a smaller length
  // is a complete path.
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  const std::filesystem::path executable(std::wstring(path, length));
  // The version part is empty but the bar stays, giving for example "|" followed by the byte
  // count.
  std::string expected(1, '|');
  expected += std::to_string(std::filesystem::file_size(executable));
  EXPECT_EQ(ModuleVersionText(executable.filename().wstring()), expected);
}

}  // namespace
}  // namespace qel::native
