/*
 * Fills the console's registry with the built-in commands and holds the handlers behind them.
 * RegisterBuiltins pairs each name and usage text with argument specs and a handler, which later
 * gets the typed words and the execution context in an Invocation. Handlers that pace a script do
 * not block: they store ticks in the running Script and return. The registry, the script list, the
 * queued commands and the 'at' schedule are shared, so the handlers here take the service mutex
 * around their use of them.
 */
#include <spdlog/logger.h>

#include <filesystem>
#include <string>
#include <utility>

#include "console/console_parsing.h"
#include "console/console_service.h"
#include "kuv/logging.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"
#include "utf8_path.h"

namespace qel::console {

namespace {

constexpr std::size_t kHelpUsageWidth = 44;
// 60 ticks a second for 3600 seconds. Only wait sets this limit; waitmission and at set none of
// their own here.
constexpr double kMaxWaitTicks = 216000.0;  // one hour

// Null when there is no logger or the info level is off, so a caller can skip the line. The static
// registers the category once, at the first call.
spdlog::logger* InfoLogger() {
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  spdlog::logger* logger = kuv::GetLoggerRaw(core);
  return logger != nullptr && logger->should_log(spdlog::level::info) ? logger : nullptr;
}

// The source location keeps only a pointer, so `function` must view null-terminated text, such as
// a literal, and not a slice of a longer string.
void LogBuiltin(std::string_view function, std::string text) {
  if (spdlog::logger* logger = InfoLogger()) {
    // The text is passed as an argument and not as the format, so braces in a user's label are
    // printed as they are.
    logger->log(spdlog::source_loc{"src/console/console", 0, function.data()}, spdlog::level::info, "{}", text);
  }
}

constexpr std::string_view kBuiltinFunction = "qel::console::Service::RegisterBuiltins()::(anonymous class)::operator()";

ArgSpec Arg(std::string name, ArgKind kind, bool optional) {
  ArgSpec arg;
  arg.name = std::move(name);
  arg.kind = kind;
  arg.optional = optional;
  return arg;
}

Command Builtin(std::string name, std::string usage, std::string description, std::vector<ArgSpec> args,
                std::int64_t max_args, std::function<void(Invocation&)> handler) {
  Command command;
  command.name = std::move(name);
  command.usage = std::move(usage);
  command.description = std::move(description);
  command.args = std::move(args);
  command.max_args = max_args;
  command.handler = std::move(handler);
  return command;
}

// The live counter, as opposed to the tick in the frame of the context that wait and waitmission
// count from.
std::uint64_t SimulationTick() { return SimulationTickCounter().load(std::memory_order_acquire); }

void Help(Service& service, Invocation& call) {
  if (call.args.empty()) {
    std::vector<const Command*> commands;
    {
      // The lock covers only the copying of the pointers. The commands are read after its release,
      // so a registered command must stay where it is.
      std::lock_guard lock(service.mutex());
      commands = service.registry().Commands();
    }
    call.Print("Commands (help <command> for details; any cvar works as 'name' or 'name value'):");
    for (const Command* command : commands) {
      std::string usage = UsageText(*command);
      // Pads short usages so that the descriptions line up: 2 spaces, 44 characters and 1 space
      // put them at column 47. A usage of 50 characters is not cut and moves its own description
      // to column 53.
      if (usage.size() < kHelpUsageWidth) usage.resize(kHelpUsageWidth, ' ');
      std::string line = "  " + usage + " ";
      const auto column = static_cast<std::uint32_t>(line.size());
      line += command->description;
      if ((command->flags & Cheat) != 0) line += "  [cheat]";
      call.PrintColumns(std::move(line), column);
    }
    return;
  }
  const std::string& word = call.args.front();
  const Command* command = nullptr;
  {
    std::lock_guard lock(service.mutex());
    command = service.registry().Find(word);
  }
  if (command != nullptr) {
    call.Print(UsageText(*command));
    call.Print("  " + command->description);
    if (command->flags != 0) {
      std::string notes;
      if ((command->flags & EngineThread) != 0) notes += " runs on the engine thread at the next simulation step;";
      if ((command->flags & NeedsMission) != 0) notes += " needs a mission in progress;";
      if ((command->flags & Cheat) != 0) notes += " cheat (marks the run);";
      // Each note starts with a space; this drops the first one, as the two-space indent is
      // already there.
      call.Print("  " + notes.substr(1));
    }
    return;
  }
  // Cvars are asked only after the registry, so a command hides a cvar of the same name.
  const CvarAccess& cvars = Service::Cvars();
  if (const std::optional<std::string> value = cvars.get(word)) {
    call.Print(word + " (cvar) = \"" + *value + "\"  // " + cvars.describe(word));
    return;
  }
  call.Error("help: no command '" + word + "'");
}

void Exec(Service& service, Invocation& call) {
  const std::string& word = call.args.front();
  // Outside a script the service is given the file to run. Inside one, the file's commands join
  // the running script's own queue, so they run before the lines that follow the exec.
  Script* script = call.context->script;
  if (script == nullptr) {
    service.ExecFile(word, call.context->source.empty() ? "exec" : call.context->source);
    return;
  }
  const std::optional<std::filesystem::path> resolved = ResolveScriptPath(word);
  if (!resolved) {
    call.Error("exec: cannot find script '" + word + "'");
    return;
  }
  // Counts the execs of the whole script and is not lowered when a file ends, so files run one
  // after another use it up as nested ones do. The message spells out 64 and must follow a change
  // of the constant.
  if (++script->exec_count > Service::kMaxNestedExecs) {
    call.Error("exec: more than 64 nested execs in one script (a loop?)");
    return;
  }
  const std::string shown = PathToUtf8(*resolved);
  ScriptFile file = ReadScriptFile(*resolved, shown);
  if (!file.ok) {
    call.Error(file.error);
    return;
  }
  call.Print("exec: " + shown + " (" + std::to_string(file.commands.size()) + " commands)");
  // Taken only now, so that finding and reading the file does not hold up other users of the
  // mutex.
  std::lock_guard lock(service.mutex());
  // Inserted at the front in file order: with c, d pending and a file of a, b, the queue becomes
  // a, b, c, d.
  script->pending.insert(script->pending.begin(), std::make_move_iterator(file.commands.begin()),
                         std::make_move_iterator(file.commands.end()));
}

void Wait(Invocation& call) {
  const ExecContext& context = *call.context;
  if (context.script == nullptr || context.frame == nullptr) {
    call.Error("wait: only in a script or a line (wait 60; spawn ant)");
    return;
  }
  // An absolute tick, not a remaining count: 'wait 60' in a frame at tick 1000 stores 1060. A
  // duration that does not parse counts as 0, which stores the current tick.
  context.script->resume_tick.store(context.frame->tick + ParseDuration(call.args.front()).value_or(0),
                                    std::memory_order_relaxed);
}

// Does not look for a mission itself; it leaves the deadline, the settle time and the waiting flag
// in the script.
void WaitMission(Invocation& call) {
  const ExecContext& context = *call.context;
  if (context.script == nullptr || context.frame == nullptr) {
    call.Error("waitmission: only in a script");
    return;
  }
  const std::uint64_t timeout = call.args.size() > 0 ? ParseDuration(call.args[0]).value_or(0) : 0;
  // Left out, the settle time is 120 ticks, the 2s of the help text; given but not parsed, it is
  // 0.
  const std::uint64_t settle = call.args.size() > 1 ? ParseDuration(call.args[1]).value_or(0) : 120;
  Script& script = *context.script;
  // A timeout that is missing or zero stores 0 and not the current tick, which would be a deadline
  // already reached. At tick 1000 a timeout of 600 stores 1600.
  script.mission_deadline.store(timeout != 0 ? context.frame->tick + timeout : 0, std::memory_order_relaxed);
  // Capped before the narrowing cast; a larger value would otherwise wrap round to a short one.
  script.settle.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(settle, UINT32_MAX)),
                      std::memory_order_relaxed);
  script.waiting_for_mission.store(true, std::memory_order_relaxed);
}

void Runners(Service& service, Invocation& call) {
  std::lock_guard lock(service.mutex());
  for (const auto& script : service.scripts()) {
    std::string line = "  " + script->name + ": " + std::to_string(script->pending.size()) + " queued";
    if (script->waiting_for_mission.load(std::memory_order_relaxed)) line += ", waiting for a mission";
    const std::uint64_t resume = script->resume_tick.load(std::memory_order_relaxed);
    // A tick already reached may still be stored, so only a later one is reported: at last tick
    // 1000, 1060 is shown and 1000 is not.
    if (resume > service.last_tick()) line += ", waiting until tick " + std::to_string(resume);
    call.Print(std::move(line));
  }
  for (const auto& [tick, entry] : service.at_schedule()) {
    call.Print("  at " + std::to_string(tick) + ": " + entry.command);
  }
  if (service.scripts().empty() && service.at_schedule().empty()) call.Print("nothing running");
}

void Stop(Service& service, Invocation& call) {
  std::lock_guard lock(service.mutex());
  std::uint64_t count = 0;
  for (const auto& script : service.scripts()) {
    // The script that calls stop keeps its own queue and goes on with its next line. Typed outside
    // a script, the pointer is null and no script is spared.
    if (script.get() == call.context->script) continue;
    count += script->pending.size();
    script->pending.clear();
    // The waits are cleared along with the queue, so that an emptied script is not left waiting
    // for a mission or a tick. The script itself stays in the list.
    script->waiting_for_mission.store(false, std::memory_order_relaxed);
    script->resume_tick.store(0, std::memory_order_relaxed);
  }
  // Scheduled commands go whoever asked for them. Queues of 3 and 2 with one 'at' entry are
  // reported as 6.
  count += service.at_schedule().size();
  service.at_schedule().clear();
  call.Ok("stopped " + std::to_string(count) + " pending commands");
}

}  // namespace

void Service::RegisterBuiltins() {
  Service& self = *this;
  // Gathers the names when it is called and not here, so commands registered after help are
  // included.
  auto command_names = [&self] {
    // Completion and the check already hold the service mutex.
    std::vector<std::string> names;
    for (const Command* command : self.registry_.Commands()) names.push_back(command->name);
    return names;
  };
  ArgSpec help_arg = Arg("command", ArgKind::Text, true);
  help_arg.choices = command_names;
  registry_.Add(Builtin("help", "help [command]", "List the commands, or describe one", {help_arg}, -1,
                        [&self](Invocation& call) { Help(self, call); }));
  registry_.Add(Builtin("echo", "echo <text...>", "Print text to the console and the log",
                        {Arg("text", ArgKind::Text, true)}, 4096, [](Invocation& call) { call.Print(call.Rest(0)); }));
  registry_.Add(Builtin("mark", "mark <label...>", "Write a marker line with the tick to the log (for reports)",
                        {Arg("label", ArgKind::Text, false)}, 4096, [](Invocation& call) {
                          // Read once, so that the log line and the answer name the same tick.
                          const std::uint64_t tick = SimulationTick();
                          const std::string label = call.Rest(0);
                          LogBuiltin(kBuiltinFunction, "Console: mark '" + label + "' tick=" + std::to_string(tick) +
                                                           " script_tick=" + std::to_string(ScriptTick(tick)));
                          call.Ok("mark '" + label + "' at tick " + std::to_string(tick));
                        }));
  registry_.Add(Builtin("exec", "exec <file>", "Run a console script (one command per line; 'wait' paces it)",
                        {Arg("file", ArgKind::Text, false)}, -1, [&self](Invocation& call) { Exec(self, call); }));
  ArgSpec duration = Arg("duration", ArgKind::Duration, false);
  duration.max = kMaxWaitTicks;
  registry_.Add(Builtin("wait", "wait <ticks | Ns | Nms>", "Pause this script for simulation ticks (60 per second)",
                        {duration}, -1, &Wait));
  registry_.Add(Builtin(
      "waitmission", "waitmission [timeout] [settle]",
      "Pause this script until a mission is running (player present), then `settle` more (default 2s)",
      {Arg("timeout", ArgKind::Duration, true), Arg("settle", ArgKind::Duration, true)}, -1, &WaitMission));
  // The entry lets help list the command with its usage; the handler itself only reports an error.
  registry_.Add(Builtin("at", "at <time> <command...>",
                        "Run a command at a scripted-pad game-clock time (ticks, Ns or Nms, as input scripts)",
                        {Arg("time", ArgKind::Duration, false), Arg("command", ArgKind::Text, false)}, 4096,
                        [](Invocation& call) { call.Error("at: handled by the executor"); }));
  registry_.Add(Builtin("clear", "clear", "Clear the console scrollback", {}, -1,
                        [&self](Invocation&) { self.ClearScrollback(); }));
  registry_.Add(Builtin("cheats", "cheats", "Say whether this run used game-changing console commands", {}, -1,
                        [&self](Invocation& call) {
                          call.Print(self.cheats_used() ? "cheats USED this run (see the 'CHEATS USED' log line)"
                                                        : "no cheats used this run");
                        }));
  registry_.Add(Builtin("runners", "runners", "List running scripts and scheduled 'at' commands", {}, -1,
                        [&self](Invocation& call) { Runners(self, call); }));
  registry_.Add(Builtin("stop", "stop", "Stop every running script and scheduled 'at' command", {}, -1,
                        [&self](Invocation& call) { Stop(self, call); }));
  ArgSpec state = Arg("state", ArgKind::Choice, false);
  state.choices = [] { return std::vector<std::string>{"open", "close", "toggle"}; };
  registry_.Add(Builtin("console", "console <open|close|toggle>",
                        "Show or hide this window (for scripts: a screenshot with the console down)", {state}, -1,
                        [&self](Invocation& call) {
                          const int request = ConsoleStateRequest(call.args.front());
                          // The callback may be unset; the command then has no effect.
                          if (self.callbacks().console_state) self.callbacks().console_state(request);
                        }));
  registry_.Add(Builtin("quit", "quit", "Close the game (end of an unattended run)", {}, -1, [&self](Invocation& call) {
    call.Print("quit");
    // Logged before the callback, so the tick of the request is on record before closing begins.
    LogBuiltin(kBuiltinFunction, "Console: quit at tick " + std::to_string(SimulationTick()));
    if (self.callbacks().quit) self.callbacks().quit();
  }));
  RegisterCvarBuiltins();
}

}  // namespace qel::console
