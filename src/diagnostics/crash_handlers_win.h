#pragma once

// The Windows side of the crash path, for the handlers and their tests.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "diagnostics/crash_text.h"
#include "diagnostics/cxx_exception_text_win.h"
#include "diagnostics/diagnostic_paths.h"

namespace qel::diag {

// What the report writer works on: one static instance for crashes, a local
// one for fatal errors.
struct CrashReport {
  EXCEPTION_POINTERS* exception = nullptr;
  std::uint32_t thread_id = 0;
  wchar_t dump_path[kPathTextCapacity] = {};
  wchar_t report_path[kPathTextCapacity] = {};
  char message[kMessageCapacity] = {};
  bool dump_written = false;
  bool report_written = false;
  // Fatal errors log their own line.
  bool log_message = false;
  // A message needs its report, not the program's memory.
  bool write_dump = true;
  // The failing thread's frames ("module+0xoffset ..."), or null.
  const char* frames = nullptr;
};

[[noreturn]] void HandleCrash(EXCEPTION_POINTERS* pointers);
// Writes the dump and the report ("{stem}_{suffix}.dmp/.txt") on a thread
// of its own, waiting at most 30 s; on the calling thread when it holds the
// loader lock or the writer thread does not start within 3 s.
void WriteCrashFiles(CrashReport& report, const wchar_t* suffix);
void DumpThread(CrashReport& report);
// A box with Yes/No (Yes shows select_path in Explorer) or OK; with the
// option message_boxes off only a log line.
void ShowFatalMessage(const wchar_t* caption, const wchar_t* text, const wchar_t* select_path);
// Whether a crash's dump is being written, its file not yet whole (for the
// crash tests).
bool CrashDumpBeingWritten();
// The folder of the process's module file, or the current folder.
std::filesystem::path ExecutableFolder();

}  // namespace qel::diag
