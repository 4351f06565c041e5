#pragma once

#include <filesystem>
#include <string_view>

namespace qel::diag {

// Crash handling, numbered log files and crash tests belong to the
// diagnostics subsystem; until it is in, these keep their contracts with
// the least behaviour.

// Installs the crash handlers once, before the application object exists.
void InstallCrashHandlers();
// Chooses the run's log file when the option log_file is empty.
void PrepareLogFile(const std::filesystem::path& user_data_root);
// Logs the start-up report: version, executable, folders.
void LogStartupReport(const std::filesystem::path& user_data_root, const std::filesystem::path& config_path);
// Crashes the process only when an option asks for a crash test.
void RunCrashTest();
// Logs "{title}: {message}", flushes the log and shows a modal message with
// the title; returns when the message is closed.
void ReportFatalError(std::string_view title, std::string_view message);

}  // namespace qel::diag
