// The process-wide handlers for every way the process can die, and the crash
// path they share: dump and report beside the log, a log line, the box.

#include <windows.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "build_version.h"
#include "diagnostics/crash_handlers_win.h"
#include "diagnostics/crash_text.h"
#include "diagnostics/diagnostic_paths.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/minidump_writer_win.h"
#include "kuv/cvar_define.h"
#include "kuv/logging.h"

// Read in ShowFatalMessage: when false, a box becomes a log line and nobody has to close it.
KUV_DECLARE_bool(message_boxes);

namespace qel::diag {
namespace {

// Set by the first failure to reach RaiseFatal or OnUnhandledException and not cleared again, so
// one crash is handled per process. A later failure on another thread, the writer thread included,
// parks in BlockForever.
std::atomic<bool> crashing{false};
std::atomic<bool> installed{false};
// DescribeCurrentException writes this outright; NoteLastException and RaiseFatal fill it only
// while it is empty, so the most specific reason is kept.
char fatal_reason[1024] = "";
// Refreshed by OnVectoredException at C++ throws on this thread, caught ones included. It may
// therefore be older than the failure, which is why the messages say "the last C++ exception
// thrown".
thread_local char last_exception[512] = "";
// Lets one ReportFatalError at a time write its files and show its box. The crash path does not
// take it, so a crash is still handled while an error box is open.
std::mutex& FatalReportMutex() {
  static std::mutex mutex;
  return mutex;
}
// The crash path's single report. Static, because the writer thread and CrashDumpBeingWritten read
// it as well as the failing thread.
CrashReport crash_report{.log_message = true};
EXCEPTION_RECORD fatal_record{};
CONTEXT fatal_context{};
EXCEPTION_POINTERS fatal_pointers{};

// The failing thread's frames as "module+0xoffset", walked on that thread
// (only it knows its own stack's bounds) before anything else can change.
char crash_frames[1536] = "";
// Set by DumpThread just before the dump and not set back; CrashDumpBeingWritten therefore also
// looks for the unfinished file.
std::atomic<bool> dump_under_way{false};

// The two waits follow one another, so the failing thread waits at most about 33 s for a writer
// before it goes on to the box.
constexpr DWORD kWriterStartMs = 3000;
constexpr DWORD kWriterLimitMs = 30000;

// For a thread that must not return into failed code: it waits here until HandleCrash on another
// thread ends the process.
[[noreturn]] void BlockForever() {
  for (;;) Sleep(1000);
}

// The category is registered once, on the first call. Callers test the result for null before they
// log.
spdlog::logger* CoreLogger() {
  static const kuv::LogCategoryId id = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(id);
}

// Cuts text that is too long and still terminates it. Passing it through "%s" keeps percent signs
// in the text from being read as a format.
void CopyCut(char* out, std::size_t capacity, const char* text) {
  std::snprintf(out, capacity, "%s", text);
}

// UTF-16 to UTF-8 into a fixed buffer; empty on failure.
void ToUtf8(char* out, int capacity, const wchar_t* text) {
  // The length -1 converts the terminator too. Text that does not fit gives 0, so the result is
  // then empty rather than cut.
  const int written = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, capacity, nullptr, nullptr);
  if (written <= 0) out[0] = '\0';
  out[capacity - 1] = '\0';
}

// The first call measures, the second fills. Empty text returns early because the API treats a
// length of 0 as an error.
std::wstring ToWide(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// Allocates to the measured size, so long text is not lost as it is with the fixed-buffer
// overload.
std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                      nullptr);
  return narrow;
}

std::filesystem::path ExecutableFolderPath() {
  wchar_t module[1024];
  const DWORD length = GetModuleFileNameW(nullptr, module, 1024);
  // A length of 1024 means the path was cut, so it counts as a failure. The fallback is the
  // working directory, read through the overload that reports errors without throwing.
  if (length == 0 || length >= 1024) {
    std::error_code error;
    return std::filesystem::current_path(error);
  }
  return std::filesystem::path(module).parent_path();
}

// Rethrows the exception in flight to learn its type and text. With none in flight, as in a plain
// abort(), fatal_reason stays as it was and NoteLastException gets its turn.
void DescribeCurrentException(const char* context) {
  const std::exception_ptr current = std::current_exception();
  if (!current) return;
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    std::snprintf(fatal_reason, sizeof(fatal_reason), "%s: uncaught exception: %s", context, error.what());
  } catch (...) {
    std::snprintf(fatal_reason, sizeof(fatal_reason), "%s: uncaught non-standard exception", context);
  }
}

// The format must hold exactly one %s, which receives last_exception.
void NoteLastException(const char* format) {
  if (fatal_reason[0] == '\0' && last_exception[0] != '\0') {
    std::snprintf(fatal_reason, sizeof(fatal_reason), format, last_exception);
  }
}

// Returns only for records that ClassifyUnhandled does not count as a crash; execution then
// resumes where it stopped. Missing pointers or a missing record count as a crash.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  if (pointers != nullptr && pointers->ExceptionRecord != nullptr) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    if (ClassifyUnhandled(record.ExceptionCode, record.ExceptionFlags) != UnhandledAction::kCrash) {
      return EXCEPTION_CONTINUE_EXECUTION;
    }
  }
  // The flag must be taken here, since HandleCrash does not test it.
  if (crashing.exchange(true)) BlockForever();
  HandleCrash(pointers);
}

// Runs ahead of the frame-based handlers, so it also sees exceptions that are caught later. It
// only notes the text of C++ ones and passes everything on, leaving normal handling unchanged.
LONG WINAPI OnVectoredException(EXCEPTION_POINTERS* pointers) {
  if (pointers != nullptr && pointers->ExceptionRecord != nullptr &&
      pointers->ExceptionRecord->ExceptionCode == kMsvcExceptionCode) {
    char text[512];
    if (CxxExceptionText(*pointers->ExceptionRecord, text, sizeof(text))) CopyCut(last_exception, 512, text);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// Goes from the most to the least specific reason. If a std::runtime_error("disk full") escapes a
// thread, the first call stores "std::terminate: uncaught exception: disk full" and the two later
// texts are dropped.
void OnTerminate() {
  DescribeCurrentException("std::terminate");
  NoteLastException("std::terminate; the last C++ exception thrown on this thread: %s");
  RaiseFatal("std::terminate (an exception escaped a thread or a noexcept function)");
}

// RaiseFatal does not return, so abort() does not get to end the process before the report is
// written.
void OnAbortSignal(int) {
  DescribeCurrentException("abort()");
  NoteLastException("abort() was called; the last C++ exception thrown on this thread: %s");
  RaiseFatal("abort() was called");
}

void OnPureCall() { RaiseFatal("pure virtual function call"); }

void OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {
  RaiseFatal("C runtime invalid parameter");
}

// The C run-time in use may lack the call; abort() then keeps its default.
void ClearAbortBehaviour() {
  using SetAbortBehavior = unsigned int(__cdecl*)(unsigned int, unsigned int);
  // GetModuleHandleW finds only libraries that are already loaded, so the probe loads neither.
  // Zero flags under both masks turn off the run-time's own abort message and fault report.
  for (const wchar_t* name : {L"msvcrt.dll", L"ucrtbase.dll"}) {
    const HMODULE module = GetModuleHandleW(name);
    if (module == nullptr) continue;
    if (auto set = reinterpret_cast<SetAbortBehavior>(
            reinterpret_cast<void*>(GetProcAddress(module, "_set_abort_behavior")))) {
      set(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
    }
  }
}

// Message box text and the dump's folder cut for the crash box, then the box.
void ShowMessage(const std::string& caption, const std::string& text, const wchar_t* select_path) {
  std::wstring wide_text = ToWide(text);
  if (wide_text.size() > 6143) wide_text.resize(6143);
  ShowFatalMessage(ToWide(caption).c_str(), wide_text.c_str(), select_path);
}

// Returning TRUE goes on to the next window and FALSE ends the search. The first visible window of
// this process without an owner is stored through found, which carries an HWND pointer.
BOOL CALLBACK FindMainWindow(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId() || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) {
    return TRUE;
  }
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// "module+0xoffset" of an address, or its value when no module holds it.
void AppendLocation(char* out, std::size_t capacity, std::uintptr_t address) {
  // Appends to what out already holds, with a space between entries. For a module loaded at
  // 0x140000000, the address 0x140001234 becomes the file name followed by "+0x1234". A nearly
  // full buffer drops the entry.
  const std::size_t used = std::strlen(out);
  if (used + 2 >= capacity) return;
  HMODULE module = nullptr;
  char name[128] = "?";
  // The address is passed in place of a name, and the reference count is left alone, so there is
  // no handle to release.
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(address), &module) &&
      module != nullptr) {
    wchar_t path[512];
    const DWORD length = GetModuleFileNameW(module, path, 512);
    if (length != 0 && length < 512) {
      const wchar_t* file = path;
      for (const wchar_t* c = path; *c != L'\0'; ++c) {
        if (*c == L'\\' || *c == L'/') file = c + 1;
      }
      ToUtf8(name, sizeof(name), file);
    }
    std::snprintf(out + used, capacity - used, "%s%s+0x%llx", used == 0 ? "" : " ", name,
                  static_cast<unsigned long long>(address - reinterpret_cast<std::uintptr_t>(module)));
  } else {
    std::snprintf(out + used, capacity - used, "%s0x%llx", used == 0 ? "" : " ",
                  static_cast<unsigned long long>(address));
  }
}

// Unwinds a copy of the failing context with the modules' unwind tables; a
// frame whose stack pointer leaves this thread's stack ends the walk.
void WalkFailingFrames(const CONTEXT* failing, char* out, std::size_t capacity) {
  out[0] = '\0';
  if (failing == nullptr) return;
  // Unwinding overwrites the registers at each step; the original context is still needed for the
  // dump.
  CONTEXT context = *failing;
  // The thread block's stack base and limit (gs:0x08, gs:0x10), read in
  // place (see HoldsLoaderLock).
  std::uintptr_t high = 0;
  std::uintptr_t low = 0;
  __asm__ volatile("movq %%gs:0x08, %0" : "=r"(high));
  __asm__ volatile("movq %%gs:0x10, %0" : "=r"(low));
  // The thread's entry tells which thread failed.
  using QueryThread = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    if (auto query = reinterpret_cast<QueryThread>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")))) {
      constexpr int kThreadStartAddress = 9;
      void* start = nullptr;
      // An NTSTATUS of zero or more means success. When the query fails, the trace simply lacks
      // its "entry=" part.
      if (query(GetCurrentThread(), kThreadStartAddress, &start, sizeof(start), nullptr) >= 0 && start != nullptr) {
        std::snprintf(out, capacity, "entry=");
        AppendLocation(out, capacity, reinterpret_cast<std::uintptr_t>(start));
        std::strncat(out, ";", capacity - std::strlen(out) - 1);
      }
    }
  }
  // Without unwind data (code that is gone, or made at run time) the words
  // on the stack that point into a module are the next best trace.
  DWORD64 failing_base = 0;
  if (RtlLookupFunctionEntry(context.Rip, &failing_base, nullptr) == nullptr && context.Rsp >= low &&
      context.Rsp < high) {
    std::strncat(out, " stack:", capacity - std::strlen(out) - 1);
    int found = 0;
    // Looks at no more than 64 words (512 / 8) and stops after 12 hits or at the stack's base. Old
    // return addresses and plain pointers into a module match too, so these are hints and not a
    // call chain.
    for (std::uintptr_t at = context.Rsp; at + 8 <= high && at < context.Rsp + 512 && found < 12; at += 8) {
      const auto value = *reinterpret_cast<const std::uintptr_t*>(at);
      HMODULE module = nullptr;
      if (value > 0x10000 &&
          GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(value), &module) &&
          module != nullptr) {
        AppendLocation(out, capacity, value);
        ++found;
      }
    }
    std::strncat(out, "; frames:", capacity - std::strlen(out) - 1);
  }
  // Ends after 24 frames, so a damaged chain cannot loop for ever, or at an instruction pointer of
  // zero, which is where the outermost frame unwinds to.
  for (int frame = 0; frame < 24 && context.Rip != 0; ++frame) {
    AppendLocation(out, capacity, context.Rip);
    // Tested before Rsp is read below. The frame's address is already in the text, so the last
    // good frame is kept.
    if (context.Rsp < low || context.Rsp >= high) return;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
    if (function == nullptr) {
      // A leaf: its return address is on top of the stack.
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += 8;
    } else {
      void* handler_data = nullptr;
      DWORD64 establisher = 0;
      // Rewrites context to the caller's registers, so the next turn prints the caller.
      // UNW_FLAG_NHANDLER asks for no exception handler, so none of the frame's own handlers come
      // into play.
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data, &establisher,
                       nullptr);
    }
  }
}

// Flushes at once, because the dump that follows may hang or the process may end.
void LogCritical(const char* text) {
  if (spdlog::logger* logger = CoreLogger()) {
    logger->log(spdlog::source_loc{__FILE__, __LINE__, "qel::diag::WriteCrashFiles"}, spdlog::level::critical, "{}",
                text);
  }
  kuv::FlushLogging();
}

// A thread that fails inside the loader (a thread's end, a library's start
// or end) holds its lock, and no new thread starts until it is let go: the
// writer thread would never run.
bool HoldsLoaderLock() {
  constexpr std::size_t kPebLoaderLockOffset = 0x110;
  // The thread block's process block pointer (gs:0x60 on x64), read in
  // place: the compiler's view of NtCurrentTeb warns of bounds here.
  const std::uint8_t* peb = nullptr;
  __asm__ volatile("movq %%gs:0x60, %0" : "=r"(peb));
  if (peb == nullptr) return false;
  const auto* lock = *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(peb + kPebLoaderLockOffset);
  // Windows stores the owner's thread id in OwningThread although its type is a handle. The test
  // is about the calling thread, so it must run on the failing one.
  return lock != nullptr && reinterpret_cast<std::uintptr_t>(lock->OwningThread) == GetCurrentThreadId();
}

// One writer per report; a writer thread that starts after the failing
// thread gave up on it finds its report taken.
struct WriterStart {
  CrashReport* report = nullptr;
  HANDLE started = nullptr;
  std::atomic<bool> taken{false};
};
// Static, so a writer thread that starts late still finds its slot. Slots are used in turn: the
// ninth report takes index 8 % 8 = 0 and reuses the first slot with its event.
WriterStart writer_starts[8];
std::atomic<unsigned> next_writer_start{0};

DWORD WINAPI DumpThreadEntry(void* start_pointer) {
  auto& start = *static_cast<WriterStart*>(start_pointer);
  if (start.taken.exchange(true)) return 0;
  // Signalled after the claim, so a failing thread that sees the event knows the report is being
  // written here.
  SetEvent(start.started);
  DumpThread(*start.report);
  return 0;
}

}  // namespace

// Only the first call has an effect. Most handlers cover the whole process, but the stack
// guarantee at the end covers just the calling thread.
void InstallCrashHandlers() {
  if (installed.exchange(true)) return;
  // The crash path needs a folder as soon as a handler can fire, so the default is set before the
  // first one is installed. A folder chosen earlier is kept.
  if (DumpFolderText()[0] == L'\0') SetDiagnosticPaths(ExecutableFolderPath() / "logs", {});
  SetUnhandledExceptionFilter(&OnUnhandledException);
  AddVectoredExceptionHandler(0, &OnVectoredException);
  std::set_terminate(&OnTerminate);
  signal(SIGABRT, &OnAbortSignal);
  ClearAbortBehaviour();
  _set_purecall_handler(&OnPureCall);
  _set_invalid_parameter_handler(&OnInvalidParameter);
  // Keeps 64 KB of stack usable after a stack overflow; without it the unhandled-exception filter
  // could have no room to run.
  ULONG guarantee = 65536;
  SetThreadStackGuarantee(&guarantee);
}

std::filesystem::path ExecutableFolder() { return ExecutableFolderPath(); }

// True while a file named like the crash dump plus ".part" exists. The 8 spare characters leave
// room for those 5 and the terminator.
bool CrashDumpBeingWritten() {
  if (!dump_under_way.load()) return false;
  wchar_t part[kPathTextCapacity + 8];
  std::swprintf(part, std::size(part), L"%ls.part", crash_report.dump_path);
  return GetFileAttributesW(part) != INVALID_FILE_ATTRIBUTES;
}

// Gives a failure without an exception a record and context of its own, so that it takes the same
// path as a real one. The context is captured here, so the frame list starts in this function and
// continues with its callers.
[[noreturn]] void RaiseFatal(const char* reason) {
  if (crashing.exchange(true)) BlockForever();
  if (reason != nullptr && fatal_reason[0] == '\0') CopyCut(fatal_reason, sizeof(fatal_reason), reason);
  RtlCaptureContext(&fatal_context);
  fatal_record = {};
  fatal_record.ExceptionCode = kFatalErrorCode;
  fatal_record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  fatal_record.ExceptionAddress = reinterpret_cast<void*>(fatal_context.Rip);
  fatal_record.NumberParameters = 0;
  fatal_pointers.ExceptionRecord = &fatal_record;
  fatal_pointers.ContextRecord = &fatal_context;
  HandleCrash(&fatal_pointers);
}

// The caller must already have set crashing. Null pointers are allowed: the message then has no
// exception facts, there is no frame list and the exit code is 3.
[[noreturn]] void HandleCrash(EXCEPTION_POINTERS* pointers) {
  crash_report.exception = pointers;
  crash_report.thread_id = GetCurrentThreadId();
  const EXCEPTION_RECORD* record = pointers != nullptr ? pointers->ExceptionRecord : nullptr;

  CrashFacts facts;
  facts.version = BuildVersionFull();
  facts.thread_id = crash_report.thread_id;
  facts.fatal_reason = fatal_reason;
  // Declared outside the block below, so that what is put into facts still exists when
  // FormatCrashMessage runs after it.
  std::uint64_t parameters[EXCEPTION_MAXIMUM_PARAMETERS] = {};
  char module_name[512];
  char exception_text[512];
  if (record != nullptr) {
    facts.has_record = true;
    facts.code = record->ExceptionCode;
    facts.address = reinterpret_cast<std::uintptr_t>(record->ExceptionAddress);
    // Limited to the size of the arrays, so a damaged record with a huge count cannot make the
    // copy run past them.
    facts.parameter_count = record->NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS ? record->NumberParameters
                                                                                     : EXCEPTION_MAXIMUM_PARAMETERS;
    for (std::size_t i = 0; i < facts.parameter_count; ++i) parameters[i] = record->ExceptionInformation[i];
    facts.parameters = parameters;
    HMODULE module = nullptr;
    if (record->ExceptionAddress != nullptr &&
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(record->ExceptionAddress), &module) &&
        module != nullptr) {
      wchar_t path[1024];
      const DWORD length = GetModuleFileNameW(module, path, 1024);
      if (length == 0 || length >= 1024) {
        CopyCut(module_name, sizeof(module_name), "?");
      } else {
        const wchar_t* name = path;
        for (const wchar_t* c = path; *c != L'\0'; ++c) {
          if (*c == L'\\' || *c == L'/') name = c + 1;
        }
        ToUtf8(module_name, sizeof(module_name), name);
      }
      facts.module_name = module_name;
      facts.module_base = reinterpret_cast<std::uintptr_t>(module);
    }
    if (CxxExceptionText(*record, exception_text, sizeof(exception_text))) facts.exception_text = exception_text;
  }
  FormatCrashMessage(crash_report.message, facts);
  if (crash_report.thread_id == GetCurrentThreadId() && pointers != nullptr) {
    WalkFailingFrames(pointers->ContextRecord, crash_frames, sizeof(crash_frames));
    crash_report.frames = crash_frames;
  }

  WriteCrashFiles(crash_report, L"crash");

  const std::string dump = crash_report.dump_written ? ToUtf8(std::wstring_view(crash_report.dump_path)) : "";
  const std::string text = CrashBoxText(crash_report.message, dump, ToUtf8(std::wstring_view(LogFileText())));
  // Answering "Yes" selects the dump in Explorer, or the log when no dump was written.
  ShowMessage("QELVANE has crashed", text, crash_report.dump_written ? crash_report.dump_path : LogFileText());

  // The exit code is the exception's own, such as 0xC0000005 for an access violation. Ending the
  // process this way runs no destructors or exit handlers, which could fail again on damaged
  // state.
  TerminateProcess(GetCurrentProcess(), record != nullptr ? record->ExceptionCode : 3);
  // Keeps the promise of noreturn should the call above come back.
  BlockForever();
}

// Returns after the box is closed, and the process goes on. The line is logged before the lock is
// taken, so it is not held up by another caller's open box.
void ReportFatalError(std::string_view title, std::string_view message, FatalErrorKind kind) {
  if (spdlog::logger* logger = CoreLogger()) logger->error("{}: {}", title, message);
  kuv::FlushLogging();
  std::lock_guard lock(FatalReportMutex());
  // log_message is false because the error is logged above and DumpThread would log it again. A
  // dump is written for kFault only; other kinds get just the text report.
  CrashReport report{
      .thread_id = GetCurrentThreadId(), .log_message = false, .write_dump = kind == FatalErrorKind::kFault};
  FormatFatalErrorMessage(report.message, BuildVersionFull(), title, message);
  WriteCrashFiles(report, L"error");
  const std::string log_file = ToUtf8(std::wstring_view(LogFileText()));
  const std::string dump = report.dump_written ? ToUtf8(std::wstring_view(report.dump_path)) : "";
  ShowMessage(std::string(title), FatalErrorBoxText(message, dump, log_file),
              log_file.empty() ? nullptr : LogFileText());
}

// Must run on the failing thread: it tests that thread's hold on the loader lock and may fall back
// to writing there. The results come back in the report's paths and flags.
void WriteCrashFiles(CrashReport& report, const wchar_t* suffix) {
  FormatCrashFilePath(report.dump_path, DumpFolderText(), DumpStemText(), suffix, L".dmp");
  FormatCrashFilePath(report.report_path, DumpFolderText(), DumpStemText(), suffix, L".txt");
  // Fails without harm when the folder exists. It creates the last level only, so the parent must
  // be there.
  CreateDirectoryW(DumpFolderText(), nullptr);
  if (HoldsLoaderLock()) {
    LogCritical("Crash dump: the failing thread holds the loader lock, where no thread can start; writing on it");
    DumpThread(report);
    return;
  }
  WriterStart& start = writer_starts[next_writer_start.fetch_add(1) % std::size(writer_starts)];
  // The slot is reset before the thread is created; a taken flag left over from an earlier report
  // would make the new writer leave at once.
  start.report = &report;
  start.taken.store(false);
  if (start.started == nullptr) start.started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (start.started != nullptr) ResetEvent(start.started);
  // The writer gets 256 KB of its own stack, reserved rather than committed, so it does not depend
  // on what the failing thread has left after an overflow.
  const HANDLE thread = start.started == nullptr ? nullptr
                                                 : CreateThread(nullptr, 262144, &DumpThreadEntry, &start,
                                                                STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr || WaitForSingleObject(start.started, kWriterStartMs) != WAIT_OBJECT_0) {
    // Decides the race at the 3 s limit. If the writer claimed the report just before, the
    // exchange returns true and the failing thread waits for it below instead of writing a second
    // time.
    if (!start.taken.exchange(true)) {
      LogCritical("Crash dump: the writer thread did not start within 3 s; writing on the failing thread");
      // Closing the handle does not stop the thread; if it starts later, it finds the report taken
      // and ends.
      if (thread != nullptr) CloseHandle(thread);
      DumpThread(report);
      return;
    }
  }
  if (thread == nullptr) return;
  if (WaitForSingleObject(thread, kWriterLimitMs) != WAIT_OBJECT_0) {
    LogCritical("Crash dump: the writer did not finish within 30 s; no dump or report is written");
  }
  CloseHandle(thread);
}

namespace {

// The report is written before the dump as well: a dump that never ends (or
// a process ended while it is written) still leaves the failure's text.
void WriteReportFile(CrashReport& report) {
  // CREATE_ALWAYS empties an existing file, so the second call in DumpThread replaces the first
  // report instead of adding to it.
  const HANDLE text = CreateFileW(report.report_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (text == INVALID_HANDLE_VALUE) return;
  // A UTF-16 unit needs at most 3 bytes in UTF-8, so 3072 bytes hold any 1024 units.
  char log_file[3072];
  char dump_path[3072];
  ToUtf8(log_file, sizeof(log_file), LogFileText());
  ToUtf8(dump_path, sizeof(dump_path), report.dump_path);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  char body[kReportCapacity];
  std::size_t length = FormatTextReport(body, report.message, local, BuildVersionFull(), log_file,
                                        report.dump_written ? dump_path : nullptr);
  // The 16 bytes cover "Frames: " (8), the line end (2) and the terminator (1), with some left for
  // the frames themselves.
  if (report.frames != nullptr && report.frames[0] != '\0' && length + 16 < sizeof(body)) {
    const int added = std::snprintf(body + length, sizeof(body) - length, "Frames: %s\r\n", report.frames);
    // snprintf returns the length it wanted, not what it wrote. With 100 bytes left and 300
    // wanted, length is held to sizeof(body) - 1, and the last two characters then become the line
    // end that was cut off.
    if (added > 0) length = std::min(sizeof(body) - 1, length + static_cast<std::size_t>(added));
    if (length == sizeof(body) - 1) {
      body[length - 2] = '\r';
      body[length - 1] = '\n';
    }
  }
  DWORD written = 0;
  // A short write counts as a failure.
  report.report_written = WriteFile(text, body, static_cast<DWORD>(length), &written, nullptr) && written == length;
  CloseHandle(text);
}

}  // namespace

// Runs on the writer thread or, as a fallback, on the failing one. The dump is therefore told the
// failing thread through report.thread_id, not taken from the current thread.
void DumpThread(CrashReport& report) {
  WriteReportFile(report);
  // The failure is in the log before the dump is attempted: a dump that
  // hangs or a process that ends meanwhile still leaves its line.
  spdlog::logger* logger = report.log_message ? CoreLogger() : nullptr;
  if (logger != nullptr) {
    logger->log(spdlog::source_loc{__FILE__, __LINE__, "qel::diag::DumpThread"}, spdlog::level::critical, "{}",
                report.message);
    if (report.frames != nullptr && report.frames[0] != '\0') {
      logger->log(spdlog::source_loc{__FILE__, __LINE__, "qel::diag::DumpThread"}, spdlog::level::critical,
                  "Crash frames: {}", report.frames);
    }
    kuv::FlushLogging();
  }
  dump_under_way.store(true);
  // Leaves a few seconds of the writer's 30 s for the report and the log.
  report.dump_written =
      report.write_dump && WriteProcessMinidump(report.dump_path, report.thread_id, report.exception, 25000);
  // Written again now that dump_written is true, so the report names the dump.
  if (report.dump_written) WriteReportFile(report);

  if (logger != nullptr && report.dump_written) {
    char dump_path[3072];
    ToUtf8(dump_path, sizeof(dump_path), report.dump_path);
    logger->log(spdlog::source_loc{__FILE__, __LINE__, "qel::diag::DumpThread"}, spdlog::level::critical,
                "Crash dump: {}", dump_path);
  }
  kuv::FlushLogging();
}

void ShowFatalMessage(const wchar_t* caption, const wchar_t* text, const wchar_t* select_path) {
  const bool can_select = select_path != nullptr && select_path[0] != L'\0';
  if (!FLAGS_message_boxes_storage_()) {
    // Unattended runs: the box becomes a log line, answered "No".
    if (spdlog::logger* logger = CoreLogger()) {
      logger->info("Message box: {}: {}", ToUtf8(std::wstring_view(caption)), ToUtf8(std::wstring_view(text)));
    }
    kuv::FlushLogging();
    return;
  }
  HWND main_window = nullptr;
  EnumWindows(&FindMainWindow, reinterpret_cast<LPARAM>(&main_window));
  // Only posts the request. ShowWindow would wait for the window's thread, which may be the one
  // that failed or hangs.
  if (main_window != nullptr) ShowWindowAsync(main_window, SW_MINIMIZE);
  const UINT buttons = can_select ? MB_YESNO : MB_OK;
  const int answer =
      MessageBoxW(nullptr, text, caption, buttons | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
  if (answer != IDYES || !can_select) return;
  // A writable array, because CreateProcessW may change the command line in place. The quotes keep
  // a path with spaces together.
  wchar_t command[1200];
  std::swprintf(command, 1200, L"explorer.exe /select,\"%ls\"", select_path);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    // Both handles are closed without waiting; Explorer runs on after this process ends.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace qel::diag
