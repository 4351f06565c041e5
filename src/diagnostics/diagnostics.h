#pragma once

#include <filesystem>
#include <string_view>

namespace qel::diag {

// The calls of the application's start-up and failure paths; all lines go
// to the "core" category.

// Installs the process-wide crash handlers once, before the application
// object exists; later calls return at once.
void InstallCrashHandlers();
// Chooses the run's numbered log file in the first writable logs folder and
// prunes old ones, unless the option log_file names a file already.
void PrepareLogFile(const std::filesystem::path& user_data_root);
// Logs the block that describes the machine and the configuration.
void LogStartupReport(const std::filesystem::path& user_data_root, const std::filesystem::path& config_path);
// Crashes the process on purpose when qel_crash_test asks for it.
void RunCrashTest();
// Whether a fatal error is a fault of the program, worth a memory dump, or
// a message about what it was given (a refused value, a game that does not
// start).
enum class FatalErrorKind { kFault, kMessage };
// Logs "{title}: {message}", writes the report ("_error.txt") and, for a
// fault, a memory dump ("_error.dmp") beside the log and shows the message;
// returns when it is closed.
void ReportFatalError(std::string_view title, std::string_view message, FatalErrorKind kind = FatalErrorKind::kFault);
// Reports a fatal stop with `reason` (may be null) and ends the process.
[[noreturn]] void RaiseFatal(const char* reason);

}  // namespace qel::diag
