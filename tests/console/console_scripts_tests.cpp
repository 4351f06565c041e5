/*
 * Drives console scripts, waits and the `at` schedule through simulated engine steps and checks
 * what they print and what stays queued. Work enters through Submit as a typed line or through
 * ExecFile from a file in a ScriptFolder, and moves on when StepAt stores a tick and runs
 * EngineStepBegin and EngineStepEnd. Results come back from GetStatus and from the scrollback,
 * where Count matches whole lines and so passes over the echoed input. The tick counter, the
 * scripted input base and the cvars outlive one service and have to be reset between tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "console/console_service.h"
#include "console_test_support.h"
#include "kuv/cvar.h"

namespace qel::console {
namespace {

using Words = std::vector<std::string>;

// A folder of script files for one test, removed afterwards.
class ScriptFolder {
 public:
  // The folder takes the name of the running test, so build this inside a test body. A second one
  // in the same test would empty the first one's folder.
  ScriptFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() / ("qel_console_" + std::string(info->name()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScriptFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  std::string Write(const std::string& name, const std::string& content) const {
    // Binary mode writes line ends and zero bytes as given. The temporary stream closes at the end
    // of this statement, so the file is complete before its path is returned.
    std::ofstream(path_ / name, std::ios::binary) << content;
    return (path_ / name).string();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST_F(ConsoleTest, AWaitedLineRunsAtTheFirstStepPastItsTicks) {
  StepAt(10);
  service.Submit("wait 60; echo done", "console");
  StepAt(11);  // the wait runs here: until tick 71
  StepUntil(70);
  EXPECT_EQ(Count("done"), 0u);
  EXPECT_EQ(service.GetStatus().scripts, 1u);
  StepAt(73, 3);  // the first dispatch at or past tick 71
  EXPECT_EQ(Count("done"), 1u);
  EXPECT_EQ(service.GetStatus().scripts, 0u);
}

TEST_F(ConsoleTest, AStepOfNoStepsDoesNothing) {
  service.Submit("echo hi; wait 1", "console");
  // A dispatch of zero steps leaves the queued line alone and does not count as having seen the
  // engine.
  service.EngineStepBegin(nullptr, nullptr, 0);
  EXPECT_EQ(Count("hi"), 0u);
  EXPECT_FALSE(service.GetStatus().engine_seen);
  StepAt(5);
  EXPECT_TRUE(service.GetStatus().engine_seen);
  EXPECT_EQ(service.GetStatus().tick, 5u);
}

TEST_F(ConsoleTest, AtRunsOnTheScriptClock) {
  // A nonzero base shifts the given time: 1001 + 600 - 1 = 1600, so 600 counts from tick 1000,
  // where the input started. With base 0 the time is the plain tick.
  struct Case {
    std::uint64_t base;
    std::uint64_t runs_at;
  };
  // Scripted input started at tick 1000: the base is the tick after it.
  const Case cases[] = {{0, 600}, {1001, 1600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    ScriptedInputBase().store(c.base);
    SimulationTickCounter().store(0);
    service.ClearScrollback();
    service.Submit("at 600 echo at; at 600 echo second", "console");
    EXPECT_EQ(service.GetStatus().queued, 2u);
    StepAt(c.runs_at - 1);
    EXPECT_EQ(Count("at"), 0u);
    StepAt(c.runs_at);
    EXPECT_EQ(Texts(service).back(), "second") << "same time: in the order typed";
    EXPECT_EQ(Count("at"), 1u);
  }
  service.Submit("at soon echo x", "console");
  EXPECT_EQ(Texts(service).back(), "at: usage: at <time> <command...> (time: ticks, or a number with s or ms)");
}

// A script that schedules or execs itself twice would double every step:
// what a due entry schedules waits for the next step, and the schedule and
// the script queue have a bound.
TEST_F(ConsoleTest, WhatSchedulesOrExecsItselfStaysBounded) {
  service.Submit("alias first \"echo first; at 0 second\"", "console");
  service.Submit("alias second \"echo second\"", "console");
  // Time 0 has passed at any tick, so this is due at the next step. Running it at tick 1 schedules
  // second, also due at once, yet held until tick 2.
  service.Submit("at 0 first", "console");
  StepAt(1);
  EXPECT_EQ(Count("first"), 1u);
  EXPECT_EQ(Count("second"), 0u) << "scheduled by a due entry: the next step";
  StepAt(2);
  EXPECT_EQ(Count("second"), 1u);

  for (std::size_t i = 0; i <= Service::kMaxScheduled; ++i) service.Submit("at 100 echo later", "console");
  ASSERT_EQ(service.GetStatus().queued, Service::kMaxScheduled);
  EXPECT_EQ(Count("at: more than 1024 commands scheduled; 'at 100 echo later' and the ones after it are refused "
                  "until some have run"),
            1u);
  // All 1024 entries fall due and leave in this one step. The closing count includes the command
  // that the first message quoted, so it is 1, not 0.
  StepAt(100);
  EXPECT_EQ(service.GetStatus().queued, 0u);
  EXPECT_EQ(Count("at: 1 command was refused while 1024 were scheduled"), 1u);

  ScriptFolder folder;
  std::string self = (folder.path() / "forks.cfg").generic_string();
  self.insert(self.begin(), '"');
  self.push_back('"');
  const std::string path = folder.Write("forks.cfg", "wait 1\nat 0 exec " + self + "\nat 0 exec " + self + "\n");
  for (std::size_t i = 0; i < Service::kMaxScripts; ++i) ASSERT_TRUE(service.ExecFile(path, "test"));
  ASSERT_FALSE(service.ExecFile(path, "test"));
  EXPECT_EQ(Count("exec: more than 16 scripts queued (a loop?)"), 1u);
  for (std::uint64_t tick = 101; tick <= 110; ++tick) {
    StepAt(tick);
    ASSERT_LE(service.GetStatus().scripts, Service::kMaxScripts);
    // The queued number covers scheduled entries and commands still waiting in scripts. Each copy
    // of the file holds three commands, so the ceiling is 1024 + 16 * 3 = 1072.
    ASSERT_LE(service.GetStatus().queued, Service::kMaxScheduled + Service::kMaxScripts * 3);
  }
}

std::size_t ErrorLines(Service& service) {
  std::size_t errors = 0;
  for (const ScrollbackLine& line : Lines(service)) errors += line.severity == Severity::Error ? 1 : 0;
  return errors;
}

// Due entries that schedule more than run fill the schedule, and every step
// after would refuse them again: the loop ends the first time, with one
// line, however it began.
TEST_F(ConsoleTest, ALoopOfScheduledCommandsEndsWithOneLine) {
  struct Case {
    const char* what;
    std::string alias;
    bool from_script;
  };
  const Case cases[] = {
      {"doubling, from a script", "at 0 x; at 0 x", true},
      {"doubling, typed", "at 0 x; at 0 x", false},
      {"tripling, with more after it", "at 0 x; at 0 x; at 0 x; echo tail", true},
  };
  ScriptFolder folder;
  const std::string script = folder.Write("loop.cfg", "x\n");
  std::uint64_t tick = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service.Submit("alias x \"" + c.alias + "\"", "console");
    service.ClearScrollback();
    if (c.from_script) {
      ASSERT_TRUE(service.ExecFile(script, "test"));
    } else {
      service.Submit("x", "console");
    }
    const std::string source = c.from_script ? "test:" + script : "console";
    // Doubling would pass 1024 entries in ten or eleven steps (2^11 = 2048), and tripling sooner.
    // The steps left over would show a loop that starts again or prints a second line.
    for (int step = 0; step < 40; ++step) StepAt(++tick);
    // Only the start of the message is compared. The source it names is the one that first ran x,
    // kept through every round of rescheduling.
    const std::string loop_line =
        "at: the commands " + source + " scheduled keep scheduling more, past 1024 (a loop?); the ";
    std::size_t loops = 0;
    for (const std::string& text : Texts(service)) loops += text.starts_with(loop_line) ? 1 : 0;
    EXPECT_EQ(loops, 1u) << Texts(service).back();
    EXPECT_EQ(ErrorLines(service), 1u);
    EXPECT_EQ(service.GetStatus().queued, 0u);
    EXPECT_EQ(service.GetStatus().scripts, 0u);
  }
}

// Many commands scheduled ahead are no loop: the first refusal says the
// schedule is full, and once there is room again one line counts the rest.
TEST_F(ConsoleTest, AFullScheduleRefusesOnceAndCountsWhatItRefused) {
  ScriptFolder folder;
  std::string text;
  // Ticks 1000 to 2999 keep every entry from falling due while the file is read. Entry 1024, at
  // tick 2024, is the first to find the schedule full.
  for (int i = 0; i < 2000; ++i) text += "at " + std::to_string(1000 + i) + " echo " + std::to_string(i) + "\n";
  ASSERT_TRUE(service.ExecFile(folder.Write("many.cfg", text), "test"));
  // At 512 turns a step, 2000 lines need four steps: 3 * 512 = 1536, then the last 464.
  StepUntil(4);
  ASSERT_EQ(service.GetStatus().queued, Service::kMaxScheduled);
  EXPECT_EQ(Count("at: more than 1024 commands scheduled; 'at 2024 echo 1024' and the ones after it are refused "
                  "until some have run"),
            1u);
  EXPECT_EQ(ErrorLines(service), 1u);
  StepAt(5000);
  EXPECT_EQ(service.GetStatus().queued, 0u);
  // The number includes the command quoted by the first message: 2000 - 1024 = 976.
  EXPECT_EQ(Count("at: 976 commands were refused while 1024 were scheduled"), 1u);
  for (const std::string& line : Texts(service)) EXPECT_EQ(line.find("a loop?"), std::string::npos) << line;
}

TEST_F(ConsoleTest, AScriptGetsFiveHundredTwelveTurnsAStep) {
  ScriptFolder folder;
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "echo " + std::to_string(i) + "\n";
  ASSERT_TRUE(service.ExecFile(folder.Write("long.cfg", text), "test"));
  StepAt(1);
  EXPECT_EQ(Texts(service).back(), "511");
  StepAt(2);
  EXPECT_EQ(Texts(service).back(), "999");
  EXPECT_EQ(service.GetStatus().scripts, 0u);
}

TEST_F(ConsoleTest, AnAliasLoopInAScriptStopsAtTheConsolesDepth) {
  struct Case {
    const char* what;
    std::vector<std::string> aliases;
    std::string run;
    // How often x is printed before depth 16 ends the loop: once per expansion for loop, never for
    // boom, and on every second expansion for ping, 16 / 2 = 8.
    std::size_t echoes;
  };
  const Case cases[] = {
      {"an alias that calls itself", {"alias loop \"echo x; loop\""}, "loop", 16},
      {"an alias that names itself twice", {"alias boom \"boom;boom\""}, "boom", 0},
      {"two aliases naming each other", {"alias ping \"echo x; pong\"", "alias pong ping"}, "ping", 8},
  };
  for (const Case& c : cases) {
    for (const std::string& alias : c.aliases) service.Submit(alias, "console");
    service.ClearScrollback();
    {
      // Queued directly, the script adds no echoed input line, so the scrollback holds just its
      // output. The script list is guarded by the service's mutex, which the inner block releases
      // before the step.
      std::lock_guard lock(service.mutex());
      service.scripts().push_back(std::make_unique<Script>("looping"));
      service.scripts().back()->pending = {QueuedCommand(c.run), "echo after"};
    }
    StepAt(1);
    EXPECT_EQ(Count("x"), c.echoes) << c.what;
    // For boom, a single error shows that the first refusal drops the rest of the expansion, whose
    // other halves would print errors of their own.
    EXPECT_EQ(Texts(service).size(), c.echoes + 2) << c.what << ": one error line, then the script goes on";
    EXPECT_EQ(Texts(service).back(), "after") << c.what;
    EXPECT_EQ(service.GetStatus().scripts, 0u) << c.what;
  }
}

TEST_F(ConsoleTest, WaitMissionSettlesOrTimesOut) {
  ScriptFolder folder;
  ASSERT_TRUE(service.ExecFile(folder.Write("settle.cfg", "waitmission; echo settled"), "a"));
  ASSERT_TRUE(service.ExecFile(folder.Write("timeout.cfg", "waitmission 10s; echo gave up"), "b"));
  // The arguments are the timeout and the settle time. A timeout of 0 means no limit, as this
  // script still waits after tick 700; a settle time of 0 continues as soon as the mission runs.
  ASSERT_TRUE(service.ExecFile(folder.Write("now.cfg", "waitmission 0 0; echo at once"), "c"));
  // All three waits start here. At 60 ticks a second, 10s ends at 100 + 600 = 700.
  StepAt(100);
  StepUntil(700);
  EXPECT_EQ(Count("waitmission: timed out at tick 700; continuing"), 1u);
  EXPECT_EQ(Count("gave up"), 1u);
  // The first script has the default settle time of 120 ticks: 701 + 120 = 821, so 820 is still
  // too early.
  g_test_mission = true;
  StepAt(701);
  EXPECT_EQ(Count("waitmission: mission running at tick 701, continuing in 120 (2.00 s)"), 1u);
  EXPECT_EQ(Count("waitmission: mission running at tick 701"), 1u) << "no settle: no continuing part";
  EXPECT_EQ(Count("at once"), 1u) << "same step";
  StepUntil(820);
  EXPECT_EQ(Count("settled"), 0u);
  StepAt(821);
  EXPECT_EQ(Count("settled"), 1u);
  EXPECT_EQ(service.GetStatus().scripts, 0u);
}

TEST_F(ConsoleTest, MissionStartRunsTheMissionScriptOnce) {
  ScriptFolder folder;
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_exec_mission", folder.Write("mission.cfg", "echo mission script")));
  // A step without a mission comes first, so that tick 2 is a change from off to on. Tick 3 stays
  // on and starts nothing; tick 5 is the next change.
  StepAt(1);
  g_test_mission = true;
  StepAt(2);
  StepAt(3);
  EXPECT_EQ(Count("mission script"), 1u) << "starts in the step of the edge";
  EXPECT_TRUE(service.GetStatus().in_mission);
  g_test_mission = false;
  StepAt(4);
  g_test_mission = true;
  StepAt(5);
  EXPECT_EQ(Count("mission script"), 2u);
  // The cvar belongs to the process, while the file it names goes away with this test's folder.
  kuv::cvar::ResetToDefault("qel_exec_mission");
}

TEST_F(ConsoleTest, StepCallbacksRunInOrderAndAFailureStaysItsOwn) {
  std::vector<std::uint64_t> ticks;
  AddEngineStepCallback([](EngineFrame&) { throw std::runtime_error("callback broke"); });
  AddEngineStepCallback([&](EngineFrame& frame) { ticks.push_back(frame.tick); });
  StepAt(7);
  EXPECT_EQ(ticks, std::vector<std::uint64_t>{7});
  EXPECT_EQ(Texts(service), Words{"callback broke"});
}

TEST_F(ConsoleTest, NothingLeavesTheStepPump) {
  int later = 0;
  // A thrown value that is no std::exception is caught too, but it ends the step's callbacks. In
  // the test above, a std::exception cost only the callback that threw it.
  AddEngineStepCallback([](EngineFrame&) { throw 7; });
  AddEngineStepCallback([&](EngineFrame&) { ++later; });
  SimulationTickCounter().store(3);
  service.EngineStepBegin(nullptr, nullptr, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  service.EngineStepEnd();
  EXPECT_EQ(Texts(service), Words{"console engine step: unknown error"});
  EXPECT_EQ(later, 0) << "the step's callbacks end there";
  EXPECT_GT(service.step_statistics().step_ms_avg, 0.0) << "the timing goes on";
}

TEST_F(ConsoleTest, StepStatisticsStartAtTheFirstMeasurement) {
  EXPECT_EQ(service.step_statistics().step_ms_avg, 0.0);
  SimulationTickCounter().store(1);
  service.EngineStepBegin(nullptr, nullptr, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  service.EngineStepEnd();
  // The sleep lasts at least 2 ms. Blending the first sample into the initial 0 could leave the
  // average below 1.0, so this shows the sample is taken whole.
  EXPECT_GE(service.step_statistics().step_ms_avg, 1.0);
  EXPECT_EQ(service.step_statistics().steps_per_second, 0.0) << "after a second only";
}

TEST_F(ConsoleTest, ScriptFilesAreFoundReadAndRefused) {
  ScriptFolder folder;
  folder.Write("settings.cfg", "echo from settings");
  std::filesystem::create_directories(folder.path() / "dir");
  const std::string base = (folder.path() / "settings").string();
  EXPECT_EQ(ResolveScriptPath(base), folder.path() / "settings.cfg");
  EXPECT_FALSE(ResolveScriptPath((folder.path() / "dir").string())) << "a folder is no script";
  folder.Write("empty.cfg", "# nothing\n");
  // The length is explicit because the literal would otherwise end at its zero byte, and that byte
  // is what marks the file as binary.
  const std::string binary = folder.Write("binary.cfg", std::string("echo a\0b", 8));
  // One byte over the limit: 16 * 1048576 + 1 = 16777217.
  const std::string big = folder.Write("big.cfg", std::string((16u << 20) + 1, '#'));
  service.ExecFile(base, "test");
  service.ExecFile((folder.path() / "empty").string(), "test");
  service.ExecFile((folder.path() / "missing").string(), "test");
  service.ExecFile(binary, "test");
  service.ExecFile(big, "test");
  const std::vector<ScrollbackLine> lines = Lines(service);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "exec: " + (folder.path() / "settings.cfg").string() + " (1 commands)");
  EXPECT_EQ(lines[1].text, "exec: " + (folder.path() / "empty.cfg").string() + " (0 commands)");
  EXPECT_EQ(lines[2], (ScrollbackLine{Severity::Error,
                                      "exec: cannot find script '" + (folder.path() / "missing").string() + "'"}));
  EXPECT_EQ(lines[3], (ScrollbackLine{Severity::Error, "exec: '" + binary + "' is a binary file, not a script"}));
  EXPECT_EQ(lines[4], (ScrollbackLine{Severity::Error, "exec: '" + big + "' is larger than 16 MiB"}));
  EXPECT_EQ(service.GetStatus().scripts, 2u);
  StepAt(1);
  EXPECT_EQ(Texts(service).back(), "from settings");
  EXPECT_EQ(service.GetStatus().scripts, 0u) << "the empty script is removed too";
}

}  // namespace
}  // namespace qel::console
