/*
 * Settles the log file once for the run, either from the log_file option or by a search for a
 * writable folder, and passes the result to SetDiagnosticPaths so that crash files land beside the
 * log.
 */
#include <system_error>

#include "diagnostics/crash_handlers_win.h"
#include "diagnostics/diagnostic_paths.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/log_folder.h"
#include "kuv/cvar.h"
#include "utf8_path.h"

namespace qel::diag {

void PrepareLogFile(const std::filesystem::path& user_data_root) {
  const std::string option = kuv::cvar::GetFlagByName("log_file");
  if (!option.empty()) {
    const std::filesystem::path log_file = PathFromUtf8(option);
    SetDiagnosticPaths(DumpFolderForLogFile(log_file), log_file);
    return;
  }
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  const auto folder = FirstWritableLogFolder(LogFolderCandidates(ExecutableFolder(), user_data_root, temporary));
  // Without a writable folder, both the option and the diagnostic paths stay as they were.
  if (!folder) return;
  const std::filesystem::path log_file = NextNumberedLogFile(*folder);
  kuv::cvar::SetFlagByName("log_file", PathToUtf8(log_file));
  SetDiagnosticPaths(*folder, log_file);
}

}  // namespace qel::diag
