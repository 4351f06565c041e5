/*
 * Keeps the run's paths in two forms: path objects behind a mutex, and fixed wide-character
 * buffers that need neither a lock nor an allocation to read. SetDiagnosticPaths refreshes both
 * under one lock. The text accessors return the buffers themselves, so a pointer obtained earlier
 * shows the new text after the next change.
 */
#include "diagnostics/diagnostic_paths.h"

#include <mutex>
#include <string>
#include <system_error>

namespace qel::diag {
namespace {

struct Paths {
  std::mutex mutex;
  std::filesystem::path dump_folder;
  std::filesystem::path log_file;
};

Paths& State() {
  static Paths paths;
  return paths;
}

wchar_t dump_folder_text[kPathTextCapacity] = {};
wchar_t log_file_text[kPathTextCapacity] = {};
// Starts non-empty, so a crash file gets a usable stem even before any path is set; the other two
// buffers start as empty strings.
wchar_t dump_stem[kDumpStemCapacity] = L"qelvane";

template <std::size_t N>
void CopyCut(wchar_t (&out)[N], const std::wstring& text) {
  // One element stays reserved for the terminator: with N = 64, a text of 70 characters keeps its
  // first 63.
  const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(out, length);
  out[length] = L'\0';
}

}  // namespace

std::filesystem::path DumpFolderForLogFile(const std::filesystem::path& log_file) {
  if (log_file.has_parent_path()) return log_file.parent_path();
  std::error_code error;
  return std::filesystem::current_path(error);
}

void SetDiagnosticPaths(const std::filesystem::path& dump_folder, const std::filesystem::path& log_file) {
  Paths& paths = State();
  std::lock_guard lock(paths.mutex);
  paths.dump_folder = dump_folder;
  paths.log_file = log_file;
  CopyCut(dump_folder_text, dump_folder.wstring());
  CopyCut(log_file_text, log_file.wstring());
  // A log file qelvane_012.log gives the stem qelvane_012, so crash files named from it carry the
  // same run number.
  CopyCut(dump_stem, log_file.empty() ? std::wstring(L"qelvane") : log_file.stem().wstring());
}

std::filesystem::path CurrentLogFile() {
  Paths& paths = State();
  std::lock_guard lock(paths.mutex);
  return paths.log_file;
}

std::filesystem::path CurrentDumpFolder() {
  Paths& paths = State();
  std::lock_guard lock(paths.mutex);
  return paths.dump_folder;
}

const wchar_t* DumpFolderText() { return dump_folder_text; }
const wchar_t* LogFileText() { return log_file_text; }
const wchar_t* DumpStemText() { return dump_stem; }

void FormatCrashFilePath(wchar_t (&out)[kPathTextCapacity], const wchar_t* folder, const wchar_t* stem,
                         const wchar_t* suffix, const wchar_t* extension) {
  // No allocation: the crash path calls this.
  std::size_t length = 0;
  for (const wchar_t* part : {folder, L"\\", stem, L"_", suffix, extension}) {
    // Parts that come after the buffer is full add nothing, and the terminator still fits.
    for (; *part != L'\0' && length < kPathTextCapacity - 1; ++part) out[length++] = *part;
  }
  out[length] = L'\0';
}

}  // namespace qel::diag
