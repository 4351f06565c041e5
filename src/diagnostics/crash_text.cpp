/*
 * Turns the facts of a crash or fatal error into the log line, the report file's text and the
 * message box texts. The line and the report go through FormatCut into arrays of the caller, which
 * cuts overlong text instead of failing. The two box texts are returned as std::string, which can
 * allocate. ClassifyUnhandled stands apart: it decides from code and flags whether an exception
 * counts as a crash at all.
 */
#include "diagnostics/crash_text.h"

#include <fmt/format.h>

namespace qel::diag {
namespace {

// format_to_n returns the full length the text would have had, not what it wrote, hence the clamp:
// with N = 512 and a text of 600, the length is 511 and the terminator goes to out[511].
template <std::size_t N, typename... Args>
std::size_t FormatCut(char (&out)[N], fmt::format_string<Args...> format, Args&&... args) {
  const auto result = fmt::format_to_n(out, N - 1, format, std::forward<Args>(args)...);
  const std::size_t length = result.size < N - 1 ? result.size : N - 1;
  out[length] = '\0';
  return length;
}

const char* AccessKind(std::uint64_t kind) {
  if (kind == 0) return "read";
  if (kind == 1) return "write";
  return "execute";
}

}  // namespace

// The literals for C++ exceptions and fatal errors repeat kMsvcExceptionCode and kFatalErrorCode,
// so change them together.
const char* CrashCodeName(std::uint32_t code) {
  switch (code) {
    case 0x80000003: return "breakpoint";
    case 0xC0000005: return "access violation";
    case 0xC0000006: return "in-page error (a file or the page file could not be read)";
    case 0xC000001D: return "illegal instruction";
    case 0xC0000094: return "integer divide by zero";
    case 0xC0000096: return "privileged instruction";
    case 0xC00000FD: return "stack overflow";
    case 0xE06D7363: return "unhandled C++ exception";
    case 0xE07A3C19: return "fatal error";
    default: return "exception";
  }
}

UnhandledAction ClassifyUnhandled(std::uint32_t code, std::uint32_t flags) {
  // Tested before the code, because Windows does not allow such an exception to be continued:
  // 0x20474343 with flags 0 goes on to terminate, with flags 1 it is a crash.
  if ((flags & kNonContinuableFlag) != 0) return UnhandledAction::kCrash;
  switch (code) {
    case kGccExceptionCode: return UnhandledAction::kContinueToTerminate;
    // A thread's name, and debug output (narrow and wide), for a debugger.
    case 0x406D1388:
    case 0x40010006:
    case 0x4001000A: return UnhandledAction::kContinue;
    // Anything else, informational ones such as a fatal application exit
    // (0x40000015) included, ends the program.
    default: return UnhandledAction::kCrash;
  }
}

void FormatCrashMessage(char (&out)[kMessageCapacity], const CrashFacts& facts) {
  char location[512];
  if (facts.has_record && facts.address != 0 && facts.module_name != nullptr) {
    // The offset stays the same wherever the module is loaded: address 0x7ff612341234 with base
    // 0x7ff612340000 gives "+0x1234".
    FormatCut(location, "{}+0x{:x}", facts.module_name, facts.address - facts.module_base);
  } else {
    FormatCut(location, "0x{:016X}", facts.has_record ? facts.address : 0);
  }

  // With location at most 511 bytes and detail at most 1399, 137 of the message's 2047 remain for
  // the version, code name and fixed words.
  char detail[1400] = "";
  // The first match wins, so an access violation with both parameters never shows exception_text
  // or fatal_reason.
  if (facts.has_record && facts.code == kAccessViolationCode && facts.parameter_count >= 2) {
    FormatCut(detail, " ({} of address 0x{:x})", AccessKind(facts.parameters[0]), facts.parameters[1]);
  } else if (facts.exception_text != nullptr) {
    FormatCut(detail, ": {}", facts.exception_text);
  } else if (facts.fatal_reason != nullptr && facts.fatal_reason[0] != '\0') {
    FormatCut(detail, ": {}", facts.fatal_reason);
  }

  const std::uint32_t code = facts.has_record ? facts.code : 0;
  FormatCut(out, "QELVANE {} crashed: {} 0x{:08X} at {} on thread {}{}", facts.version,
            facts.has_record ? CrashCodeName(code) : "exception", code, location, facts.thread_id, detail);
}

void FormatFatalErrorMessage(char (&out)[kMessageCapacity], const char* version, std::string_view title,
                             std::string_view message) {
  FormatCut(out, "QELVANE {}: {}: {}", version, title, message);
}

std::size_t FormatTextReport(char (&out)[kReportCapacity], const char* message, const std::tm& local_time,
                             const char* version, const char* log_file, const char* dump_path) {
  // std::tm counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0 print as
  // 2000-01. Only dump_path may be null here.
  return FormatCut(out, "{}\r\n\r\nTime: {:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}\r\nVersion: {}\r\nLog: {}\r\nDump: {}\r\n",
                   message, local_time.tm_year + 1900, local_time.tm_mon + 1, local_time.tm_mday,
                   local_time.tm_hour, local_time.tm_min, local_time.tm_sec, version, log_file,
                   dump_path != nullptr ? dump_path : "(could not be written)");
}

std::string CrashBoxText(std::string_view message, std::string_view dump_path, std::string_view log_file) {
  // An empty path selects the other wording in every dump-related slot, and dump_path itself then
  // prints nothing.
  const bool written = !dump_path.empty();
  // The dump is a copy of program memory: it can hold paths and the user
  // name, so the text must not promise otherwise.
  return fmt::format(
      "{}\n\n{}{}{}Log:\n{}\n\nPlease attach {} to your bug report, with the log. The dump holds the "
      "program's memory at the moment of the crash, which can include file paths and your user name.\n\n"
      "Open the folder now?",
      message, written ? "Crash dump:\n" : "(The crash dump could not be written.)\n\n", dump_path,
      written ? "\n\n" : "", log_file.empty() ? std::string_view("(no log file)") : log_file,
      written ? "the .dmp file" : "the log");
}

std::string FatalErrorBoxText(std::string_view message, std::string_view dump_path, std::string_view log_file) {
  // Unlike in CrashBoxText, a missing dump is left out without a note.
  const bool written = !dump_path.empty();
  return fmt::format("{}\n\nLog:\n{}\n{}{}\n\nPlease attach the log to your bug report.\n\nOpen the folder now?",
                     message, log_file.empty() ? std::string_view("(no log file)") : log_file,
                     written ? "\nDiagnostic dump:\n" : "", dump_path);
}

}  // namespace qel::diag
