#include "console/console_service.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "console/console_options.h"
#include "kuv/cvar.h"
#include "kuv/cvar_define.h"
#include "kuv/logging.h"

KUV_DEFINE_bool(qel_console_pause, false, "QELVANE",
                "Pause the simulation while the console is open (game commands then run when it closes)");

namespace qel::console {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Commands split at ';' outside double quotes.
std::vector<std::string_view> SplitCommands(std::string_view line) {
  std::vector<std::string_view> commands;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) {
      commands.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  commands.push_back(line.substr(start));
  return commands;
}

// Words split at blanks; double quotes group a word and are removed.
std::vector<std::string> SplitWords(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (const char c : command) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (IsBlank(c) && !quoted) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::string JoinWords(const std::vector<std::string>& words, std::size_t from) {
  std::string joined;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!joined.empty()) joined += ' ';
    joined += words[i];
  }
  return joined;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

Service& Service::Instance() {
  static Service service;
  return service;
}

void Service::Initialize(std::function<void()> quit, std::function<void()> unused,
                         std::function<void(int)> show_console) {
  {
    std::lock_guard lock(mutex_);
    if (initialized_) return;
    quit_ = std::move(quit);
    unused_ = std::move(unused);
    show_console_ = std::move(show_console);
    RegisterBuiltins();
    initialized_ = true;
  }
  Print(Severity::Plain, "QELVANE console. 'help' lists the commands, Tab completes, Up/Down browse the history.");
}

void Service::RegisterBuiltins() {
  commands_["quit"] = [](Service& service, const std::vector<std::string>&) {
    kuv::GetLogger("core")->info("Console: quit at tick {}", service.last_tick());
    if (service.quit_) service.quit_();
  };
  commands_["console"] = [](Service& service, const std::vector<std::string>& args) {
    const int request = ConsoleStateRequest(args.empty() ? std::string_view() : std::string_view(args.front()));
    if (service.show_console_) service.show_console_(request);
  };
  commands_["help"] = [](Service& service, const std::vector<std::string>&) {
    std::vector<std::string> names;
    {
      std::lock_guard lock(service.mutex_);
      for (const auto& entry : service.commands_) names.push_back(entry.first);
    }
    for (const std::string& name : names) service.Print(Severity::Plain, name);
  };
}

void Service::Submit(std::string_view line, std::string_view) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty()) return;
  Print(Severity::Echo, "] " + std::string(trimmed));
  for (const std::string_view command : SplitCommands(trimmed)) {
    const std::vector<std::string> words = SplitWords(command);
    if (!words.empty()) Execute(words);
  }
}

void Service::Execute(const std::vector<std::string>& words) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = commands_.find(Lower(words.front())); found != commands_.end()) handler = found->second;
  }
  if (!handler) {
    ShowOrSetOption(words);
    return;
  }
  const std::vector<std::string> args(words.begin() + 1, words.end());
  try {
    handler(*this, args);
  } catch (const std::exception& error) {
    Print(Severity::Error, words.front() + ": " + error.what());
  }
}

void Service::ShowOrSetOption(const std::vector<std::string>& words) {
  const std::string& name = words.front();
  const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(name);
  if (entry == nullptr || entry->type == kuv::cvar::kTypeCommand) {
    Print(Severity::Error, "unknown command or cvar '" + name + "' (try 'help', or Tab)");
    return;
  }
  if (words.size() == 1) {
    std::string line = name + " = \"" + kuv::cvar::GetFlagByName(name) + "\"";
    if (!entry->description.empty()) line += "  // " + entry->description;
    Print(Severity::Plain, std::move(line));
    return;
  }
  const std::string value = JoinWords(words, 1);
  if (!kuv::cvar::SetFlagByName(name, value)) {
    Print(Severity::Error, name + ": value '" + value + "' rejected");
    return;
  }
  Print(Severity::Ok, name + " = \"" + kuv::cvar::GetFlagByName(name) + "\"");
}

void Service::Print(Severity severity, std::string text) {
  std::lock_guard lock(scrollback_mutex_);
  scrollback_.push_back({severity, std::move(text)});
  ++generation_;
  while (scrollback_.size() > kScrollbackLimit) scrollback_.pop_front();
}

std::uint64_t Service::CopyScrollback(std::uint64_t since, std::vector<ScrollbackLine>& out, std::size_t max_lines) {
  std::lock_guard lock(scrollback_mutex_);
  if (since == generation_) return generation_;
  const std::size_t count = std::min(max_lines, scrollback_.size());
  out.assign(scrollback_.end() - static_cast<std::ptrdiff_t>(count), scrollback_.end());
  return generation_;
}

int ConsoleStateRequest(std::string_view word) {
  if (word == "open") return 1;
  if (word == "close") return 0;
  return -1;
}

bool RequestedConsoleVisibility(int request, bool visible) {
  if (request < 0) return !visible;
  return request != 0;
}

}  // namespace qel::console
