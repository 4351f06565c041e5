#pragma once

// The records the console's service, parser, scripts, commands and window
// share.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

struct PPCContext;

namespace qel::console {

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
  // Where a second column starts in the text (a byte offset); 0 for one
  // column. The window lines such columns up by the widths it measures, so
  // they stand straight in a proportional font too.
  std::uint32_t column = 0;
  bool operator==(const ScrollbackLine&) const = default;
};

enum class ArgKind : std::int32_t {
  WholeNumber = 0,
  Number = 1,
  Text = 2,
  Choice = 3,
  OnOff = 4,
  Duration = 5,
};

struct ArgSpec {
  std::string name;
  ArgKind kind = ArgKind::Text;
  bool optional = false;
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();
  std::function<std::vector<std::string>()> choices;
};

enum CommandFlags : std::uint32_t {
  EngineThread = 1,
  Cheat = 2,
  NeedsMission = 4,
};

class Invocation;

struct Command {
  std::string name;
  std::string usage;
  std::string description;
  std::vector<ArgSpec> args;
  std::uint32_t flags = 0;
  // -1: as many as there are ArgSpecs.
  std::int64_t max_args = -1;
  std::function<std::string(const std::vector<std::string>&)> validator;
  std::function<void(Invocation&)> handler;
};

// One step dispatch as the pump sees it; built on the engine thread's stack.
struct EngineFrame {
  PPCContext* context = nullptr;
  std::uint8_t* base = nullptr;
  std::uint64_t tick = 0;
};

// One command waiting in a script, with the depth of the alias expansion
// that queued it: a script applies the same depth rule as the console.
struct QueuedCommand {
  QueuedCommand(std::string command, int alias_depth = 0) : text(std::move(command)), depth(alias_depth) {}
  QueuedCommand(const char* command) : text(command) {}
  std::string text;
  int depth = 0;
};

// One queued script. The wait fields are read by the pump without the
// service mutex while 'stop' may reset them from the UI thread.
struct Script {
  explicit Script(std::string script_name) : name(std::move(script_name)) {}
  std::string name;
  std::deque<QueuedCommand> pending;  // under the service mutex
  std::atomic<std::uint64_t> resume_tick{0};
  std::atomic<bool> waiting_for_mission{false};
  std::atomic<std::uint64_t> mission_deadline{0};
  std::atomic<std::uint32_t> settle{0};
  std::uint32_t exec_count = 0;
};

struct AtEntry {
  std::string command;
  std::string source;
  // Order of scheduling: an entry scheduled by a due one waits for the next step.
  std::uint64_t serial = 0;
  // Scheduled while a due entry ran: what a loop of entries consists of.
  bool by_due_entry = false;
};

struct ExecContext {
  bool engine = false;
  EngineFrame* frame = nullptr;
  Script* script = nullptr;
  std::string source;
  // A typed alias's expansion runs nested on the caller's thread: these
  // bound it as a whole, so one that names itself twice cannot fan out.
  std::size_t alias_commands = 0;
  bool alias_cut = false;
  // Runs a due 'at' entry; once its schedule has been cut for a loop, its
  // further 'at' commands are dropped too.
  bool due_entry = false;
  bool schedule_cut = false;
};

class Invocation {
 public:
  const Command* command = nullptr;
  std::vector<std::string> args;
  // The severity, the text and where its second column starts (0: none).
  std::function<void(Severity, std::string, std::uint32_t)> print;
  ExecContext* context = nullptr;

  void Print(std::string text, Severity severity = Severity::Plain) const {
    if (print) print(severity, std::move(text), 0);
  }
  // A Plain line of two columns, the second from byte `column` on.
  void PrintColumns(std::string text, std::uint32_t column) const {
    if (print) print(Severity::Plain, std::move(text), column);
  }
  void Error(std::string text) const { Print(std::move(text), Severity::Error); }
  void Ok(std::string text) const { Print(std::move(text), Severity::Ok); }
  std::string Rest(std::size_t from) const;
};

struct Completion {
  std::uint64_t replace_from = 0;
  std::string prefix;
  std::vector<std::string> candidates;
  std::string common;
};

// The console's view of the option registry.
struct CvarAccess {
  std::function<std::vector<std::string>()> list;
  std::function<std::optional<std::string>(const std::string&)> get;
  std::function<bool(const std::string&, const std::string&)> set;
  std::function<std::string(const std::string&)> describe;
};

struct HostCallbacks {
  std::function<void()> quit;
  // 1 opens the window, 0 closes it, -1 toggles it.
  std::function<void(int)> console_state;
};

struct History {
  static constexpr std::size_t kLimit = 128;
  std::vector<std::string> entries;
  std::int64_t browse = -1;
};

struct Status {
  std::uint64_t tick = 0;
  bool engine_seen = false;
  bool in_mission = false;
  bool cheats_used = false;
  std::uint64_t queued = 0;
  std::uint64_t scripts = 0;
};

}  // namespace qel::console
