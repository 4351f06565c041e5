#pragma once

#include <windows.h>

#include <optional>

namespace qel::diag {

// Writes the minidump of this process to `dump_path` (an existing path is
// replaced). A helper copy of the program writes it from outside: inside,
// the debug-help library suspends every other thread and then allocates,
// and a thread suspended while it holds the heap lock hangs the writer.
// Writes in-process when the helper cannot be started, and in a program
// that never called RunMinidumpHelper from its entry. The dump is written
// to "{dump_path}.part" and renamed once whole.
bool WriteProcessMinidump(const wchar_t* dump_path, DWORD thread_id, EXCEPTION_POINTERS* pointers, DWORD timeout_ms);

// Called first by the program's entry: when the command line asks for the
// helper ("--qel_minidump_helper {pid} {thread} {pointers} {dump} [{limit}]",
// numbers in hex, the limit in ms, bounded to 0.5-120 s, 120 s when left
// out), writes the dump it names and ends the process with one of the
// codes below, at the latest when the limit passes or the target ends;
// otherwise empty, and this program may serve as its own helper.
std::optional<int> RunMinidumpHelper(const wchar_t* command_line);

inline constexpr int kHelperDumpWritten = 0;
inline constexpr int kHelperDumpFailed = 1;
inline constexpr int kHelperBadRequest = 2;
inline constexpr int kHelperLimitPassed = 3;
inline constexpr int kHelperTargetEnded = 4;

// How the helper's wait for its writer thread ended.
enum class HelperWait { kWorkDone, kTargetEnded, kLimitPassed };
HelperWait AwaitHelperWork(HANDLE work, HANDLE target, DWORD limit_ms);

// The helper's limit for a parent that waits parent_wait_ms for it.
DWORD HelperLimitFor(DWORD parent_wait_ms);

// A job that ends the processes in it when its last handle closes (also
// when the process holding it ends); null when the system refuses one.
HANDLE CreateKillOnCloseJob();

}  // namespace qel::diag
