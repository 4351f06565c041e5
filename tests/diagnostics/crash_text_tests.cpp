#include "diagnostics/crash_text.h"

#include <string>

#include <gtest/gtest.h>

namespace qel::diag {
namespace {

CrashFacts Record(std::uint32_t code, std::uint64_t address) {
  CrashFacts facts;
  facts.has_record = true;
  facts.code = code;
  facts.address = address;
  facts.thread_id = 42;
  facts.version = "1.2+abc";
  return facts;
}

std::string Message(const CrashFacts& facts) {
  char out[kMessageCapacity];
  FormatCrashMessage(out, facts);
  return out;
}

TEST(CrashText, AccessViolationNamesTheKindAndAddress) {
  const std::uint64_t parameters[] = {1, 0};
  CrashFacts facts = Record(0xC0000005, 0x140043cc7);
  facts.module_name = "qelvane.exe";
  facts.module_base = 0x140000000;
  facts.parameters = parameters;
  facts.parameter_count = 2;
  EXPECT_EQ(Message(facts),
            "QELVANE 1.2+abc crashed: access violation 0xC0000005 at qelvane.exe+0x43cc7 on thread 42 "
            "(write of address 0x0)");
  const std::uint64_t read[] = {0, 0x1234};
  facts.parameters = read;
  EXPECT_NE(Message(facts).find("(read of address 0x1234)"), std::string::npos);
  const std::uint64_t execute[] = {8, 0xAB};
  facts.parameters = execute;
  EXPECT_NE(Message(facts).find("(execute of address 0xab)"), std::string::npos);
}

TEST(CrashText, FatalErrorCarriesTheReason) {
  CrashFacts facts = Record(kFatalErrorCode, 0x1000);
  facts.fatal_reason = "std::terminate: uncaught exception: qel_crash_test: an exception nobody catches";
  EXPECT_EQ(Message(facts),
            "QELVANE 1.2+abc crashed: fatal error 0xE07A3C19 at 0x0000000000001000 on thread 42: "
            "std::terminate: uncaught exception: qel_crash_test: an exception nobody catches");
}

TEST(CrashText, ExceptionTextComesBeforeTheReason) {
  CrashFacts facts = Record(kMsvcExceptionCode, 0);
  facts.exception_text = "bad thing";
  facts.fatal_reason = "ignored";
  EXPECT_EQ(Message(facts),
            "QELVANE 1.2+abc crashed: unhandled C++ exception 0xE06D7363 at 0x0000000000000000 on thread 42: bad thing");
}

TEST(CrashText, NoRecord) {
  CrashFacts facts;
  facts.version = "v";
  facts.thread_id = 7;
  EXPECT_EQ(Message(facts), "QELVANE v crashed: exception 0x00000000 at 0x0000000000000000 on thread 7");
}

TEST(CrashText, OnlyFaultsNobodyHandledAreCrashes) {
  struct Case {
    std::uint32_t code;
    std::uint32_t flags;
    UnhandledAction expected;
  };
  for (const Case& c : {
           Case{0xC0000005, 0, UnhandledAction::kCrash},
           Case{0xC00000FD, 0, UnhandledAction::kCrash},
           Case{0x80000003, 0, UnhandledAction::kCrash},
           Case{kFatalErrorCode, kNonContinuableFlag, UnhandledAction::kCrash},
           Case{kMsvcExceptionCode, kNonContinuableFlag, UnhandledAction::kCrash},
           Case{kMsvcExceptionCode, 0, UnhandledAction::kCrash},
           Case{kGccExceptionCode, 0, UnhandledAction::kContinueToTerminate},
           Case{kGccExceptionCode, kNonContinuableFlag, UnhandledAction::kCrash},
           // A thread's name and debug output, as raised for a debugger.
           Case{0x406D1388, 0, UnhandledAction::kContinue},
           Case{0x40010006, 0, UnhandledAction::kContinue},
           Case{0x4001000A, 0, UnhandledAction::kContinue},
           Case{0x406D1388, kNonContinuableFlag, UnhandledAction::kCrash},
           // A fatal application exit is no notice.
           Case{0x40000015, 0, UnhandledAction::kCrash},
       }) {
    EXPECT_EQ(ClassifyUnhandled(c.code, c.flags), c.expected) << std::hex << c.code << " flags " << c.flags;
  }
}

TEST(CrashText, CodeNames) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x80000003, "breakpoint"},
      {0xC0000005, "access violation"},
      {0xC0000006, "in-page error (a file or the page file could not be read)"},
      {0xC000001D, "illegal instruction"},
      {0xC0000094, "integer divide by zero"},
      {0xC0000096, "privileged instruction"},
      {0xC00000FD, "stack overflow"},
      {0xE06D7363, "unhandled C++ exception"},
      {0xE07A3C19, "fatal error"},
      {0xC0000409, "exception"},
      {0x20474343, "exception"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(CrashCodeName(code), name) << std::hex << code;
}

TEST(CrashText, LongReasonsAreCut) {
  const std::string reason(5000, 'r');
  CrashFacts facts = Record(kFatalErrorCode, 0);
  facts.fatal_reason = reason.c_str();
  const std::string message = Message(facts);
  EXPECT_LT(message.size(), kMessageCapacity);
  EXPECT_EQ(message.size(), message.find(": rrr") + 2 + 1397);
}

TEST(TextReport, CrLfLinesAndTheDump) {
  std::tm time{};
  time.tm_year = 126;
  time.tm_mon = 11;
  time.tm_mday = 19;
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 7;
  char out[kReportCapacity];
  const std::size_t length = FormatTextReport(out, "boom", time, "1.2+abc", "C:\\l\\qelvane_004.log",
                                              "C:\\l\\qelvane_004_crash.dmp");
  EXPECT_EQ(std::string(out, length),
            "boom\r\n\r\nTime: 2026-12-19 09:05:07\r\nVersion: 1.2+abc\r\nLog: C:\\l\\qelvane_004.log\r\n"
            "Dump: C:\\l\\qelvane_004_crash.dmp\r\n");
  FormatTextReport(out, "boom", time, "v", "", nullptr);
  EXPECT_NE(std::string(out).find("Log: \r\nDump: (could not be written)\r\n"), std::string::npos);
}

TEST(TextReport, StaysWithin4095Bytes) {
  const std::string message(kMessageCapacity - 1, 'm');
  const std::string path(3000, 'p');
  char out[kReportCapacity];
  const std::size_t length = FormatTextReport(out, message.c_str(), std::tm{}, "v", path.c_str(), path.c_str());
  EXPECT_EQ(length, 4095u);
  EXPECT_EQ(std::string(out).size(), 4095u);
}

TEST(BoxText, CrashWithAndWithoutDump) {
  const std::string written = CrashBoxText("boom", "C:\\d.dmp", "C:\\l.log");
  EXPECT_EQ(written.find("boom\n\nCrash dump:\nC:\\d.dmp\n\nLog:\nC:\\l.log\n\nPlease attach the .dmp file"), 0u);
  // The dump is program memory; the box must not promise it holds nothing personal.
  EXPECT_EQ(written.find("no personal files"), std::string::npos);
  EXPECT_NE(written.find("can include file paths and your user name"), std::string::npos);
  const std::string missing = CrashBoxText("boom", "", "");
  EXPECT_EQ(missing.find("boom\n\n(The crash dump could not be written.)\n\nLog:\n(no log file)\n\nPlease attach the log"),
            0u);
}

TEST(BoxText, FatalError) {
  EXPECT_EQ(FatalErrorBoxText("No game", "C:\\e.dmp", "C:\\l.log"),
            "No game\n\nLog:\nC:\\l.log\n\nDiagnostic dump:\nC:\\e.dmp\n\nPlease attach the log to your bug report."
            "\n\nOpen the folder now?");
  EXPECT_EQ(FatalErrorBoxText("No game", "", ""),
            "No game\n\nLog:\n(no log file)\n\n\nPlease attach the log to your bug report.\n\nOpen the folder now?");
}

TEST(FatalErrorMessage, Composed) {
  char out[kMessageCapacity];
  FormatFatalErrorMessage(out, "v", "QELVANE could not start", "no game");
  EXPECT_STREQ(out, "QELVANE v: QELVANE could not start: no game");
}

}  // namespace
}  // namespace qel::diag
