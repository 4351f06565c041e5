#include "kuv/logging.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/common.h>
#include <spdlog/details/periodic_worker.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "kuv/config_text.h"
#include "kuv/cvar.h"
#include "kuv/utf8_path.h"

namespace kuv {
namespace {

// Level, category, time and message; `%*` adds the source position when the
// caller used one of the SPDLOG_LOGGER_* macros.
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%n] %v%*";

constexpr spdlog::level::level_enum kDefaultLevel = spdlog::level::info;
constexpr spdlog::level::level_enum kFlushLevel = spdlog::level::warn;

constexpr std::size_t kEarlyMessages = 512;
// The file is written through a buffer: whoever follows it (a user with
// tail, a program test waiting for a line) sees every line within this.
constexpr std::chrono::seconds kFlushInterval{1};

// " [file.cpp:123]" for a message with a source position, nothing otherwise.
class SourcePositionFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    if (msg.source.empty()) return;
    std::string_view file = msg.source.filename;
    const auto separator = file.find_last_of("/\\");
    if (separator != std::string_view::npos) file.remove_prefix(separator + 1);
    fmt::format_to(std::back_inserter(dest), " [{}:{}]", file, msg.source.line);
  }

  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SourcePositionFlag>(); }
};

std::unique_ptr<spdlog::formatter> MakeFormatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<SourcePositionFlag>('*').set_pattern(kPattern);
  return formatter;
}

// Keeps the first messages logged before there is a log file, and counts
// the ones after them, so that the file gets the start of the run and says
// what it lacks.
class EarlySink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit EarlySink(std::size_t limit) : limit_(limit) {}
  template <typename Visit>
  void ForEach(Visit visit) {
    std::lock_guard lock(mutex_);
    for (const auto& message : kept_) visit(static_cast<const spdlog::details::log_msg&>(message));
    if (dropped_ == 0) return;
    const std::string text = fmt::format("{} more messages logged before the log file opened were dropped", dropped_);
    visit(spdlog::details::log_msg(spdlog::source_loc{}, "core", spdlog::level::warn, text));
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    if (kept_.size() < limit_) {
      kept_.emplace_back(message);
    } else {
      ++dropped_;
    }
  }
  void flush_() override {}

 private:
  const std::size_t limit_;
  std::vector<spdlog::details::log_msg_buffer> kept_;
  std::uint64_t dropped_ = 0;
};

struct LoggingState {
  std::mutex mutex;
  // Every logger writes to this one sink; the real sinks hang below it, so a
  // sink added later reaches loggers created earlier.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> console;
  std::shared_ptr<spdlog::sinks::sink> file;
  // Holds what is logged before the log file exists (option refusals from
  // the command line, say), so that the file still gets it.
  std::shared_ptr<EarlySink> early = std::make_shared<EarlySink>(kEarlyMessages);
  // Index is the category id; id 0 stays unused so that a zeroed id is none.
  std::vector<std::shared_ptr<spdlog::logger>> loggers{nullptr};
  std::map<std::string, LogCategoryId, std::less<>> ids;
  spdlog::level::level_enum level = kDefaultLevel;
  // Until InitLogging applies the configured levels every message is kept
  // for the early buffer; the console shows the default level meanwhile.
  bool configured = false;
  std::map<std::string, spdlog::level::level_enum, std::less<>> category_levels;
  std::uint64_t log_level_callback = 0;
  // Flushes the sinks every kFlushInterval once there is a log file.
  std::unique_ptr<spdlog::details::periodic_worker> flusher;
};

spdlog::level::level_enum LevelOfLocked(const LoggingState& state, std::string_view category) {
  if (!state.configured) return spdlog::level::trace;
  const auto it = state.category_levels.find(category);
  return it == state.category_levels.end() ? state.level : it->second;
}

LogCategoryId RegisterLocked(LoggingState& state, std::string_view name) {
  if (const auto it = state.ids.find(name); it != state.ids.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(name), state.sinks);
  logger->set_level(LevelOfLocked(state, name));
  logger->flush_on(kFlushLevel);
  const auto id = static_cast<LogCategoryId>(state.loggers.size());
  state.loggers.push_back(std::move(logger));
  state.ids.emplace(std::string(name), id);
  return id;
}

void ApplyLevelsLocked(LoggingState& state) {
  for (const auto& logger : state.loggers) {
    if (logger) logger->set_level(LevelOfLocked(state, logger->name()));
  }
}

// Never destroyed: loggers stay usable from static destructors and from
// threads still running at exit. The C library flushes the open log file
// when the process exits.
LoggingState& State() {
  static LoggingState* const state = [] {
    auto* created = new LoggingState();
    created->sinks->add_sink(created->early);
    RegisterLocked(*created, "core");
    RegisterLocked(*created, "cpu");
    return created;
  }();
  return *state;
}

// Stopped outside the lock: its flush may be waiting for it.
void StopFlusher() {
  LoggingState& state = State();
  std::unique_ptr<spdlog::details::periodic_worker> flusher;
  {
    std::lock_guard lock(state.mutex);
    flusher = std::move(state.flusher);
  }
  flusher.reset();
}

void ReplayEarlyLocked(const LoggingState& state, spdlog::sinks::sink& sink) {
  if (!state.early) return;
  state.early->ForEach([&](const spdlog::details::log_msg& message) {
    const std::string_view category(message.logger_name.data(), message.logger_name.size());
    const spdlog::level::level_enum level = state.configured ? LevelOfLocked(state, category) : kDefaultLevel;
    if (message.level >= level) sink.log(message);
  });
}

void AddConsoleLocked(LoggingState& state) {
  if (state.console) return;
  state.console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  state.console->set_formatter(MakeFormatter());
  if (!state.configured) state.console->set_level(kDefaultLevel);
  ReplayEarlyLocked(state, *state.console);
  state.sinks->add_sink(state.console);
}

std::filesystem::path ChooseLogFile(const LogConfig& config) {
  if (config.log_file && !config.log_file->empty()) return PathFromUtf8(*config.log_file);
  if (config.log_folder.empty()) return {};
  const std::string name = config.app_name.empty() ? std::string("kuv") : config.app_name;
  return std::filesystem::path(config.log_folder) / (name + ".log");
}

// For messages only: the path as UTF-8, which every path can be written in.
std::string DisplayText(const std::filesystem::path& path) { return PathToUtf8(path); }

}  // namespace

std::optional<int> ParseLogLevel(std::string_view name) {
  struct Name {
    std::string_view text;
    spdlog::level::level_enum level;
  };
  static constexpr std::array<Name, 9> kNames = {{
      {"trace", spdlog::level::trace},
      {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},
      {"warning", spdlog::level::warn},
      {"error", spdlog::level::err},
      {"err", spdlog::level::err},
      {"critical", spdlog::level::critical},
      {"off", spdlog::level::off},
  }};
  for (const Name& entry : kNames) {
    if (entry.text == name) return static_cast<int>(entry.level);
  }
  return std::nullopt;
}

void InitLoggingEarly() {
  LoggingState& state = State();
  std::lock_guard lock(state.mutex);
  AddConsoleLocked(state);
}

std::map<std::string, std::string> ParseCategoryLevelsFromConfig(const std::filesystem::path& path) {
  std::map<std::string, std::string> levels;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > cvar::kMaxConfigBytes) return levels;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  if (!file) return levels;
  toml::table table;
  try {
    table = cvar::ParseConfigText(contents.str());
  } catch (const toml::parse_error&) {
    // The option loader reads the same file and reports the damage.
    return levels;
  }
  const toml::table* section = table["log_levels"].as_table();
  if (!section) return levels;
  for (const auto& [key, node] : *section) {
    if (const auto* value = node.as_string()) levels.emplace(std::string(key.str()), value->get());
  }
  return levels;
}

LogConfig BuildLogConfig(const char* log_file, std::string_view level,
                         std::map<std::string, std::string> category_levels) {
  LogConfig config;
  if (log_file && *log_file) config.log_file = std::string(log_file);
  config.level = std::string(level);
  config.category_levels = std::move(category_levels);
  return config;
}

void InitLogging(const LogConfig& config) {
  LoggingState& state = State();
  // Messages are composed under the lock and logged after it, so that a
  // sink that logs itself cannot deadlock.
  std::vector<std::pair<spdlog::level::level_enum, std::string>> messages;
  {
    std::lock_guard lock(state.mutex);
    AddConsoleLocked(state);

    if (const auto level = ParseLogLevel(config.level)) {
      state.level = static_cast<spdlog::level::level_enum>(*level);
    } else {
      state.level = kDefaultLevel;
      messages.emplace_back(spdlog::level::warn, fmt::format("Unknown log level '{}'; using info", config.level));
    }
    state.category_levels.clear();
    for (const auto& [category, name] : config.category_levels) {
      if (const auto level = ParseLogLevel(name)) {
        state.category_levels.emplace(category, static_cast<spdlog::level::level_enum>(*level));
      } else {
        messages.emplace_back(spdlog::level::warn,
                              fmt::format("Unknown log level '{}' for category '{}'; it follows the global level",
                                          name, category));
      }
    }
    state.configured = true;
    state.console->set_level(spdlog::level::trace);
    ApplyLevelsLocked(state);

    if (state.file) {
      state.sinks->remove_sink(state.file);
      state.file.reset();
    }
    const std::filesystem::path file_path = ChooseLogFile(config);
    if (!file_path.empty()) {
      std::error_code error;
      if (file_path.has_parent_path()) std::filesystem::create_directories(file_path.parent_path(), error);
      try {
        auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file_path.string(), true);
        file->set_formatter(MakeFormatter());
        ReplayEarlyLocked(state, *file);
        state.file = std::move(file);
        state.sinks->add_sink(state.file);
        if (!state.flusher) {
          state.flusher = std::make_unique<spdlog::details::periodic_worker>([] { FlushLogging(); }, kFlushInterval);
          // Stopped before the statics made earlier (the sinks' mutexes
          // among them) go at exit.
          static const bool stops_at_exit = std::atexit(StopFlusher) == 0;
          (void)stops_at_exit;
        }
        messages.emplace_back(spdlog::level::debug, fmt::format("Logging to {}", DisplayText(file_path)));
      } catch (const std::exception& failure) {
        messages.emplace_back(spdlog::level::err,
                              fmt::format("Could not open the log file {}: {}; logging goes on to the console only",
                                          DisplayText(file_path), failure.what()));
      }
    }
    if (state.early) {
      state.sinks->remove_sink(state.early);
      state.early.reset();
    }
  }
  const auto core = GetLogger("core");
  for (const auto& [level, text] : messages) core->log(level, text);
}

void RegisterLogLevelCallback() {
  LoggingState& state = State();
  {
    std::lock_guard lock(state.mutex);
    if (state.log_level_callback != 0) return;
  }
  const std::uint64_t id = cvar::RegisterChangeCallback("log_level", [](std::string_view, std::string_view value) {
    LoggingState& state = State();
    const auto level = ParseLogLevel(value);
    if (level) {
      std::lock_guard lock(state.mutex);
      state.level = static_cast<spdlog::level::level_enum>(*level);
      ApplyLevelsLocked(state);
    } else {
      GetLogger("core")->warn("Unknown log level '{}'; the level stays as it was", value);
    }
  });
  bool duplicate = false;
  {
    std::lock_guard lock(state.mutex);
    if (state.log_level_callback == 0) {
      state.log_level_callback = id;
    } else {
      duplicate = true;
    }
  }
  if (duplicate) cvar::UnregisterChangeCallback(id);
}

void AddSink(std::shared_ptr<spdlog::sinks::sink> sink) {
  if (!sink) return;
  State().sinks->add_sink(std::move(sink));
}

void FlushLogging() {
  // Through a logger, so that a sink's failure goes to spdlog's error handler.
  GetLogger("core")->flush();
}

void ShutdownLogging() {
  LoggingState& state = State();
  StopFlusher();
  FlushLogging();
  std::lock_guard lock(state.mutex);
  state.sinks->set_sinks({});
  state.console.reset();
  state.file.reset();
  state.early.reset();
}

LogCategoryId RegisterLogCategory(std::string_view name) {
  LoggingState& state = State();
  std::lock_guard lock(state.mutex);
  return RegisterLocked(state, name);
}

spdlog::logger* GetLoggerRaw(LogCategoryId id) {
  LoggingState& state = State();
  std::lock_guard lock(state.mutex);
  return id < state.loggers.size() ? state.loggers[id].get() : nullptr;
}

std::shared_ptr<spdlog::logger> GetLogger(std::string_view category) {
  LoggingState& state = State();
  std::lock_guard lock(state.mutex);
  return state.loggers[RegisterLocked(state, category)];
}

}  // namespace kuv
