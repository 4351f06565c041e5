/*
 * Writes the start-up report and fatal errors to the "core" log, while the crash, log-file and
 * crash-test hooks are empty and return at once. A fatal error goes to the log first and to a box
 * second.
 */
#include "diagnostics.h"

#include <string>

#include <spdlog/spdlog.h>

#include "build_version.h"
#include "kuv/logging.h"
#include "kuv/message_box.h"

namespace qel::diag {

void InstallCrashHandlers() {}

void PrepareLogFile(const std::filesystem::path&) {}

void LogStartupReport(const std::filesystem::path& user_data_root, const std::filesystem::path& config_path) {
  auto logger = kuv::GetLogger("core");
  logger->info("QELVANE {}", BuildVersionFull());
  logger->info("  User data:     {}", user_data_root.string());
  logger->info("  Configuration: {}", config_path.string());
}

void RunCrashTest() {}

void ReportFatalError(std::string_view title, std::string_view message) {
  kuv::GetLogger("core")->error("{}: {}", title, message);
  // Flushed before the modal box, so the line is already out while the box waits to be closed.
  kuv::FlushLogging();
  const std::string text = std::string(message) + "\n\nThe log in the \"logs\" folder beside qelvane.exe has the details.";
  kuv::ShowSimpleMessageBox(kuv::kMessageBoxError, text, title);
}

}  // namespace qel::diag
