#pragma once

// The developer console's one service: the command registry, history,
// scrollback, the queue of scripts and the 'at' schedule. Typed lines come
// from the console window on the UI thread; what touches the game runs on
// the engine thread from the step pump (console_scripts.cpp).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_registry.h"
#include "console/console_types.h"

namespace qel::console {

class Service {
 public:
  static constexpr std::size_t kScrollbackLimit = 4000;
  // Turns one script gets in one step.
  static constexpr int kScriptTurnsPerStep = 512;
  static constexpr std::uint32_t kMaxNestedExecs = 64;
  static constexpr std::uintmax_t kMaxScriptBytes = 16u << 20;
  // An alias's arguments past this are taken for a loop: they grow only
  // when it keeps passing them on to itself.
  static constexpr std::size_t kMaxAliasLineBytes = 4096;
  // Commands one alias may expand to, and one typed alias may run in all
  // its nested expansions.
  static constexpr std::size_t kMaxAliasCommands = 4096;
  // Past these, a script that schedules or execs itself twice is taken for
  // a loop: it would double every step until memory ran out. Entries that
  // due ones keep scheduling past the bound are dropped at once.
  static constexpr std::size_t kMaxScheduled = 1024;
  static constexpr std::size_t kMaxScripts = 16;

  // The program's service. Tests build their own.
  static Service& Instance();
  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Once; later calls do nothing.
  void Initialize(HostCallbacks&& callbacks);
  bool initialized() const { return initialized_.load(std::memory_order_acquire); }

  void Submit(std::string_view line, std::string_view source);
  // One command; nothing escapes it.
  void Execute(const std::string& command, ExecContext& context, int depth);
  bool NeedsEngineThread(std::string_view line);
  // `column`: where a second column starts in the text (0: none).
  void Print(Severity severity, std::string text, std::uint32_t column = 0);
  void Log(const ExecContext& context, const std::string& command) const;
  void MarkCheat(const std::string& name);
  static CvarAccess& Cvars();
  Completion Complete(std::string_view line);

  std::uint64_t CopyScrollback(std::uint64_t since, std::vector<ScrollbackLine>& out, std::size_t max_lines);
  void ClearScrollback();
  Status GetStatus();

  // The typed lines, UI thread only.
  const History& history() const { return history_; }
  std::optional<std::string> HistoryPrevious();
  std::optional<std::string> HistoryNext();

  // Scripts (console_scripts.cpp).
  bool ExecFile(const std::string& path, const std::string& source);
  void EngineStepBegin(PPCContext* context, std::uint8_t* base, std::uint32_t steps);
  void EngineStepEnd();

  struct StepStatistics {
    double step_ms_avg = 0.0;
    double step_ms_max = 0.0;
    double steps_per_second = 0.0;
  };
  // Engine thread.
  StepStatistics step_statistics() const { return {step_ms_avg_, step_ms_max_, steps_per_second_}; }
  bool cheats_used() const { return cheats_used_.load(); }
  std::uint64_t last_tick() const { return last_tick_.load(std::memory_order_relaxed); }

  // For the built-in commands: the service mutex guards these. Whoever
  // takes the queue or the schedule may add to them, so the pump looks.
  std::mutex& mutex() { return mutex_; }
  Registry& registry() { return registry_; }
  std::deque<std::unique_ptr<Script>>& scripts() {
    work_queued_.store(true, std::memory_order_release);
    return scripts_;
  }
  std::multimap<std::uint64_t, AtEntry>& at_schedule() {
    work_queued_.store(true, std::memory_order_release);
    return at_schedule_;
  }
  const HostCallbacks& callbacks() const { return callbacks_; }

 private:
  void RegisterBuiltins();
  void RegisterCvarBuiltins();
  void RunEngineStep(ExecContext& engine);
  void ExecuteCommand(const Command& command, std::vector<std::string> words, const std::string& text,
                      ExecContext& context);
  void ShowOrSetCvar(const std::vector<std::string>& words, const std::string& text, ExecContext& context);
  void ExecuteAlias(const std::string& alias, const std::vector<std::string>& words, ExecContext& context, int depth);
  void ScheduleAt(std::uint64_t time, std::string command, const std::string& text, ExecContext& context);
  // Once the schedule has room again: how many were refused while it had none.
  void ReportRefusedAts();
  Script& ScriptNamed(const std::string& name);  // service mutex held
  bool ScriptQueueFull();  // prints the refusal; service mutex not held

  std::mutex mutex_;
  std::mutex scrollback_mutex_;
  Registry registry_;
  History history_;
  std::deque<std::unique_ptr<Script>> scripts_;
  std::multimap<std::uint64_t, AtEntry> at_schedule_;
  std::uint64_t at_serial_ = 0;
  // 'at' commands refused since the schedule was last found full.
  std::size_t at_refused_ = 0;
  std::deque<ScrollbackLine> scrollback_;
  std::uint64_t generation_ = 0;
  HostCallbacks callbacks_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> cheats_used_{false};
  std::atomic<std::uint64_t> last_tick_{0};
  std::atomic<bool> engine_seen_{false};
  std::atomic<bool> in_mission_{false};
  // Set under the service mutex whenever a script or an 'at' entry may have
  // been added; cleared by the pump when it finds neither.
  std::atomic<bool> work_queued_{false};

  // Step statistics and the mission edge; engine thread.
  double step_ms_avg_ = 0.0;
  double step_ms_max_ = 0.0;
  double steps_per_second_ = 0.0;
  std::int64_t step_start_ns_ = 0;
  std::int64_t window_start_ns_ = 0;
  std::uint64_t window_steps_ = 0;
  double window_max_ms_ = 0.0;
  bool mission_was_running_ = false;
};

// A console script's path: the name, then with ".cfg", in the working
// directory, the executable's folder and its console/ folder.
std::optional<std::filesystem::path> ResolveScriptPath(const std::string& name);

// A script file's commands, or the error line (cannot read, binary, too
// large) with the resolved path as shown.
struct ScriptFile {
  bool ok = false;
  std::vector<std::string> commands;
  std::string error;
};
ScriptFile ReadScriptFile(const std::filesystem::path& path, const std::string& shown);

// The script clock: the simulation tick counted from the start of
// scripted input (equal to it while there is none).
std::uint64_t ScriptTick(std::uint64_t tick);

// Per-step callbacks of the game commands; added during Initialize.
using EngineStepCallback = std::function<void(EngineFrame&)>;
void AddEngineStepCallback(EngineStepCallback callback);
void ClearEngineStepCallbacksForTest();

// The "console" command's words: 1 opens, 0 closes, -1 toggles.
int ConsoleStateRequest(std::string_view word);
// The visibility that a request gives.
bool RequestedConsoleVisibility(int request, bool visible);

}  // namespace qel::console
