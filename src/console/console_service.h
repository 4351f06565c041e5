#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qel::console {

// The kind of one output line; the console window colours lines by it.
enum class Severity : std::int32_t {
  Plain = 0,
  Ok = 1,
  Warning = 2,
  Error = 3,
  Echo = 4,
};

struct ScrollbackLine {
  Severity severity = Severity::Plain;
  std::string text;
};

// The developer console's command service: its commands and the output
// lines the console window shows. Commands run on the caller's thread (the
// UI thread for typed lines).
class Service final {
 public:
  using Handler = std::function<void(Service& service, const std::vector<std::string>& args)>;

  static constexpr std::size_t kScrollbackLimit = 4000;

  static Service& Instance();

  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Once: installs the host callbacks, registers the built-in commands and
  // prints the welcome line. Later calls do nothing.
  void Initialize(std::function<void()> quit, std::function<void()> unused, std::function<void(int)> show_console);
  bool initialized() const { return initialized_; }

  // One typed line: commands separated by ';', each a name and its words.
  void Submit(std::string_view line, std::string_view source);

  void Print(Severity severity, std::string text);
  // The newest lines (at most `max_lines`) into `out`, oldest first, unless
  // nothing changed since `since`. Answers the generation `out` now holds.
  std::uint64_t CopyScrollback(std::uint64_t since, std::vector<ScrollbackLine>& out, std::size_t max_lines);

  // The latest simulation tick that the engine reported.
  std::uint64_t last_tick() const { return last_tick_.load(std::memory_order_relaxed); }

 private:
  void RegisterBuiltins();
  void Execute(const std::vector<std::string>& words);
  void ShowOrSetOption(const std::vector<std::string>& words);

  std::mutex mutex_;
  std::mutex scrollback_mutex_;
  // Keyed by lower-cased name.
  std::map<std::string, Handler> commands_;
  std::deque<ScrollbackLine> scrollback_;
  std::uint64_t generation_ = 0;
  std::function<void()> quit_;
  std::function<void()> unused_;
  std::function<void(int)> show_console_;
  bool initialized_ = false;
  std::atomic<std::uint64_t> last_tick_{0};
};

// The console's "console" command words: 1 opens, 0 closes, -1 toggles.
int ConsoleStateRequest(std::string_view word);
// The visibility that a request of ConsoleStateRequest gives.
bool RequestedConsoleVisibility(int request, bool visible);

}  // namespace qel::console
