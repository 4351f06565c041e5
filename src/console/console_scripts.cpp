/*
 * Loads console scripts and drives queued work from the engine's step. ExecFile resolves, reads
 * and splits a file, then queues a Script under mutex_ and raises work_queued_. EngineStepBegin
 * notes the tick, watches for a mission to start, and lets RunEngineStep run due 'at' entries
 * before the scripts; registered callbacks follow. EngineStepEnd closes the time measurement that
 * the begin opened, so the two must come in pairs around a step. The free functions at the end are
 * the entry points from translated code and divert to test hooks when these are set.
 */
#include "console/console_service.h"

#include <spdlog/logger.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "console/console_options.h"
#include "console/console_parsing.h"
#include "console/console_step_pump.h"
#include "console/game_commands.h"
#include "console/scripted_input_base.h"
#include "kuv/cvar.h"
#include "kuv/cvar_define.h"
#include "kuv/logging.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"
#include "program_base_folder.h"
#include "tsc_steady_clock.h"
#include "utf8_path.h"

KUV_DEFINE_string(qel_exec, "", "QELVANE",
                  "Console script to run at startup (docs/console.md); relative paths are tried against the working "
                  "directory, the executable's folder and its console/ folder");
KUV_DEFINE_string(qel_exec_mission, "", "QELVANE",
                  "Console script to run each time a mission starts (the player object appears)");
KUV_DEFINE_bool(qel_console_pause, false, "QELVANE",
                "Pause the simulation while the console is open (game commands then run when it closes)");
KUV_DEFINE_bool(qel_console_log, true, "QELVANE",
                "Write every console command and its output to the log, with its simulation tick");

namespace qel::console {

namespace {

spdlog::logger* CoreLogger() {
  // The category is registered once, on the first call, and its id reused after that.
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(core);
}

std::vector<EngineStepCallback>& StepCallbacks() {
  // A function-local static exists from its first use, so a callback can be registered even during
  // static initialization.
  static std::vector<EngineStepCallback> callbacks;
  return callbacks;
}

// The process's steady clock (the invariant time-stamp counter where there
// is one): a performance-counter read costs ~130 ns under Wine, twice a step.
std::int64_t SteadyNs() { return SteadyClockNowNs(); }

bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload makes a missing or unreachable path a plain false instead of an
  // exception.
  return std::filesystem::is_regular_file(path, error);
}

std::atomic<EngineStepHook> g_test_begin{nullptr};
std::atomic<EngineStepHook> g_test_end{nullptr};

}  // namespace

// Tries both spellings in one folder before moving to the next. For "warp" that is warp and
// warp.cfg in the working directory, then in the program's base folder, then in its console
// folder. An absolute name is tried only as given and with .cfg added.
std::optional<std::filesystem::path> ResolveScriptPath(const std::string& name) {
  const std::filesystem::path named = PathFromUtf8(name);
  std::vector<std::optional<std::filesystem::path>> folders{std::nullopt};  // the working directory
  if (!named.is_absolute()) {
    if (const std::optional<std::filesystem::path> base = ProgramBaseFolder()) {
      folders.push_back(*base);
      folders.push_back(*base / "console");
    }
  }
  const std::filesystem::path candidates[] = {named, PathFromUtf8(name + ".cfg")};
  for (const auto& folder : folders) {
    for (const std::filesystem::path& candidate : candidates) {
      const std::filesystem::path path = candidate.is_absolute() || !folder ? candidate : *folder / candidate;
      if (IsRegularFile(path)) return path;
    }
  }
  return std::nullopt;
}

ScriptFile ReadScriptFile(const std::filesystem::path& path, const std::string& shown) {
  ScriptFile file;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // A failed size query is not reported here; opening and reading the file below decides.
  if (!error && size > Service::kMaxScriptBytes) {
    file.error = "exec: '" + shown + "' is larger than 16 MiB";
    return file;
  }
  std::ifstream stream(path, std::ios::binary);
  std::string content;
  char chunk[16384];
  // The limit is tested before each chunk, so memory stays bounded to the limit plus one chunk
  // even if the file keeps growing.
  while (stream && content.size() <= Service::kMaxScriptBytes) {
    stream.read(chunk, sizeof(chunk));
    content.append(chunk, static_cast<std::size_t>(stream.gcount()));
  }
  // The last short read sets both failbit and eofbit, so a failure counts as an error only without
  // end of file.
  if (!stream.is_open() || stream.bad() || (stream.fail() && !stream.eof())) {
    file.error = "exec: cannot read '" + shown + "'";
    return file;
  }
  // A file that grew past the check.
  if (content.size() > Service::kMaxScriptBytes) {
    file.error = "exec: '" + shown + "' is larger than 16 MiB";
    return file;
  }
  if (content.find('\0') != std::string::npos) {
    file.error = "exec: '" + shown + "' is a binary file, not a script";
    return file;
  }
  file.commands = SplitScriptLines(content);
  file.ok = true;
  return file;
}

bool Service::ScriptQueueFull() {
  {
    std::lock_guard lock(mutex_);
    if (scripts_.size() < kMaxScripts) return false;
  }
  Print(Severity::Error, "exec: more than " + std::to_string(kMaxScripts) + " scripts queued (a loop?)");
  return true;
}

bool Service::ExecFile(const std::string& path, const std::string& source) {
  const std::optional<std::filesystem::path> resolved = ResolveScriptPath(path);
  if (!resolved) {
    Print(Severity::Error, "exec: cannot find script '" + path + "'");
    return false;
  }
  // Tested before the file is read, so a script that keeps queuing itself stops without further
  // reads once the queue is full.
  if (ScriptQueueFull()) return false;
  const std::string shown = PathToUtf8(*resolved);
  ScriptFile file = ReadScriptFile(*resolved, shown);
  if (!file.ok) {
    Print(Severity::Error, file.error);
    return false;
  }
  const std::size_t count = file.commands.size();
  Print(Severity::Plain, "exec: " + shown + " (" + std::to_string(count) + " commands)");
  if (spdlog::logger* logger = CoreLogger(); logger != nullptr && logger->should_log(spdlog::level::info)) {
    logger->log(spdlog::source_loc{"src/console/console", 0, "qel::console::Service::ExecFile"}, spdlog::level::info,
                "Console: exec {} from {} ({} commands)", shown, source, count);
  }
  auto script = std::make_unique<Script>(source + ":" + shown);
  script->pending.assign(std::make_move_iterator(file.commands.begin()), std::make_move_iterator(file.commands.end()));
  std::unique_lock lock(mutex_);
  // Checked again: another thread may have queued one while the file was read.
  if (scripts_.size() >= kMaxScripts) {
    // ScriptQueueFull locks mutex_ itself, so the lock must be given up before the call.
    lock.unlock();
    static_cast<void>(ScriptQueueFull());
    return false;
  }
  scripts_.push_back(std::move(script));
  // Raised while the lock is held. RunEngineStep lowers the flag only under the same lock after
  // finding both queues empty, so a new script cannot be missed.
  work_queued_.store(true, std::memory_order_release);
  return true;
}

// Maps an engine tick to the time base of 'at' entries, counted from the scripted input base. With
// a base of 100, tick 99 and earlier give 0, tick 100 gives 1 and tick 101 gives 2. A base of 0
// leaves the tick as it is.
std::uint64_t ScriptTick(std::uint64_t tick) {
  const std::uint64_t base = ScriptedInputBase().load(std::memory_order_relaxed);
  if (base == 0) return tick;
  if (tick + 1 < base) return 0;
  return tick + 1 - base;
}

void AddEngineStepCallback(EngineStepCallback callback) { StepCallbacks().push_back(std::move(callback)); }
void ClearEngineStepCallbacksForTest() { StepCallbacks().clear(); }

void Service::EngineStepBegin(PPCContext* context, std::uint8_t* base, std::uint32_t steps) {
  if (steps == 0 || !initialized()) return;
  EngineFrame frame{context, base, SimulationTickCounter().load(std::memory_order_acquire)};
  last_tick_.store(frame.tick, std::memory_order_relaxed);
  engine_seen_.store(true, std::memory_order_relaxed);
  try {
    const bool in_mission = IsMissionRunning(frame);
    in_mission_.store(in_mission, std::memory_order_relaxed);
    // Acts only on the change from no mission to mission, so the script is queued once per start.
    // Because this comes before RunEngineStep, its first commands can run in this same step.
    if (in_mission && !mission_was_running_) {
      if (spdlog::logger* logger = CoreLogger(); logger != nullptr && logger->should_log(spdlog::level::info)) {
        logger->log(spdlog::source_loc{"src/console/console", 0, "qel::console::Service::EngineStepBegin"},
                    spdlog::level::info, "Console: mission running (player present) at tick {} script_tick={}",
                    frame.tick, ScriptTick(frame.tick));
      }
      const std::string mission_script = FLAGS_qel_exec_mission_storage_().Get();
      if (!mission_script.empty()) ExecFile(mission_script, "qel_exec_mission");
    }
    mission_was_running_ = in_mission;
    ExecContext engine{true, &frame, nullptr, {}};
    RunEngineStep(engine);
    for (EngineStepCallback& callback : StepCallbacks()) {
      // Each callback has its own handler, so one that throws a standard exception does not keep
      // the later ones from running.
      try {
        callback(frame);
      } catch (const std::exception& error) {
        Print(Severity::Error, error.what());
      }
    }
  } catch (const std::exception& error) {
    Print(Severity::Error, std::string("console engine step: ") + error.what());
  } catch (...) {
    Print(Severity::Error, "console engine step: unknown error");
  }
  // Taken after all console work, also when that work threw, so the measured step time leaves out
  // the console's own cost.
  step_start_ns_ = SteadyNs();
  window_steps_ += steps;
}

void Service::RunEngineStep(ExecContext& engine) {
  const std::uint64_t tick = engine.frame->tick;
  const bool mission = in_mission_.load(std::memory_order_relaxed);
  const std::uint64_t script_tick = ScriptTick(tick);
  // Most steps: nothing scheduled, nothing queued, no lock taken.
  if (!work_queued_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard lock(mutex_);
    if (at_schedule_.empty() && scripts_.empty()) {
      work_queued_.store(false, std::memory_order_relaxed);
      return;
    }
  }
  // Entries a due one schedules run from the next step on, so one that
  // schedules itself cannot keep this step from ending.
  std::uint64_t serial_limit = 0;
  {
    std::lock_guard lock(mutex_);
    serial_limit = at_serial_;
  }
  // Takes one entry at a time and restarts from the front, because the command just run may have
  // changed the schedule. The lock is released before Execute.
  while (true) {
    AtEntry entry;
    {
      std::lock_guard lock(mutex_);
      // The search relies on the schedule being ordered by time: it passes over due entries that
      // are too new and stops at the first one still in the future.
      auto due = at_schedule_.begin();
      while (due != at_schedule_.end() && due->first <= script_tick && due->second.serial >= serial_limit) ++due;
      if (due == at_schedule_.end() || due->first > script_tick) break;
      entry = std::move(due->second);
      at_schedule_.erase(due);
    }
    ExecContext context{true, engine.frame, nullptr, std::move(entry.source)};
    context.due_entry = true;
    Execute(entry.command, context, 0);
  }
  ReportRefusedAts();
  // Walks by index and reads the size again each round, since a command may queue another script,
  // which then gets its turn in this step. The unique_ptr keeps the Script in place when the list
  // grows.
  for (std::size_t j = 0;; ++j) {
    Script* script = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (j >= scripts_.size()) break;
      script = scripts_[j].get();
    }
    // Each turn is one command or one finished wait. The bound spreads a long script over several
    // steps, and a command that moves resume_tick ahead ends the script's turns at once.
    for (int turn = 0; turn < kScriptTurnsPerStep; ++turn) {
      if (tick < script->resume_tick.load(std::memory_order_relaxed)) break;
      if (script->waiting_for_mission.load(std::memory_order_relaxed)) {
        const std::uint64_t deadline = script->mission_deadline.load(std::memory_order_relaxed);
        if (mission) {
          script->waiting_for_mission.store(false, std::memory_order_relaxed);
          const std::uint32_t settle = script->settle.load(std::memory_order_relaxed);
          // With a settle of 120 at tick 1000 the script resumes at tick 1120, reported as 2.00 s.
          // A settle of 0 lets the next command run in this step.
          script->resume_tick.store(tick + settle, std::memory_order_relaxed);
          std::string line = "waitmission: mission running at tick " + std::to_string(tick);
          if (settle != 0) {
            char text[64];
            std::snprintf(text, sizeof(text), "%llu (%.2f s)", static_cast<unsigned long long>(settle),
                          static_cast<double>(settle) / kTicksPerSecond);
            line += ", continuing in ";
            line += text;
          }
          Print(Severity::Plain, std::move(line));
          continue;
        }
        // A deadline of 0 waits without limit. After a timeout the script goes on with its next
        // command rather than being dropped.
        if (deadline == 0 || tick < deadline) break;
        script->waiting_for_mission.store(false, std::memory_order_relaxed);
        Print(Severity::Warning, "waitmission: timed out at tick " + std::to_string(tick) + "; continuing");
        continue;
      }
      std::optional<QueuedCommand> command;
      {
        std::lock_guard lock(mutex_);
        if (script->pending.empty()) break;
        // The command leaves the queue before it runs, so Execute works without the lock and may
        // alter the rest of the queue.
        command.emplace(std::move(script->pending.front()));
        script->pending.pop_front();
      }
      ExecContext context{true, engine.frame, script, script->name};
      Execute(command->text, context, command->depth);
    }
  }
  std::lock_guard lock(mutex_);
  // A script whose last command was a wait stays listed until the wait is over, and counts toward
  // kMaxScripts until then.
  std::erase_if(scripts_, [tick](const std::unique_ptr<Script>& script) {
    return script->pending.empty() && script->resume_tick.load(std::memory_order_relaxed) <= tick &&
           !script->waiting_for_mission.load(std::memory_order_relaxed);
  });
  if (scripts_.empty() && at_schedule_.empty()) work_queued_.store(false, std::memory_order_relaxed);
}

void Service::EngineStepEnd() {
  // Zero means no begin was recorded, so an end without one is ignored and a step is never
  // measured twice.
  if (step_start_ns_ == 0) return;
  const std::int64_t now = SteadyNs();
  const double ms = static_cast<double>(now - step_start_ns_) / 1e6;
  step_start_ns_ = 0;
  // The first sample is taken whole; after that each new one weighs a twentieth. An average of 10
  // ms followed by a 30 ms step becomes 11 ms.
  step_ms_avg_ = step_ms_avg_ > 0.0 ? step_ms_avg_ * 0.95 + ms * 0.05 : ms;
  window_max_ms_ = std::max(window_max_ms_, ms);
  if (window_start_ns_ == 0) window_start_ns_ = now;
  const double seconds = static_cast<double>(now - window_start_ns_) / 1e9;
  // Rate and peak are published about once a second, so readers see the last full window: 61 steps
  // in 1.02 s give about 59.8.
  if (seconds >= 1.0) {
    steps_per_second_ = static_cast<double>(window_steps_) / seconds;
    step_ms_max_ = window_max_ms_;
    window_steps_ = 0;
    window_max_ms_ = 0.0;
    window_start_ns_ = now;
  }
}

void OnEngineStepBegin(PPCContext& ctx, std::uint8_t* base, std::uint32_t steps) {
  // A test hook replaces the service call entirely; it does not run in addition to it.
  if (EngineStepHook hook = g_test_begin.load(std::memory_order_relaxed)) {
    hook(ctx, base, steps);
    return;
  }
  try {
    Service::Instance().EngineStepBegin(&ctx, base, steps);
  } catch (...) {
    // Translated code is on the stack; even a failed print stays here.
  }
}

void OnEngineStepEnd(PPCContext& ctx, std::uint8_t* base, std::uint32_t steps) {
  if (EngineStepHook hook = g_test_end.load(std::memory_order_relaxed)) {
    hook(ctx, base, steps);
    return;
  }
  Service::Instance().EngineStepEnd();
}

void SetEngineStepHooksForTest(EngineStepHook begin, EngineStepHook end) {
  g_test_begin.store(begin);
  g_test_end.store(end);
  // The pump must be marked active for either hook. Passing two nulls removes the hooks but leaves
  // that mark as it was.
  if (begin != nullptr || end != nullptr) step_pump_detail::g_pump_active.store(true, std::memory_order_relaxed);
}

}  // namespace qel::console
