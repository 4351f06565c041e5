// The dump helper as a process of its own: this test program serves as its
// own helper and as an idle target, as the program does.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>

#include "diagnostics/minidump_writer_win.h"
#include "kuv_hard_exit.h"

namespace qel::diag {
namespace {

constexpr wchar_t kIdleTargetSwitch[] = L"--qel_test_idle_target";
constexpr wchar_t kDeadlineSwitch[] = L"--qel_test_sleeper_with_deadline";

// Before gtest runs, as the program's entry does: a helper's command line
// is served, an idle target sleeps until it is ended.
const bool served_as_helper_or_target = [] {
  const wchar_t* command_line = GetCommandLineW();
  if (const auto code = RunMinidumpHelper(command_line)) std::exit(*code);
  if (std::wcsstr(command_line, kIdleTargetSwitch) != nullptr) {
    // A wait the system ends when the process is ended from outside (under
    // Wine a plain Sleep loop is not).
    const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (;;) WaitForSingleObject(never, INFINITE);
  }
  if (std::wcsstr(command_line, kDeadlineSwitch) != nullptr) {
    // Under Wine a plain Sleep loop outlives an end from outside; only the
    // deadline ends it.
    if (!kuv::ArmHardExitDeadline(1000)) std::exit(5);
    for (;;) Sleep(1000);
  }
  return false;
}();

std::wstring ThisProgram() {
  wchar_t path[1024];
  const DWORD length = GetModuleFileNameW(nullptr, path, 1024);
  return std::wstring(path, length);
}

struct Process {
  PROCESS_INFORMATION info{};
  ~Process() {
    if (info.hProcess != nullptr) {
      TerminateProcess(info.hProcess, 9);
      WaitForSingleObject(info.hProcess, 10000);
      CloseHandle(info.hProcess);
    }
  }
};

bool Start(Process& process, const std::wstring& arguments, DWORD flags = 0) {
  const std::wstring program = ThisProgram();
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                      &process.info)) {
    return false;
  }
  if ((flags & CREATE_SUSPENDED) == 0) {
    CloseHandle(process.info.hThread);
    process.info.hThread = nullptr;
  }
  return true;
}

// A target that is up: it has reached gtest's static initialisers.
bool StartIdleTarget(Process& target) {
  if (!Start(target, kIdleTargetSwitch)) return false;
  Sleep(500);
  return WaitForSingleObject(target.info.hProcess, 0) == WAIT_TIMEOUT;
}

std::wstring HelperArguments(DWORD target_id, const std::wstring& dump_path, DWORD limit_ms) {
  wchar_t text[1400];
  std::swprintf(text, 1400, L"--qel_minidump_helper %lx 0 0 \"%ls\" %lx", target_id, dump_path.c_str(), limit_ms);
  return text;
}

// A pipe that takes a few bytes and is never read: the dump written into
// it blocks in its write for good, as a writer stuck in the system would.
// The helper writes to "{dump}.part" first.
struct UndrainedPipe {
  std::wstring name;
  HANDLE server = INVALID_HANDLE_VALUE;
  UndrainedPipe() {
    name = L"\\\\.\\pipe\\qel_dump_sink_" + std::to_wstring(GetCurrentProcessId());
    server = CreateNamedPipeW((name + L".part").c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512,
                              0, nullptr);
  }
  ~UndrainedPipe() {
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
  }
};

// A helper whose dump blocks in an undrained pipe, serving an idle target.
struct BlockedHelper {
  UndrainedPipe sink;
  Process target;
  Process helper;
};

bool StartBlockedHelper(BlockedHelper& run, DWORD limit_ms, DWORD flags = 0) {
  return run.sink.server != INVALID_HANDLE_VALUE && StartIdleTarget(run.target) &&
         Start(run.helper, HelperArguments(run.target.info.dwProcessId, run.sink.name, limit_ms), flags);
}

struct HelperEnd {
  DWORD code = 0xFFFFFFFF;
  double seconds = 0;
  bool ended = false;
};

HelperEnd AwaitEnd(Process& helper, DWORD wait_ms) {
  const auto start = std::chrono::steady_clock::now();
  HelperEnd end;
  end.ended = WaitForSingleObject(helper.info.hProcess, wait_ms) == WAIT_OBJECT_0;
  end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (end.ended) GetExitCodeProcess(helper.info.hProcess, &end.code);
  return end;
}

TEST(MinidumpHelper, EndsWithinItsLimitWhenItsWriterNeverReturns) {
  BlockedHelper run;
  ASSERT_TRUE(StartBlockedHelper(run, 2000));
  auto& [sink, target, helper] = run;
  // The limit (2 s) and the start of a process on a loaded machine.
  const HelperEnd end = AwaitEnd(helper, 40000);
  ASSERT_TRUE(end.ended) << "the helper outlived its 2 s limit by more than 38 s";
  EXPECT_EQ(end.code, static_cast<DWORD>(kHelperLimitPassed));
  // The target still runs: the helper ended, not its target.
  EXPECT_EQ(WaitForSingleObject(target.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(MinidumpHelper, EndsAtItsDeadlineWhenItsOwnEndCannotRun) {
  if (kuv::CurrentHardExitRoute() != kuv::HardExitRoute::kLinuxExitGroup) {
    GTEST_SKIP() << "the system itself ends a process from outside";
  }
  BlockedHelper run;
  ASSERT_TRUE(StartBlockedHelper(run, 1000, CREATE_SUSPENDED));
  auto& [sink, target, helper] = run;
  ResumeThread(helper.info.hThread);
  // Its writer has opened the dump: the deadline was armed before.
  ASSERT_TRUE(ConnectNamedPipe(sink.server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
  // The thread that would end it when its 1 s limit passes never runs again.
  SuspendThread(helper.info.hThread);
  CloseHandle(helper.info.hThread);
  const HelperEnd end = AwaitEnd(helper, 40000);
  ASSERT_TRUE(end.ended) << "the helper outlived its deadline (1 s + 3 s) by more than 36 s";
  EXPECT_EQ(WaitForSingleObject(target.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(MinidumpHelper, EndsSoonAfterItsTargetEnds) {
  BlockedHelper run;
  ASSERT_TRUE(StartBlockedHelper(run, 120000));
  auto& [sink, target, helper] = run;
  Sleep(1000);
  ASSERT_EQ(WaitForSingleObject(helper.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(target.info.hProcess, 7);
  const HelperEnd end = AwaitEnd(helper, 30000);
  ASSERT_TRUE(end.ended) << "the helper outlived its target by 30 s";
  EXPECT_EQ(end.code, static_cast<DWORD>(kHelperTargetEnded));
}

TEST(MinidumpHelper, WritesTheDumpOfALiveTarget) {
  Process target;
  ASSERT_TRUE(StartIdleTarget(target));
  wchar_t folder[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring dump =
      std::wstring(folder) + L"qel_helper_test_" + std::to_wstring(GetCurrentProcessId()) + L".dmp";
  Process helper;
  ASSERT_TRUE(Start(helper, HelperArguments(target.info.dwProcessId, dump, 60000)));
  const HelperEnd end = AwaitEnd(helper, 90000);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.code, static_cast<DWORD>(kHelperDumpWritten));
  char signature[4] = {};
  if (std::FILE* file = _wfopen(dump.c_str(), L"rb")) {
    EXPECT_EQ(std::fread(signature, 1, 4, file), 4u);
    std::fclose(file);
  }
  EXPECT_EQ(std::string(signature, 4), "MDMP");
  EXPECT_EQ(GetFileAttributesW((dump + L".part").c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(dump.c_str());
}

TEST(MinidumpHelper, RefusesATargetThatIsNotThere) {
  Process helper;
  // Process ids are multiples of four: this one names no process.
  ASSERT_TRUE(Start(helper, HelperArguments(0xFFFFFFF1, L"unused.dmp", 60000)));
  const HelperEnd end = AwaitEnd(helper, 30000);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.code, static_cast<DWORD>(kHelperBadRequest));
}

TEST(MinidumpHelper, AClosedJobEndsTheProcessesInIt) {
  const HANDLE job = CreateKillOnCloseJob();
  ASSERT_NE(job, nullptr);
  Process child;
  ASSERT_TRUE(Start(child, kIdleTargetSwitch, CREATE_SUSPENDED));
  ASSERT_TRUE(AssignProcessToJobObject(job, child.info.hProcess));
  ResumeThread(child.info.hThread);
  CloseHandle(child.info.hThread);
  Sleep(500);
  ASSERT_EQ(WaitForSingleObject(child.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(job);
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST(MinidumpHelper, TheKernelEndsAProcessAtItsDeadlineWhateverItIsBlockedIn) {
  if (kuv::CurrentHardExitRoute() != kuv::HardExitRoute::kLinuxExitGroup) {
    GTEST_SKIP() << "the system itself ends a process from outside";
  }
  Process sleeper;
  ASSERT_TRUE(Start(sleeper, kDeadlineSwitch));
  // Its 1 s deadline and the start of a process on a loaded machine.
  const HelperEnd end = AwaitEnd(sleeper, 30000);
  ASSERT_TRUE(end.ended) << "the process outlived its 1 s deadline by 29 s";
  EXPECT_NE(end.code, 5u) << "no deadline was armed";
}

TEST(MinidumpHelper, AwaitsTheWriterTheTargetOrTheLimit) {
  const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE set = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  struct Case {
    HANDLE work;
    HANDLE target;
    HelperWait expected;
  };
  for (const Case& c : {Case{set, never, HelperWait::kWorkDone}, Case{never, set, HelperWait::kTargetEnded},
                        Case{set, set, HelperWait::kWorkDone}, Case{never, never, HelperWait::kLimitPassed},
                        Case{never, nullptr, HelperWait::kLimitPassed}}) {
    EXPECT_EQ(AwaitHelperWork(c.work, c.target, 50), c.expected);
  }
  CloseHandle(never);
  CloseHandle(set);
}

TEST(MinidumpHelper, ItsLimitFollowsItsParentsWaitWithinBounds) {
  // It ends itself before its parent would end it from outside.
  for (const auto& [parent, limit] : {std::pair<DWORD, DWORD>{25000, 23000}, {0, 500}, {2400, 500}, {2600, 600},
                                     {122000, 120000}, {600000, 120000}, {0xFFFFFFFF, 120000}}) {
    EXPECT_EQ(HelperLimitFor(parent), limit) << parent;
  }
}

}  // namespace
}  // namespace qel::diag
