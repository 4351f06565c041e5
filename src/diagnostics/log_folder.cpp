/*
 * Picks the folder and the number for a new log file and limits how many earlier runs stay on
 * disk. A folder counts as writable only when a probe file can really be created in it. Files are
 * grouped by the run number parsed from their names, so a log and its crash files are kept or
 * deleted together.
 */
#include "diagnostics/log_folder.h"

#include <map>
#include <system_error>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qel::diag {
namespace {

constexpr std::string_view kPrefix = "qelvane_";
// The largest accepted number, 999999999, fits std::uint32_t, so the parsing loop cannot overflow.
constexpr std::size_t kMaxDigits = 9;
constexpr std::size_t kKeptGroups = 9;

bool CreateProbeFile(const std::filesystem::path& probe) {
#ifdef _WIN32
  // The system deletes the probe when its only handle closes, so no separate delete is needed
  // here.
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
#else
  const int file = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (file < 0) return false;
  ::close(file);
  ::unlink(probe.c_str());
  return true;
#endif
}

}  // namespace

std::optional<std::uint32_t> LogGroupNumber(std::string_view file_name) {
  if (!file_name.starts_with(kPrefix)) return std::nullopt;
  std::size_t pos = kPrefix.size();
  std::uint32_t number = 0;
  std::size_t digits = 0;
  for (; pos < file_name.size() && file_name[pos] >= '0' && file_name[pos] <= '9'; ++pos, ++digits) {
    if (digits == kMaxDigits) return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(file_name[pos] - '0');
  }
  // Digits must be present and something must follow them: "qelvane_.log" and "qelvane_012" are
  // both refused.
  if (digits == 0 || pos == file_name.size()) return std::nullopt;
  if (file_name[pos] != '.' && file_name[pos] != '_') return std::nullopt;
  return number;
}

bool IsWritableLogFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // This check decides, not the result of the creation above, so a folder that already exists
  // passes.
  if (!std::filesystem::is_directory(folder, error)) return false;
  return CreateProbeFile(folder / ".qelvane-write-test");
}

std::optional<std::filesystem::path> FirstWritableLogFolder(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& folder : candidates) {
    if (IsWritableLogFolder(folder)) return folder;
  }
  return std::nullopt;
}

std::filesystem::path NextNumberedLogFile(const std::filesystem::path& folder) {
  std::map<std::uint32_t, std::vector<std::filesystem::path>> groups;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    const std::string name = it->path().filename().string();
    // The key is the parsed value, so differently padded names such as qelvane_7.log and
    // qelvane_007.log share a group.
    if (const auto number = LogGroupNumber(name)) groups[*number].push_back(it->path());
  }
  // One past the largest number; gaps are not refilled. With groups 3 to 14 the next is 15, and
  // the loop below removes 3, 4 and 5.
  const std::uint64_t next = groups.empty() ? 1 : std::uint64_t{groups.rbegin()->first} + 1;
  while (groups.size() > kKeptGroups) {
    for (const auto& file : groups.begin()->second) {
      std::error_code remove_error;
      std::filesystem::remove(file, remove_error);
    }
    // The group leaves the map even when a file could not be deleted, which guarantees that the
    // loop ends.
    groups.erase(groups.begin());
  }
  // Three digits are a minimum width: 7 becomes 007, while 1234 stays whole.
  return folder / fmt::format("qelvane_{:03d}.log", next);
}

std::vector<std::filesystem::path> LogFolderCandidates(const std::filesystem::path& executable_folder,
                                                       const std::filesystem::path& user_data_root,
                                                       const std::filesystem::path& temporary_folder) {
  std::vector<std::filesystem::path> candidates{executable_folder / "logs"};
  if (!user_data_root.empty()) candidates.push_back(user_data_root / "logs");
  if (!temporary_folder.empty()) candidates.push_back(temporary_folder / "qelvane" / "logs");
  return candidates;
}

}  // namespace qel::diag
