#include "diagnostics/minidump_writer_win.h"

#include <dbghelp.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwchar>

#include "kuv_hard_exit.h"

namespace qel::diag {
namespace {

constexpr wchar_t kHelperSwitch[] = L"--qel_minidump_helper";
constexpr std::size_t kPartPathCapacity = 3300;

// Only a program whose entry answers the helper switch may be started as
// its own helper: any other (a test program) would run itself again.
std::atomic<bool> helper_entry_present{false};

constexpr MINIDUMP_TYPE kDumpType =
    static_cast<MINIDUMP_TYPE>(MiniDumpWithHandleData | MiniDumpWithUnloadedModules |
                               MiniDumpWithIndirectlyReferencedMemory | MiniDumpWithThreadInfo |
                               MiniDumpIgnoreInaccessibleMemory);

// Symbols are not needed for a dump: without this the library loads the
// debug information of every module first, which under Wine also means
// every host library, and takes longer than the writer may.
void PrepareSymbolHandler(HANDLE process) {
  SymSetOptions(SymGetOptions() | SYMOPT_DEFERRED_LOADS);
  using SetExtendedOption = BOOL(WINAPI*)(int, BOOL);
  if (const HMODULE dbghelp = GetModuleHandleW(L"dbghelp.dll")) {
    // Wine's switch for listing its host libraries as modules.
    constexpr int kWineNativeModules = 1000;
    if (auto set = reinterpret_cast<SetExtendedOption>(
            reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymSetExtendedOption")))) {
      set(kWineNativeModules, FALSE);
    }
  }
  SymInitializeW(process, nullptr, FALSE);
}

// "{dump}.part": the dump is written there and takes its name once whole,
// so a dump cut off (its helper ended, its process gone) is never taken
// for one.
bool PartPath(const wchar_t* dump_path, wchar_t (&part)[kPartPathCapacity]) {
  const int length = std::swprintf(part, kPartPathCapacity, L"%ls.part", dump_path);
  return length > 0 && length < static_cast<int>(kPartPathCapacity);
}

bool WriteDump(HANDLE process, DWORD process_id, const wchar_t* dump_path, DWORD thread_id,
               EXCEPTION_POINTERS* pointers, bool client_pointers) {
  wchar_t part[kPartPathCapacity];
  if (!PartPath(dump_path, part)) return false;
  const HANDLE file = CreateFileW(part, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  MINIDUMP_EXCEPTION_INFORMATION exception{};
  exception.ThreadId = thread_id;
  exception.ExceptionPointers = pointers;
  exception.ClientPointers = client_pointers ? TRUE : FALSE;
  PrepareSymbolHandler(process);
  const bool written = MiniDumpWriteDump(process, process_id, file, kDumpType,
                                         pointers != nullptr ? &exception : nullptr, nullptr, nullptr) != FALSE;
  CloseHandle(file);
  if (written && MoveFileExW(part, dump_path, MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileW(part);
  return false;
}

bool ParseNumber(const wchar_t* text, unsigned long long& value) {
  if (text == nullptr || *text == L'\0') return false;
  wchar_t* end = nullptr;
  value = std::wcstoull(text, &end, 16);
  return end != nullptr && *end == L'\0';
}

// The helper serves one crashed process: once that ends (its writer gave up
// or the process was killed) or after a generous limit, nothing waits for
// the dump, and a helper stuck in the library must not outlive it.
constexpr DWORD kHelperLimitMs = 120000;
constexpr DWORD kHelperLeastLimitMs = 500;
// The helper ends itself this long before its parent would end it: under
// Wine a process ended from outside may stay behind (see EndHelper).
constexpr DWORD kHelperLeadMs = 2000;
// The kernel's end of the helper, should its own end not come.
constexpr DWORD kHelperDeadlineSlackMs = 3000;

struct DumpWork {
  HANDLE process = nullptr;
  DWORD process_id = 0;
  const wchar_t* dump_path = nullptr;
  DWORD thread_id = 0;
  EXCEPTION_POINTERS* pointers = nullptr;
  std::atomic<int> result{kHelperDumpFailed};
};

DWORD WINAPI RunDumpWork(void* work_pointer) {
  auto& work = *static_cast<DumpWork*>(work_pointer);
  work.result.store(WriteDump(work.process, work.process_id, work.dump_path, work.thread_id, work.pointers, true)
                        ? kHelperDumpWritten
                        : kHelperDumpFailed);
  return 0;
}

// The helper's end: at once, as the program's own end. The C run-time's
// exit would first end every other thread and then run each library's
// detach, and one that blocks there keeps the process alive for good.
// The system first ends the other threads with the code, which is then
// the process's for whoever waits on it (an end of the host process alone
// would leave it 0 under Wine).
[[noreturn]] void EndHelper(int code) {
  using TerminateProcessCall = LONG(NTAPI*)(HANDLE, LONG);
  if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    if (auto terminate = reinterpret_cast<TerminateProcessCall>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "NtTerminateProcess")))) {
      terminate(nullptr, code);
    }
  }
  kuv::HardExitProcess(code);
}

// The dump is written on a thread of its own; this thread only waits, so
// the limit holds whatever the writer blocks in.
[[noreturn]] void ServeHelper(unsigned long long process_id, unsigned long long thread_id, unsigned long long pointers,
                              const wchar_t* dump_path, DWORD limit_ms) {
  kuv::ArmHardExitDeadline(limit_ms + kHelperDeadlineSlackMs);
  const HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(process_id));
  if (process == nullptr) EndHelper(kHelperBadRequest);
  static DumpWork work;
  work.process = process;
  work.process_id = static_cast<DWORD>(process_id);
  work.dump_path = dump_path;
  work.thread_id = static_cast<DWORD>(thread_id);
  work.pointers = reinterpret_cast<EXCEPTION_POINTERS*>(static_cast<std::uintptr_t>(pointers));
  const HANDLE writer = CreateThread(nullptr, 0, RunDumpWork, &work, 0, nullptr);
  if (writer == nullptr) EndHelper(kHelperDumpFailed);
  switch (AwaitHelperWork(writer, process, limit_ms)) {
    case HelperWait::kWorkDone:
      EndHelper(work.result.load());
    case HelperWait::kTargetEnded:
      EndHelper(kHelperTargetEnded);
    case HelperWait::kLimitPassed:
      EndHelper(kHelperLimitPassed);
  }
  EndHelper(kHelperLimitPassed);
}

}  // namespace

HANDLE CreateKillOnCloseJob() {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

HelperWait AwaitHelperWork(HANDLE work, HANDLE target, DWORD limit_ms) {
  const HANDLE handles[2] = {work, target};
  const DWORD count = target != nullptr ? 2 : 1;
  // The writer's end comes first when both are signalled.
  switch (WaitForMultipleObjects(count, handles, FALSE, limit_ms)) {
    case WAIT_OBJECT_0:
      return HelperWait::kWorkDone;
    case WAIT_OBJECT_0 + 1:
      return HelperWait::kTargetEnded;
    default:
      return HelperWait::kLimitPassed;
  }
}

DWORD HelperLimitFor(DWORD parent_wait_ms) {
  const DWORD limit = parent_wait_ms > kHelperLeadMs ? parent_wait_ms - kHelperLeadMs : 0;
  return std::clamp<DWORD>(limit, kHelperLeastLimitMs, kHelperLimitMs);
}

bool WriteProcessMinidump(const wchar_t* dump_path, DWORD thread_id, EXCEPTION_POINTERS* pointers, DWORD timeout_ms) {
  wchar_t program[1024];
  const DWORD length = GetModuleFileNameW(nullptr, program, 1024);
  if (helper_entry_present.load() && length != 0 && length < 1024) {
    static wchar_t command[3200];
    std::swprintf(command, 3200, L"\"%ls\" %ls %lx %lx %llx \"%ls\" %lx", program, kHelperSwitch, GetCurrentProcessId(),
                  thread_id, static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointers)), dump_path,
                  HelperLimitFor(timeout_ms));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION helper{};
    if (CreateProcessW(program, command, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                       &helper)) {
      // On Windows the helper ends with this process's last handle to its
      // job, however this process ends. Under Wine the server's ending of a
      // process from outside can leave it behind, blocked; there it ends
      // itself when this process ends (or its limit passes).
      HANDLE job = kuv::CurrentHardExitRoute() == kuv::HardExitRoute::kTerminateProcess ? CreateKillOnCloseJob()
                                                                                         : nullptr;
      if (job != nullptr && !AssignProcessToJobObject(job, helper.hProcess)) {
        CloseHandle(job);
        job = nullptr;
      }
      ResumeThread(helper.hThread);
      CloseHandle(helper.hThread);
      DWORD exit_code = 1;
      if (WaitForSingleObject(helper.hProcess, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(helper.hProcess, 1);
        WaitForSingleObject(helper.hProcess, 1000);
      } else {
        GetExitCodeProcess(helper.hProcess, &exit_code);
      }
      CloseHandle(helper.hProcess);
      if (job != nullptr) CloseHandle(job);
      if (exit_code != 0) {
        wchar_t part[kPartPathCapacity];
        if (PartPath(dump_path, part)) DeleteFileW(part);
      }
      return exit_code == 0;
    }
  }
  return WriteDump(GetCurrentProcess(), GetCurrentProcessId(), dump_path, thread_id, pointers, false);
}

std::optional<int> RunMinidumpHelper(const wchar_t* command_line) {
  helper_entry_present.store(true);
  if (command_line == nullptr || std::wcsstr(command_line, kHelperSwitch) == nullptr) return std::nullopt;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(command_line, &count);
  if (arguments == nullptr) return std::nullopt;
  if ((count != 6 && count != 7) || std::wcscmp(arguments[1], kHelperSwitch) != 0) {
    LocalFree(arguments);
    return std::nullopt;
  }
  unsigned long long process_id = 0;
  unsigned long long thread_id = 0;
  unsigned long long pointers = 0;
  unsigned long long limit = kHelperLimitMs;
  if (!ParseNumber(arguments[2], process_id) || !ParseNumber(arguments[3], thread_id) ||
      !ParseNumber(arguments[4], pointers) || (count == 7 && !ParseNumber(arguments[6], limit))) {
    EndHelper(kHelperBadRequest);
  }
  // The arguments stay for the writer: this process ends in ServeHelper.
  ServeHelper(process_id, thread_id, pointers, arguments[5],
              static_cast<DWORD>(std::clamp<unsigned long long>(limit, kHelperLeastLimitMs, kHelperLimitMs)));
}

}  // namespace qel::diag
