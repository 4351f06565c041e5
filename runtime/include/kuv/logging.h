#pragma once

// The runtime's logging on spdlog: one logger per category, all sharing the
// same sinks (console, log file, and whatever AddSink adds).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace kuv {

struct LogConfig {
  std::string app_name;
  // Folder of the numbered log file when `log_file` is empty.
  std::string log_folder;
  std::optional<std::string> log_file;
  std::string level = "info";
  // Category name to level name; categories not listed use `level`.
  std::map<std::string, std::string> category_levels;
};

// Console logging until InitLogging; safe to call more than once.
void InitLoggingEarly();

// The `[log_levels]` table of a TOML file (category = "level"). A missing
// or damaged file gives an empty map.
std::map<std::string, std::string> ParseCategoryLevelsFromConfig(const std::filesystem::path& path);

LogConfig BuildLogConfig(const char* log_file, std::string_view level,
                         std::map<std::string, std::string> category_levels);

// Adds the log file (creating its folder) and applies the levels. A file
// that cannot be opened is reported on the console; logging goes on there.
void InitLogging(const LogConfig& config);

// Follows later changes of the option `log_level`.
void RegisterLogLevelCallback();

// The sink sees every message of every category from now on.
void AddSink(std::shared_ptr<spdlog::sinks::sink> sink);
void FlushLogging();
void ShutdownLogging();

using LogCategoryId = std::uint32_t;
LogCategoryId RegisterLogCategory(std::string_view name);
// Null for an id that was never registered.
spdlog::logger* GetLoggerRaw(LogCategoryId id);
std::shared_ptr<spdlog::logger> GetLogger(std::string_view category);

// Unknown names give nullopt.
std::optional<int> ParseLogLevel(std::string_view name);

}  // namespace kuv
