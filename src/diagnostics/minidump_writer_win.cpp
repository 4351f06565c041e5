#include "diagnostics/minidump_writer_win.h"

#include <dbghelp.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <cwchar>


namespace qel::diag {
namespace {

constexpr wchar_t kHelperSwitch[] = L"--qel_minidump_helper";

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

bool WriteDump(HANDLE process, DWORD process_id, const wchar_t* dump_path, DWORD thread_id,
               EXCEPTION_POINTERS* pointers, bool client_pointers) {
  const HANDLE file = CreateFileW(dump_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  MINIDUMP_EXCEPTION_INFORMATION exception{};
  exception.ThreadId = thread_id;
  exception.ExceptionPointers = pointers;
  exception.ClientPointers = client_pointers ? TRUE : FALSE;
  PrepareSymbolHandler(process);
  const bool written =
      MiniDumpWriteDump(process, process_id, file, kDumpType, pointers != nullptr ? &exception : nullptr, nullptr,
                        nullptr) != FALSE;
  CloseHandle(file);
  if (!written) DeleteFileW(dump_path);
  return written;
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

DWORD WINAPI EndHelperWithTarget(void* target) {
  WaitForSingleObject(static_cast<HANDLE>(target), kHelperLimitMs);
  TerminateProcess(GetCurrentProcess(), 3);
  return 0;
}

void WatchTarget(HANDLE process) {
  HANDLE target = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &target, SYNCHRONIZE, FALSE, 0)) return;
  if (const HANDLE watcher = CreateThread(nullptr, 0, EndHelperWithTarget, target, 0, nullptr)) {
    CloseHandle(watcher);
  } else {
    CloseHandle(target);
  }
}

}  // namespace

bool WriteProcessMinidump(const wchar_t* dump_path, DWORD thread_id, EXCEPTION_POINTERS* pointers,
                          DWORD timeout_ms) {
  wchar_t program[1024];
  const DWORD length = GetModuleFileNameW(nullptr, program, 1024);
  if (helper_entry_present.load() && length != 0 && length < 1024) {
    static wchar_t command[3200];
    std::swprintf(command, 3200, L"\"%ls\" %ls %lx %lx %llx \"%ls\"", program, kHelperSwitch, GetCurrentProcessId(),
                  thread_id, static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointers)), dump_path);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION helper{};
    if (CreateProcessW(program, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &helper)) {
      CloseHandle(helper.hThread);
      DWORD exit_code = 1;
      if (WaitForSingleObject(helper.hProcess, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(helper.hProcess, 1);
        WaitForSingleObject(helper.hProcess, 1000);
      } else {
        GetExitCodeProcess(helper.hProcess, &exit_code);
      }
      CloseHandle(helper.hProcess);
      if (exit_code != 0) DeleteFileW(dump_path);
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
  if (count != 6 || std::wcscmp(arguments[1], kHelperSwitch) != 0) {
    LocalFree(arguments);
    return std::nullopt;
  }
  unsigned long long process_id = 0;
  unsigned long long thread_id = 0;
  unsigned long long pointers = 0;
  int result = 2;
  if (ParseNumber(arguments[2], process_id) && ParseNumber(arguments[3], thread_id) &&
      ParseNumber(arguments[4], pointers)) {
    const HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(process_id));
    if (process != nullptr) {
      WatchTarget(process);
      result = WriteDump(process, static_cast<DWORD>(process_id), arguments[5], static_cast<DWORD>(thread_id),
                         reinterpret_cast<EXCEPTION_POINTERS*>(static_cast<std::uintptr_t>(pointers)), true)
                   ? 0
                   : 1;
      CloseHandle(process);
    }
  }
  LocalFree(arguments);
  return result;
}

}  // namespace qel::diag
