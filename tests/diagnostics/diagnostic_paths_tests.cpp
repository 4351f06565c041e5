#include "diagnostics/diagnostic_paths.h"

#include <string>

#include <gtest/gtest.h>

namespace qel::diag {
namespace {

std::wstring CrashFile(const wchar_t* suffix, const wchar_t* extension) {
  wchar_t out[kPathTextCapacity];
  FormatCrashFilePath(out, DumpFolderText(), DumpStemText(), suffix, extension);
  return out;
}

TEST(DiagnosticPaths, TheStemFollowsTheLogFile) {
  SetDiagnosticPaths(L"logs", L"logs/qelvane_004.log");
  EXPECT_EQ(CrashFile(L"crash", L".dmp"), L"logs\\qelvane_004_crash.dmp");
  EXPECT_EQ(CurrentLogFile(), std::filesystem::path(L"logs/qelvane_004.log"));
  EXPECT_EQ(CurrentDumpFolder(), std::filesystem::path(L"logs"));
  SetDiagnosticPaths(L"logs", {});
  EXPECT_EQ(CrashFile(L"error", L".txt"), L"logs\\qelvane_error.txt");
}

TEST(DiagnosticPaths, LongPathsAreCut) {
  const std::wstring folder(3000, L'f');
  SetDiagnosticPaths(folder, folder + L"/" + std::wstring(100, L's') + L".log");
  EXPECT_EQ(std::wstring(DumpFolderText()).size(), kPathTextCapacity - 1);
  EXPECT_EQ(std::wstring(LogFileText()).size(), kPathTextCapacity - 1);
  EXPECT_EQ(std::wstring(DumpStemText()), std::wstring(kDumpStemCapacity - 1, L's'));
  EXPECT_EQ(CrashFile(L"crash", L".dmp").size(), kPathTextCapacity - 1);
}

#ifdef _WIN32
TEST(DiagnosticPaths, AnExplicitLogFileKeepsItsFolder) {
  const std::filesystem::path log_file = L"D:\\x\\run.txt";
  SetDiagnosticPaths(DumpFolderForLogFile(log_file), log_file);
  EXPECT_EQ(CrashFile(L"crash", L".dmp"), L"D:\\x\\run_crash.dmp");
  EXPECT_EQ(CrashFile(L"crash", L".txt"), L"D:\\x\\run_crash.txt");
}
#endif

}  // namespace
}  // namespace qel::diag
