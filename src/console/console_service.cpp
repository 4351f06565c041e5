/*
 * Takes console lines, splits them into commands and runs each one as a scheduled 'at', a
 * registered command, an alias or a cvar, in that order. Submit sends a line to Execute on the
 * calling thread, or to a script queue when part of it needs the engine thread. The service mutex
 * guards the registry, scripts and schedule; it is not recursive, so it is released before
 * handlers run. The scrollback has its own mutex, which lets Print be called with or without the
 * service mutex held. Initialize must come first, since it fills the registry that all lookups
 * use.
 */
#include "console/console_service.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "console/console_options.h"
#include "console/console_parsing.h"
#include "console/console_step_pump.h"
#include "console/game_commands.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"

namespace qel::console {

namespace {

spdlog::logger* CoreLogger() {
  // The category is registered once, on the first call, while the logger is looked up at every
  // call. The result can be null, so callers test it.
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(core);
}

constexpr const char* kSourceFile = "src/console/console";

}  // namespace

namespace {
// Built once, out of line: the callers' every-step path is then a guard
// check without the constructor's register saves.
[[gnu::noinline]] Service& BuildService() {
  static Service service;
  return service;
}
}  // namespace

Service& Service::Instance() {
  static Service& service = BuildService();
  return service;
}

void Service::Initialize(HostCallbacks&& callbacks) {
  if (initialized()) return;
  callbacks_ = std::move(callbacks);
  {
    // Held for the registration only. The startup script below runs after the release, as
    // executing commands takes this mutex again.
    std::lock_guard lock(mutex_);
    RegisterBuiltins();
    RegisterGameCommands(registry_, *this);
  }
  // Release pairs with the acquire in initialized(): a thread that reads true also sees the
  // callbacks and the filled registry.
  initialized_.store(true, std::memory_order_release);
  step_pump_detail::g_pump_active.store(true, std::memory_order_relaxed);
  Print(Severity::Plain, "QELVANE console. 'help' lists the commands, Tab completes, Up/Down browse the history.");
  // An empty value means no startup script. The cvar's own name is passed as the source of the
  // script's commands.
  const std::string startup = kuv::cvar::GetFlagByName("qel_exec");
  if (!startup.empty()) ExecFile(startup, "qel_exec");
}

CvarAccess& Service::Cvars() {
  static CvarAccess access{
      [] { return kuv::cvar::ListFlags(); },
      [](const std::string& name) -> std::optional<std::string> {
        const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(name);
        // Entries of command type count as absent, so ShowOrSetCvar reports them as unknown
        // instead of showing or setting a value.
        if (entry == nullptr || entry->type == kuv::cvar::kTypeCommand) return std::nullopt;
        return kuv::cvar::GetFlagByName(name);
      },
      [](const std::string& name, const std::string& value) { return kuv::cvar::SetFlagByName(name, value); },
      [](const std::string& name) {
        const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(name);
        return entry == nullptr ? std::string() : entry->description;
      },
  };
  return access;
}

// A blank line returns before anything changes, so it neither enters the history nor ends
// browsing.
void Service::Submit(std::string_view line, std::string_view source) {
  const std::string trimmed(TrimSpace(line));
  if (trimmed.empty()) return;
  // Browsing ends before the entries change, so the index cannot be left on an entry that the
  // erase below shifts.
  history_.browse = -1;
  // Only a repeat of the newest entry is skipped: a, a, b, a is stored as a, b, a.
  if (history_.entries.empty() || history_.entries.back() != trimmed) {
    history_.entries.push_back(trimmed);
    if (history_.entries.size() > History::kLimit) history_.entries.erase(history_.entries.begin());
  }
  Print(Severity::Echo, "] " + trimmed);
  // One command that needs the engine thread sends the whole line there. For "wait 10; foo", foo
  // must stay behind the wait, so the two are queued together and keep their order.
  if (NeedsEngineThread(trimmed)) {
    std::lock_guard lock(mutex_);
    Script& script = ScriptNamed(std::string(source));
    for (std::string& command : SplitCommands(trimmed)) script.pending.push_back(std::move(command));
    return;
  }
  ExecContext context{false, nullptr, nullptr, std::string(source)};
  for (const std::string& command : SplitCommands(trimmed)) Execute(command, context, 0);
}

// Searches from the newest script, so of two with the same name the later one gets the commands.
// The scripts are held by pointer, so the returned reference survives further additions, but not
// the removal of that script.
Script& Service::ScriptNamed(const std::string& name) {
  for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
    if ((*it)->name == name) return **it;
  }
  scripts_.push_back(std::make_unique<Script>(name));
  work_queued_.store(true, std::memory_order_release);
  return *scripts_.back();
}

// Looks at the commands after alias expansion, so an alias that hides a wait is found too. Cvars
// and unknown names do not ask for the engine thread.
bool Service::NeedsEngineThread(std::string_view line) {
  std::lock_guard lock(mutex_);
  for (const std::string& command : registry_.ExpandLine(line).commands) {
    const std::vector<std::string> words = SplitWords(command);
    if (words.empty()) continue;
    const std::string name = LowerAscii(words.front());
    if (name == "wait" || name == "waitmission") return true;
    const Command* found = registry_.Find(name);
    if (found != nullptr && (found->flags & EngineThread) != 0) return true;
  }
  return false;
}

// Because of the lookup order, a command hides an alias of the same name, and an alias hides a
// cvar. Commands and aliases are found by the lower-cased name; a cvar is looked up as it was
// typed.
void Service::Execute(const std::string& command, ExecContext& context, int depth) {
  try {
    std::vector<std::string> words = SplitWords(command);
    if (words.empty()) return;
    const std::string name = LowerAscii(words.front());
    // Handled ahead of the registry because the words after the time form a command of their own,
    // kept for later and not checked now.
    if (name == "at") {
      if (std::optional<AtLine> at = ParseAt(words)) {
        ScheduleAt(at->time, std::move(at->command), command, context);
      } else {
        Print(Severity::Error, "at: usage: at <time> <command...> (time: ticks, or a number with s or ms)");
      }
      return;
    }
    const Command* found = nullptr;
    // A copy, since ExecuteAlias uses the text after the lock is gone.
    std::optional<std::string> alias;
    {
      std::lock_guard lock(mutex_);
      found = registry_.Find(name);
      if (found == nullptr) {
        if (const std::string* text = registry_.FindAlias(name)) alias = *text;
      }
    }
    // No command is removed after start-up, so the pointer stays valid.
    if (found != nullptr) {
      ExecuteCommand(*found, std::move(words), command, context);
    } else if (alias) {
      ExecuteAlias(*alias, words, context, depth);
    } else {
      ShowOrSetCvar(words, command, context);
    }
  } catch (const std::exception& error) {
    Print(Severity::Error, "console: " + std::string(error.what()));
  } catch (...) {
    Print(Severity::Error, "console: unknown error");
  }
}

// The outcome is settled under the lock and reported after it. Only a command that was really
// scheduled is logged; refused and dropped ones are not.
void Service::ScheduleAt(std::uint64_t time, std::string command, const std::string& text, ExecContext& context) {
  const std::string source = context.source.empty() ? "at" : context.source;
  enum class Outcome { kScheduled, kRefused, kFirstRefused, kLoopCut, kDropped } outcome = Outcome::kScheduled;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    // Once a loop was cut in this context, its further 'at' commands vanish silently; the one
    // error has already been printed.
    if (context.schedule_cut) {
      outcome = Outcome::kDropped;
    } else if (at_schedule_.size() < kMaxScheduled) {
      // Entries with equal times are allowed, and the multimap keeps them in the order they were
      // added.
      at_schedule_.emplace(time, AtEntry{std::move(command), source, at_serial_++, context.due_entry});
      work_queued_.store(true, std::memory_order_release);
    } else if (context.due_entry) {
      // Due entries that schedule more than run fill the schedule: a loop
      // that would be refused at every step from now on. It ends here.
      dropped = std::erase_if(at_schedule_, [&source](const auto& item) {
        return item.second.by_due_entry && item.second.source == source;
      });
      context.schedule_cut = true;
      outcome = Outcome::kLoopCut;
    } else {
      // Only the first refusal prints. After three refusals there is one error and a count of 3,
      // which ReportRefusedAts prints later.
      outcome = at_refused_++ == 0 ? Outcome::kFirstRefused : Outcome::kRefused;
    }
  }
  switch (outcome) {
    case Outcome::kScheduled:
      Log(context, text);
      break;
    case Outcome::kFirstRefused:
      Print(Severity::Error, "at: more than " + std::to_string(kMaxScheduled) + " commands scheduled; '" + text +
                                 "' and the ones after it are refused until some have run");
      break;
    case Outcome::kLoopCut:
      Print(Severity::Error, "at: the commands " + source + " scheduled keep scheduling more, past " +
                                 std::to_string(kMaxScheduled) + " (a loop?); the " + std::to_string(dropped) +
                                 " they scheduled are dropped");
      break;
    case Outcome::kRefused:
    case Outcome::kDropped:
      break;
  }
}

void Service::ReportRefusedAts() {
  std::size_t refused = 0;
  {
    std::lock_guard lock(mutex_);
    // Stays quiet while the schedule is still full: with 1024 entries nothing is printed, with
    // 1023 the count is. The exchange then resets it, so the next refusal counts as the first
    // again.
    if (at_refused_ == 0 || at_schedule_.size() >= kMaxScheduled) return;
    refused = std::exchange(at_refused_, 0);
  }
  Print(Severity::Warning, "at: " + std::to_string(refused) + (refused == 1 ? " command was" : " commands were") +
                               " refused while " + std::to_string(kMaxScheduled) + " were scheduled");
}

// The order of the checks matters: arguments, thread, mission, then the cheat mark and the log. A
// refused command therefore neither marks the run nor appears in the log as executed.
void Service::ExecuteCommand(const Command& command, std::vector<std::string> words, const std::string& text,
                             ExecContext& context) {
  // Execute has returned on an empty word list, so begin() + 1 is valid.
  std::vector<std::string> args(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
  // Checked before queueing, so a mistake in a typed command is reported at once and not at some
  // later step.
  if (const std::string error = CheckArguments(command, args); !error.empty()) {
    Print(Severity::Error, command.name + ": " + error);
    return;
  }
  // Off the engine thread the unsplit text is queued under "console" and passes through all the
  // checks again there. Logging and the cheat mark are left to that second pass.
  if ((command.flags & EngineThread) != 0 && !context.engine) {
    std::lock_guard lock(mutex_);
    ScriptNamed("console").pending.push_back(text);
    return;
  }
  // No frame counts as no mission, and the null test must come first because the frame is
  // dereferenced next.
  if ((command.flags & NeedsMission) != 0 && (context.frame == nullptr || !IsMissionRunning(*context.frame))) {
    Print(Severity::Error, command.name + ": not in a mission (start or continue a mission first)");
    return;
  }
  // Marked before the handler runs, so a cheat that throws halfway still counts.
  if ((command.flags & Cheat) != 0) MarkCheat(command.name);
  Log(context, text);
  Invocation invocation;
  // The invocation points at the caller's command and context, so a handler must not keep it after
  // returning.
  invocation.command = &command;
  invocation.args = std::move(args);
  invocation.print = [this](Severity severity, std::string line, std::uint32_t column) {
    Print(severity, std::move(line), column);
  };
  invocation.context = &context;
  try {
    command.handler(invocation);
  } catch (const std::exception& error) {
    Print(Severity::Error, command.name + ": " + error.what());
  } catch (...) {
    // Nothing may leave a command: the pump runs inside translated code.
    Print(Severity::Error, command.name + ": unknown error");
  }
}

// Runs an alias in one of two ways: inside a script the expansion goes to the front of the queue,
// otherwise the commands run here through nested Execute calls.
void Service::ExecuteAlias(const std::string& alias, const std::vector<std::string>& words, ExecContext& context,
                           int depth) {
  // Depth 0 is a fresh call, so each alias in a typed line gets its own budget, while nested
  // aliases share the one of their caller.
  if (depth == 0) {
    context.alias_commands = 0;
    context.alias_cut = false;
  }
  if (depth >= Registry::kAliasDepth) {
    Print(Severity::Error, "alias '" + words.front() + "' nests too deep (a loop?)");
    // The rest of the expansion goes too, as the console's does: an alias
    // that names itself twice would otherwise fail once per leaf, and typed
    // it would run 2^16 commands before the window drew again.
    context.alias_cut = true;
    // Expanded commands carry a depth above 0 and sit at the front, so the popping stops at the
    // first command that the script itself contains.
    if (context.script != nullptr) {
      std::lock_guard lock(mutex_);
      auto& pending = context.script->pending;
      while (!pending.empty() && pending.front().depth > 0) pending.pop_front();
    }
    return;
  }
  std::string text = alias;
  // Extra words follow the whole text before it is split, so they reach its last command only:
  // "foo; bar" called with x gives "foo" and "bar x". The limit below counts this space too, so
  // 4095 bytes of arguments pass and 4096 do not.
  if (words.size() > 1) {
    text += ' ';
    text += JoinArgs(words);
  }
  // In a script the expansion is queued, not nested, so the depth never
  // grows: an alias that calls itself with its arguments would lengthen
  // them at every turn until the engine thread does nothing else.
  if (text.size() - alias.size() > kMaxAliasLineBytes) {
    Print(Severity::Error, "alias '" + words.front() + "' nests too deep (a loop?)");
    return;
  }
  std::vector<std::string> commands = SplitCommands(text);
  if (commands.size() > kMaxAliasCommands) {
    Print(Severity::Error,
          "alias '" + words.front() + "' expands to more than " + std::to_string(kMaxAliasCommands) + " commands");
    return;
  }
  if (context.script != nullptr) {
    std::lock_guard lock(mutex_);
    auto& pending = context.script->pending;
    // Pushed in reverse to keep the order: a, b put before a waiting c must give a, b, c.
    for (auto command = commands.rbegin(); command != commands.rend(); ++command) {
      pending.emplace_front(std::move(*command), depth + 1);
    }
    return;
  }
  for (const std::string& command : commands) {
    // A nested alias may have set this during the last Execute; testing it at each level unwinds
    // the whole expansion.
    if (context.alias_cut) return;
    // Counts over all nesting levels, nested alias calls included: 4096 commands run, and the next
    // one ends the expansion.
    if (++context.alias_commands > kMaxAliasCommands) {
      context.alias_cut = true;
      Print(Severity::Error, "alias '" + words.front() + "' runs more than " + std::to_string(kMaxAliasCommands) +
                                 " commands (a loop?)");
      return;
    }
    Execute(command, context, depth + 1);
  }
}

// A name alone shows the cvar; further words set it. The first read also serves as the test that
// the cvar exists.
void Service::ShowOrSetCvar(const std::vector<std::string>& words, const std::string& text, ExecContext& context) {
  const std::string& name = words.front();
  const CvarAccess& cvars = Cvars();
  const std::optional<std::string> value = cvars.get(name);
  if (!value) {
    Print(Severity::Error, "unknown command or cvar '" + name + "' (try 'help', or Tab)");
    return;
  }
  Log(context, text);
  if (words.size() == 1) {
    const std::string description = cvars.describe(name);
    std::string line = name + " = \"" + *value + "\"";
    if (!description.empty()) line += "  // " + description;
    Print(Severity::Plain, std::move(line));
    return;
  }
  const std::string wanted = JoinArgs(words);
  if (!cvars.set(name, wanted)) {
    Print(Severity::Error, name + ": value '" + wanted + "' rejected");
    return;
  }
  // Read back, so the line shows the value now held, which need not be spelled as it was typed.
  Print(Severity::Ok, name + " = \"" + cvars.get(name).value_or(std::string()) + "\"");
}

void Service::Print(Severity severity, std::string text, std::uint32_t column) {
  if (FLAGS_qel_console_log_storage_()) {
    if (spdlog::logger* logger = CoreLogger()) {
      const auto level = severity == Severity::Warning || severity == Severity::Error ? spdlog::level::warn
                                                                                       : spdlog::level::info;
      if (logger->should_log(level)) {
        // The text is an argument and not the format string, so braces in it are printed as they
        // are.
        logger->log(spdlog::source_loc{kSourceFile, 0, "qel::console::Service::Print"}, level, "Console: {}", text);
      }
    }
  }
  std::lock_guard lock(scrollback_mutex_);
  // A column past the end becomes 0, meaning none, so readers can split the text there without a
  // range check.
  if (column > text.size()) column = 0;
  scrollback_.push_back({severity, std::move(text), column});
  ++generation_;
  while (scrollback_.size() > kScrollbackLimit) scrollback_.pop_front();
}

// Writes to the log only, never to the scrollback. The tick comes from the frame when there is
// one, otherwise from the shared counter.
void Service::Log(const ExecContext& context, const std::string& command) const {
  if (!FLAGS_qel_console_log_storage_()) return;
  spdlog::logger* logger = CoreLogger();
  if (logger == nullptr || !logger->should_log(spdlog::level::info)) return;
  const std::uint64_t tick =
      context.frame != nullptr ? context.frame->tick : SimulationTickCounter().load(std::memory_order_relaxed);
  logger->log(spdlog::source_loc{kSourceFile, 0, "qel::console::Service::Log"}, spdlog::level::info,
              "Console: tick={} script_tick={} thread={} src={} > {}", tick, ScriptTick(tick),
              context.engine ? "engine" : "ui", context.source.empty() ? "console" : context.source, command);
}

void Service::MarkCheat(const std::string& name) {
  // The exchange lets exactly one caller through, so the warning names the first cheat even if two
  // threads mark at once.
  if (cheats_used_.exchange(true)) return;
  if (spdlog::logger* logger = CoreLogger(); logger != nullptr && logger->should_log(spdlog::level::warn)) {
    logger->log(spdlog::source_loc{kSourceFile, 0, "qel::console::Service::MarkCheat"}, spdlog::level::warn,
                "Console: CHEATS USED from simulation tick {} (first: {}); this run's game state was changed by "
                "console commands",
                last_tick(), name);
  }
}

Completion Service::Complete(std::string_view line) {
  std::lock_guard lock(mutex_);
  return registry_.Complete(line, &Cvars());
}

// The generation only tells whether anything changed; after a change the newest lines are copied
// anew, up to max_lines. If nothing changed, out is left as it was. Callers pass the returned
// value back as since.
std::uint64_t Service::CopyScrollback(std::uint64_t since, std::vector<ScrollbackLine>& out, std::size_t max_lines) {
  std::lock_guard lock(scrollback_mutex_);
  if (since == generation_) return generation_;
  const std::size_t count = std::min(max_lines, scrollback_.size());
  out.assign(scrollback_.end() - static_cast<std::ptrdiff_t>(count), scrollback_.end());
  return generation_;
}

void Service::ClearScrollback() {
  std::lock_guard lock(scrollback_mutex_);
  scrollback_.clear();
  // Without a new generation, readers would take their old copy for current and go on showing the
  // cleared lines.
  ++generation_;
}

Status Service::GetStatus() {
  Status status;
  status.tick = last_tick();
  status.engine_seen = engine_seen_.load(std::memory_order_relaxed);
  status.in_mission = in_mission_.load(std::memory_order_relaxed);
  status.cheats_used = cheats_used();
  std::lock_guard lock(mutex_);
  status.scripts = scripts_.size();
  // Queued adds up waiting script commands and 'at' entries: scripts with 3 and 4 pending and 5
  // scheduled entries give 12.
  for (const auto& script : scripts_) status.queued += script->pending.size();
  status.queued += at_schedule_.size();
  return status;
}

// A browse index of -1 means not browsing. With three entries, repeated calls visit 2, 1, 0 and
// then stay at 0, the oldest.
std::optional<std::string> Service::HistoryPrevious() {
  if (history_.entries.empty()) return std::nullopt;
  if (history_.browse < 0) {
    history_.browse = static_cast<std::int64_t>(history_.entries.size()) - 1;
  } else if (history_.browse > 0) {
    --history_.browse;
  }
  return history_.entries[static_cast<std::size_t>(history_.browse)];
}

// Stepping past the newest entry ends browsing and returns an empty string, which differs from
// nullopt, the answer when no browsing was under way.
std::optional<std::string> Service::HistoryNext() {
  if (history_.browse < 0) return std::nullopt;
  ++history_.browse;
  if (history_.browse >= static_cast<std::int64_t>(history_.entries.size())) {
    history_.browse = -1;
    return std::string();
  }
  return history_.entries[static_cast<std::size_t>(history_.browse)];
}

// Case is ignored, and any word other than these two, an empty one included, asks for a toggle.
int ConsoleStateRequest(std::string_view word) {
  const std::string lower = LowerAscii(word);
  if (lower == "open") return 1;
  if (lower == "close") return 0;
  return -1;
}

bool RequestedConsoleVisibility(int request, bool visible) { return request < 0 ? !visible : request == 1; }

}  // namespace qel::console
