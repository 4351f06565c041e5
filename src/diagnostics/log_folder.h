#pragma once

// The numbered log files of the logs folder: qelvane_NNN.log with the crash
// files of the same run (qelvane_NNN_crash.dmp ...), at most nine earlier
// runs kept beside the new one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace qel::diag {

// The run number of a file name "qelvane_" + 1 to 9 digits + "." or "_";
// empty for any other name.
std::optional<std::uint32_t> LogGroupNumber(std::string_view file_name);

// Creates the folder (errors ignored) and creates and deletes a probe file
// in it.
bool IsWritableLogFolder(const std::filesystem::path& folder);

// The first writable candidate, or empty.
std::optional<std::filesystem::path> FirstWritableLogFolder(const std::vector<std::filesystem::path>& candidates);

// Deletes the oldest groups until nine remain and returns the new log file
// (one past the largest number) in `folder`. Errors are ignored.
std::filesystem::path NextNumberedLogFile(const std::filesystem::path& folder);

// The candidates in order: logs beside the executable, logs in the user-data
// root (when given), qelvane\logs in the temporary folder (when known).
std::vector<std::filesystem::path> LogFolderCandidates(const std::filesystem::path& executable_folder,
                                                       const std::filesystem::path& user_data_root,
                                                       const std::filesystem::path& temporary_folder);

}  // namespace qel::diag
