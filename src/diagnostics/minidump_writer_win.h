#pragma once

#include <windows.h>

#include <optional>

namespace qel::diag {

// Writes the minidump of this process to `dump_path` (an existing path is
// replaced). A helper copy of the program writes it from outside: inside,
// the debug-help library suspends every other thread and then allocates,
// and a thread suspended while it holds the heap lock hangs the writer.
// Falls back to writing in-process when the helper cannot be started.
bool WriteProcessMinidump(const wchar_t* dump_path, DWORD thread_id, EXCEPTION_POINTERS* pointers,
                          DWORD timeout_ms);

// When the command line asks for the helper, writes the dump it names and
// returns the process exit code (0 written); otherwise empty.
std::optional<int> RunMinidumpHelper(const wchar_t* command_line);

}  // namespace qel::diag
