#pragma once

// The texts of a crash or fatal error: the one-line message, the text
// report beside the dump and the message box. Everything here formats into
// fixed buffers so that the crash path does not depend on the heap.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace qel::diag {

inline constexpr std::size_t kMessageCapacity = 2048;
inline constexpr std::size_t kReportCapacity = 4096;
inline constexpr std::uint32_t kFatalErrorCode = 0xE07A3C19;
inline constexpr std::uint32_t kAccessViolationCode = 0xC0000005;
inline constexpr std::uint32_t kMsvcExceptionCode = 0xE06D7363;
// What a GCC throw raises on 64-bit Windows; continuable.
inline constexpr std::uint32_t kGccExceptionCode = 0x20474343;

const char* CrashCodeName(std::uint32_t code);

// What the process-wide filter does with an exception nobody handled.
enum class UnhandledAction {
  kCrash,
  // A GCC throw no frame catches: continued, the run-time then calls
  // std::terminate, which reports it with the exception's text.
  kContinueToTerminate,
  // A notice raised for a debugger (a thread's name, debug output): it
  // reports no fault, and without a debugger it is simply continued.
  kContinue,
};
inline constexpr std::uint32_t kNonContinuableFlag = 0x1;
UnhandledAction ClassifyUnhandled(std::uint32_t code, std::uint32_t flags);

// What the handler learned about the failure.
struct CrashFacts {
  bool has_record = false;
  std::uint32_t code = 0;
  std::uint64_t address = 0;
  const std::uint64_t* parameters = nullptr;
  std::size_t parameter_count = 0;
  // File name of the module holding the address; null when none does.
  const char* module_name = nullptr;
  std::uint64_t module_base = 0;
  // what() of a thrown std::exception; null otherwise.
  const char* exception_text = nullptr;
  const char* fatal_reason = "";
  std::uint32_t thread_id = 0;
  const char* version = "";
};

// "QELVANE {version} crashed: {name} 0x{code} at {location} on thread {id}{detail}".
void FormatCrashMessage(char (&out)[kMessageCapacity], const CrashFacts& facts);

// "QELVANE {version}: {title}: {message}".
void FormatFatalErrorMessage(char (&out)[kMessageCapacity], const char* version, std::string_view title,
                             std::string_view message);

// The report file's text, CR LF line ends, at most kReportCapacity - 1
// bytes; dump_path null when the dump could not be written. Returns the
// length.
std::size_t FormatTextReport(char (&out)[kReportCapacity], const char* message, const std::tm& local_time,
                             const char* version, const char* log_file, const char* dump_path);

// Message box texts; empty dump_path when no dump was written, empty
// log_file when the run has none.
std::string CrashBoxText(std::string_view message, std::string_view dump_path, std::string_view log_file);
std::string FatalErrorBoxText(std::string_view message, std::string_view dump_path, std::string_view log_file);

}  // namespace qel::diag
