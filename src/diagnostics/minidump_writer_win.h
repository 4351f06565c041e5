#pragma once

#include <windows.h>

#include <optional>

namespace qel::diag {

// Writes the minidump of this process to `dump_path` (an existing path is
// replaced). A helper copy of the program writes it from outside: inside,
// the debug-help library suspends every other thread and then allocates,
// and a thread suspended while it holds the heap lock hangs the writer.
// Writes in-process when the helper cannot be started, and in a program
// that never called RunMinidumpHelper from its entry.
bool WriteProcessMinidump(const wchar_t* dump_path, DWORD thread_id, EXCEPTION_POINTERS* pointers,
                          DWORD timeout_ms);

// Called first by the program's entry: when the command line asks for the
// helper, writes the dump it names and returns the process exit code (0
// written); otherwise empty, and this program may serve as its own helper.
std::optional<int> RunMinidumpHelper(const wchar_t* command_line);

}  // namespace qel::diag
