/*
 * Checks how the console service takes a typed line: echo, history, then each command looked up as
 * a registered command, an alias or a cvar. Most tests Submit a line and compare the scrollback,
 * whose first entry is the echoed input. Lines that need the engine thread become scripts instead,
 * and run when the fixture's StepAt pumps a step. Commands added by a test belong to that test's
 * own service, but cvars are shared by the whole process, so a test that sets one resets it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "console/console_options.h"
#include "console/console_service.h"
#include "console_test_support.h"
#include "kuv/cvar.h"
#include "kuv/cvar_define.h"

// A string cvar of the tests' own, so that the fallback test can change a value without touching
// an option of the console.
KUV_DEFINE_string(console_test_plain, "x", "Test", "");

namespace qel::console {
namespace {

using Words = std::vector<std::string>;

// Builds a command that accepts up to 4096 words, so argument checks stay out of the way. The test
// of those checks sets its own limit.
Command Handler(const char* name, std::uint32_t flags, std::function<void(Invocation&)> handler) {
  Command command;
  command.name = name;
  command.flags = flags;
  command.max_args = 4096;
  command.handler = std::move(handler);
  return command;
}

TEST_F(ConsoleTest, WelcomesOnceAndIgnoresBlankLines) {
  // The fixture's service is already initialized and its scrollback cleared, so the welcome line
  // can only be seen on a new one.
  Service fresh;
  fresh.Initialize({});
  fresh.Initialize({[] { FAIL() << "a second Initialize installs nothing"; }, {}});
  EXPECT_EQ(Texts(fresh),
            Words{"QELVANE console. 'help' lists the commands, Tab completes, Up/Down browse the history."});
  fresh.Submit(" \t ", "console");
  EXPECT_EQ(Lines(fresh).size(), 1u) << "no echo";
  EXPECT_TRUE(fresh.history().entries.empty());
  fresh.Submit("quit", "console");
  EXPECT_EQ(quits, 0);
}

TEST_F(ConsoleTest, HistoryKeepsOneOfARepeatAndTheNewest128) {
  service.Submit("echo a", "console");
  service.Submit("  echo a ", "console");
  EXPECT_EQ(service.history().entries, Words{"echo a"});
  // With the one kept \"echo a\" this makes 129 entries, one more than the limit, so \"echo a\"
  // drops out and \"echo 0\" becomes the oldest.
  for (int i = 0; i < 128; ++i) service.Submit("echo " + std::to_string(i), "console");
  ASSERT_EQ(service.history().entries.size(), 128u);
  EXPECT_EQ(service.history().entries.front(), "echo 0");
  EXPECT_EQ(service.history().entries.back(), "echo 127");
}

TEST_F(ConsoleTest, HistoryBrowsesBackAndForth) {
  EXPECT_FALSE(service.HistoryPrevious()) << "empty";
  EXPECT_FALSE(service.HistoryNext()) << "not browsing";
  service.Submit("echo 1", "console");
  service.Submit("echo 2", "console");
  EXPECT_EQ(service.HistoryPrevious(), "echo 2");
  EXPECT_EQ(service.HistoryPrevious(), "echo 1");
  EXPECT_EQ(service.HistoryPrevious(), "echo 1") << "stays at the oldest";
  EXPECT_EQ(service.HistoryNext(), "echo 2");
  // An empty string is still a result: it ends the browsing and gives back an empty input line.
  // The next call has no result, as nothing is being browsed.
  EXPECT_EQ(service.HistoryNext(), "") << "past the newest: an empty line";
  EXPECT_FALSE(service.HistoryNext());
}

TEST_F(ConsoleTest, ScrollbackCopiesOnlyWhatChangedAndKeepsItsLimit) {
  std::vector<ScrollbackLine> lines;
  // The first argument is the version the caller already has. ~0ull matches none, so the copy is
  // made in any case.
  const std::uint64_t empty = service.CopyScrollback(~0ull, lines, 10);
  service.Print(Severity::Plain, "one");
  const std::uint64_t first = service.CopyScrollback(empty, lines, 10);
  ASSERT_EQ(lines.size(), 1u);
  lines.clear();
  EXPECT_EQ(service.CopyScrollback(first, lines, 10), first);
  EXPECT_TRUE(lines.empty()) << "nothing new, nothing copied";
  // With \"one\" there are limit + 2 lines, so \"one\" and \"0\" drop out. The copy below asks for
  // more than the limit, so the cap it meets is the service's own.
  for (std::size_t i = 0; i < Service::kScrollbackLimit + 1; ++i) service.Print(Severity::Plain, std::to_string(i));
  service.CopyScrollback(first, lines, Service::kScrollbackLimit + 10);
  ASSERT_EQ(lines.size(), Service::kScrollbackLimit);
  EXPECT_EQ(lines.front().text, "1");
  service.ClearScrollback();
  EXPECT_NE(service.CopyScrollback(first, lines, 10), first);
  EXPECT_TRUE(lines.empty());
}

TEST_F(ConsoleTest, UnknownWordsAndCvarsFallBack) {
  // Starts from a known value, so that the switch to \"true\" below is a real change.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_console_pause", "false"));
  service.Submit("no_such_thing 1", "console");
  service.Submit("qel_console_pause yes; qel_console_pause", "console");
  service.Submit("console_test_plain", "console");
  // The echo keeps both spaces, but the value is joined from the parsed words with one space.
  service.Submit("console_test_plain two  words", "console");
  const std::vector<ScrollbackLine> lines = Lines(service);
  const std::vector<ScrollbackLine> expected = {
      {Severity::Echo, "] no_such_thing 1"},
      {Severity::Error, "unknown command or cvar 'no_such_thing' (try 'help', or Tab)"},
      {Severity::Echo, "] qel_console_pause yes; qel_console_pause"},
      {Severity::Ok, "qel_console_pause = \"true\""},
      {Severity::Plain,
       "qel_console_pause = \"true\"  // Pause the simulation while the console is open (game commands then run when "
       "it closes)"},
      {Severity::Echo, "] console_test_plain"},
      {Severity::Plain, "console_test_plain = \"x\""},
      {Severity::Echo, "] console_test_plain two  words"},
      {Severity::Ok, "console_test_plain = \"two words\""},
  };
  EXPECT_EQ(lines, expected);
  kuv::cvar::ResetToDefault("qel_console_pause");
  kuv::cvar::ResetToDefault("console_test_plain");
}

TEST_F(ConsoleTest, HelpRunsInAnyCaseUnderItsRegisteredName) {
  service.Submit("HELP ECHO", "console");
  EXPECT_EQ(Texts(service), (Words{"] HELP ECHO", "echo <text...>", "  Print text to the console and the log"}));
}

TEST_F(ConsoleTest, AnAliasLoopTypedStopsAfterSixteenExpansions) {
  Add(Handler("count", 0, [](Invocation& call) { call.Print("counted"); }));
  service.Submit("alias loop \"count; loop\"", "console");
  service.ClearScrollback();
  service.Submit("loop", "console");
  EXPECT_EQ(Count("counted"), 16u);
  EXPECT_EQ(Count("alias 'loop' nests too deep (a loop?)"), 1u);
}

// Typed, the expansion nests on the window's thread: an alias naming itself
// twice would run 2^16 commands, one of many names as many as their product.
TEST_F(ConsoleTest, ATypedAliasThatFansOutStopsAtItsFirstLoopOrItsCommandBound) {
  Add(Handler("count", 0, [](Invocation& call) { call.Print("counted"); }));
  service.Submit("alias twice \"count; twice; twice\"", "console");
  std::string many;
  for (int i = 0; i < 64; ++i) many += "count;";
  service.Submit("alias sixty_four \"" + many + "\"", "console");
  std::string wide;
  // 80 * 64 = 5120 commands at a nesting of only two, so the command bound has to stop this one,
  // not the depth.
  for (int i = 0; i < 80; ++i) wide += "sixty_four;";
  service.Submit("alias wide \"" + wide + "\"", "console");
  service.ClearScrollback();

  // The first branch goes 16 deep and is refused there. That refusal ends the whole expansion, so
  // the second twice at each level never runs, while the rest of the typed line does.
  service.Submit("twice; echo after", "console");
  EXPECT_EQ(Count("counted"), 16u);
  EXPECT_EQ(Count("alias 'twice' nests too deep (a loop?)"), 1u);
  EXPECT_EQ(Count("after"), 1u);

  service.ClearScrollback();
  service.Submit("wide; echo after", "console");
  EXPECT_EQ(Count("alias 'sixty_four' runs more than 4096 commands (a loop?)"), 1u);
  EXPECT_EQ(Count("after"), 1u);
  // The bound is the expansion's, not the line's: the next one runs whole.
  service.ClearScrollback();
  service.Submit("sixty_four", "console");
  EXPECT_EQ(Count("counted"), 64u);
}

// A long flat alias is no loop: it is refused for its size, typed or in a
// script, and one within the bound runs whole.
TEST_F(ConsoleTest, AFlatAliasPastTheCommandBoundIsRefusedForItsSize) {
  int counted = 0;
  // Counts in a variable and not in printed lines, so the result does not depend on how many lines
  // the scrollback keeps.
  Add(Handler("count", 0, [&counted](Invocation&) { ++counted; }));
  std::string huge;
  for (int i = 0; i < 200000; ++i) huge += "count;";
  service.Submit("alias huge \"" + huge + "\"", "console");
  std::string large;
  for (int i = 0; i < 4000; ++i) large += "count;";
  service.Submit("alias large \"" + large + "\"", "console");
  service.ClearScrollback();

  service.Submit("huge; echo after", "console");
  // The wait turns the line into a script, so the same alias is also tried on the engine's path.
  // Neither path may run a part of it: counted stays 0.
  service.Submit("wait 1; huge; echo after", "console");
  for (std::uint64_t tick = 1; tick <= 3 && service.GetStatus().scripts != 0; ++tick) StepAt(tick);
  EXPECT_EQ(Count("alias 'huge' expands to more than 4096 commands"), 2u);
  EXPECT_EQ(Count("after"), 2u);
  EXPECT_EQ(counted, 0);

  service.Submit("large", "console");
  EXPECT_EQ(counted, 4000);
  service.Submit("wait 1; large", "console");
  // 4000 commands at 512 turns a step take eight steps after the wait. The tick bound makes a
  // script that never ends fail the test instead of hanging it.
  for (std::uint64_t tick = 4; tick <= 20 && service.GetStatus().scripts != 0; ++tick) StepAt(tick);
  EXPECT_EQ(counted, 8000);
  for (const std::string& line : Texts(service)) EXPECT_EQ(line.find("a loop?"), std::string::npos);
}

// In a script the alias goes back in front of the script with its depth,
// so the console's depth rule ends a loop that passes its arguments on.
TEST_F(ConsoleTest, AScriptAliasThatGrowsItsLineStopsAsALoop) {
  Add(Handler("count", 0, [](Invocation& call) { call.Print("counted"); }));
  // Each pass adds a word (loop more, loop more more), so no two lines are equal and a check for
  // repeated text would not find the loop.
  service.Submit("alias loop \"count; loop more\"", "console");
  service.ClearScrollback();
  service.Submit("wait 1; loop", "console");
  for (std::uint64_t tick = 1; tick <= 40 && service.GetStatus().scripts != 0; ++tick) StepAt(tick);
  EXPECT_EQ(Count("alias 'loop' nests too deep (a loop?)"), 1u);
  EXPECT_EQ(service.GetStatus().scripts, 0u);
  EXPECT_EQ(Count("counted"), 16u);
}

TEST_F(ConsoleTest, FailingHandlersPrintOneErrorAndTheLineGoesOn) {
  Add(Handler("throws", 0, [](Invocation&) { throw std::runtime_error("it broke"); }));
  Add(Handler("throws_odd", 0, [](Invocation&) { throw 42; }));
  service.Submit("throws; throws_odd; echo after", "console");
  const std::vector<ScrollbackLine> lines = Lines(service);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], (ScrollbackLine{Severity::Error, "throws: it broke"}));
  EXPECT_EQ(lines[2], (ScrollbackLine{Severity::Error, "throws_odd: unknown error"}));
  EXPECT_EQ(lines[3].text, "after");
}

TEST_F(ConsoleTest, ArgumentErrorsStopTheCommandBeforeItsHandler) {
  int runs = 0;
  Command command = Handler("needs", 0, [&](Invocation&) { ++runs; });
  // Here -1 limits the arguments to those declared in args, so \"needs 1 2\" is one too many.
  command.max_args = -1;
  command.args.push_back(ArgSpec{"n", ArgKind::WholeNumber});
  Add(std::move(command));
  service.Submit("needs; needs x; needs 1 2; needs 3", "console");
  EXPECT_EQ(runs, 1);
  const Words texts = Texts(service);
  EXPECT_EQ(texts[1], "needs: missing argument; usage: needs <n>");
  EXPECT_EQ(texts[2], "needs: n must be a whole number (got 'x')");
  EXPECT_EQ(texts[3], "needs: too many arguments; usage: needs <n>");
}

TEST_F(ConsoleTest, CheatsAreMarkedOnceAndMissionCommandsNeedAFrame) {
  Add(Handler("cheat_a", Cheat, [](Invocation&) {}));
  Add(Handler("cheat_b", Cheat, [](Invocation&) {}));
  Add(Handler("in_mission", NeedsMission, [](Invocation& call) { call.Print("ran"); }));
  service.Submit("cheats", "console");
  // The first cheat sets the mark without a scrollback line, so the answer of cheats follows the
  // echo directly. Typed at the console, in_mission has no engine frame and is refused before its
  // handler.
  service.Submit("cheat_a; cheat_b; cheats; in_mission", "console");
  EXPECT_TRUE(service.cheats_used());
  EXPECT_EQ(Texts(service), (Words{"] cheats", "no cheats used this run", "] cheat_a; cheat_b; cheats; in_mission",
                                   "cheats USED this run (see the 'CHEATS USED' log line)",
                                   "in_mission: not in a mission (start or continue a mission first)"}));
  EXPECT_TRUE(service.GetStatus().cheats_used);
}

TEST_F(ConsoleTest, EngineCommandsTypedRunAtTheNextStep) {
  std::vector<bool> engine;
  Add(Handler("engine_only", EngineThread, [&](Invocation& call) { engine.push_back(call.context->engine); }));
  // The whole line is searched, in any letter case and through aliases, because a single engine
  // command makes all of it wait.
  EXPECT_TRUE(service.NeedsEngineThread("echo a; engine_only"));
  EXPECT_TRUE(service.NeedsEngineThread("WAIT 1"));
  EXPECT_FALSE(service.NeedsEngineThread("echo a; qel_console_pause"));
  service.Submit("alias later \"echo x; wait 1\"; alias ring later", "console");
  EXPECT_TRUE(service.NeedsEngineThread("echo a; ring")) << "through two aliases";
  service.Submit("alias loop loop", "console");
  EXPECT_FALSE(service.NeedsEngineThread("loop")) << "the depth limit ends the look";
  service.Submit("echo now; engine_only", "console");
  EXPECT_TRUE(engine.empty());
  // Both commands are pending in one script, and queued counts them one by one.
  EXPECT_EQ(service.GetStatus().queued, 2u);
  EXPECT_EQ(service.GetStatus().scripts, 1u);
  EXPECT_EQ(Count("now"), 0u) << "the whole line waits for the engine";
  StepAt(1);
  EXPECT_EQ(engine, std::vector<bool>{true});
  EXPECT_EQ(Count("now"), 1u);
  EXPECT_EQ(service.GetStatus().scripts, 0u);

  // An engine command reached off the engine thread is queued, not run.
  ExecContext ui{false, nullptr, nullptr, "console"};
  service.Execute("engine_only", ui, 0);
  EXPECT_EQ(engine.size(), 1u);
  StepAt(2);
  EXPECT_EQ(engine.size(), 2u);

  // A script's line goes to the script of its source.
  service.Submit("wait 5; echo from a; engine_only", "a");
  service.Submit("echo from b; engine_only", "b");
  EXPECT_EQ(service.GetStatus().scripts, 2u);
  StepAt(3);
  EXPECT_EQ(Count("from b"), 1u) << "a waiting script does not hold up the others";
  EXPECT_EQ(Count("from a"), 0u);
  StepAt(8);
  EXPECT_EQ(Count("from a"), 1u);
  EXPECT_EQ(engine.size(), 4u);
}

TEST_F(ConsoleTest, OptionsAreRegisteredWithTheirDefaults) {
  struct Case {
    const char* name;
    std::uint32_t type;
    const char* value;
  };
  const Case cases[] = {{"qel_exec", kuv::cvar::kTypeString, ""},
                        {"qel_exec_mission", kuv::cvar::kTypeString, ""},
                        {"qel_console_pause", kuv::cvar::kTypeBool, "false"},
                        {"qel_console_log", kuv::cvar::kTypeBool, "true"}};
  for (const Case& c : cases) {
    const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->type, c.type) << c.name;
    EXPECT_EQ(entry->category, "QELVANE");
    // This reads the current value, not a stored default, so tests that set one of these options
    // have to reset it.
    EXPECT_EQ(kuv::cvar::GetFlagByName(c.name), c.value) << c.name;
  }
}

}  // namespace
}  // namespace qel::console
