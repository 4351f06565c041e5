/*
 * Runs the console's built-in commands and compares the lines they print, word for word. Most
 * tests go through Run, which submits a typed line and returns its output. Others put scripts into
 * the service directly and drive them with StepAt, since queued commands run in simulation steps.
 * The two cvars defined here give the cvar commands known names and defaults, and scripts read
 * from disk live in a folder named after the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/console_service.h"
#include "console_test_support.h"
#include "kuv/cvar.h"
#include "kuv/cvar_define.h"

// The empty description makes the listings end in "// " with nothing after it, which the tests
// below expect.
KUV_DEFINE_string(console_test_quiet, "q", "Test", "");
KUV_DEFINE_int32(console_test_number, 5, "Test", "A number for the console's tests");

#ifdef _WIN32
#include <windows.h>
#endif

namespace qel::console {
namespace {

using Words = std::vector<std::string>;

// Runs a typed line and gives the lines it printed, its echo left out.
class BuiltinTest : public ConsoleTest {
 protected:
  Words Run(const std::string& line) {
    // Clearing first puts the echo of the submitted line at index 0, where it is removed below.
    service.ClearScrollback();
    service.Submit(line, "console");
    Words texts = Texts(service);
    if (!texts.empty()) texts.erase(texts.begin());
    return texts;
  }
  std::filesystem::path Folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name in the path keeps tests from sharing files with each other.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / ("qel_builtin_" + std::string(info->name()));
    std::filesystem::create_directories(path);
    return path;
  }
};

TEST_F(BuiltinTest, HelpListsEveryCommandPaddedAndDescribesOne) {
  const Words all = Run("help");
  ASSERT_EQ(all.size(), 30u) << "the header, the nineteen built-ins and the ten game commands";
  EXPECT_EQ(all[0], "Commands (help <command> for details; any cvar works as 'name' or 'name value'):");
  EXPECT_EQ(all[1], "  alias [name] [command line...]               List aliases, show one, or define one (\"alias go "
                    "\\\"spawn ant 50; wait 5s; killall\\\"\")");
  // Two spaces of indent, the usage padded to 44 and one space make 47 characters, so a
  // description starts at index 47. The next check reaches two characters further and sees "Cl".
  EXPECT_EQ(all[4].substr(0, 47), "  cheats                                       ");
  EXPECT_EQ(all[5].substr(0, 49), "  clear                                        Cl");
  Words names;
  // Cuts out the command's name, from after the indent to the next space. For "  alias [name]" the
  // space is at 7, so 5 characters are taken from index 2.
  for (std::size_t i = 1; i < all.size(); ++i) names.push_back(all[i].substr(2, all[i].find(' ', 2) - 2));
  EXPECT_EQ(names, (Words{"alias", "ammo", "at", "cheats", "clear", "console", "cvarlist", "destroy", "echo",
                          "effects", "exec", "get", "god", "help", "killall", "mark", "pos", "quit", "reset",
                          "runners", "set", "spawn", "stats", "stop", "teleport", "timescale", "unalias", "wait",
                          "waitmission"}));
  EXPECT_EQ(Run("help HELP"), (Words{"help [command]", "  List the commands, or describe one"}));
  EXPECT_EQ(Run("help Nope"), Words{"help: no command 'Nope'"});
  EXPECT_EQ(Run("help console_test_quiet"), Words{"console_test_quiet (cvar) = \"q\"  // "});

  Command flagged;
  flagged.name = "flagged";
  // Longer than the 44 columns of padding, to show that the listing moves the description along
  // instead of cutting the usage.
  flagged.usage = std::string(50, 'u');
  flagged.description = "d";
  flagged.flags = EngineThread | Cheat | NeedsMission;
  Add(std::move(flagged));
  EXPECT_EQ(Run("help flagged")[2],
            "  runs on the engine thread at the next simulation step; needs a mission in progress; cheat (marks the "
            "run);");
  // The details above spell the flags out as sentences, whereas the listing shows the cheat flag
  // as a short suffix.
  const Words listed = Run("help");
  EXPECT_NE(std::find(listed.begin(), listed.end(), "  " + std::string(50, 'u') + " d  [cheat]"), listed.end())
      << "a long usage is not cut";
  // Each listing line names where its description starts, for the window
  // to line the column up by measured widths.
  for (const ScrollbackLine& line : Lines(service)) {
    if (line.text.starts_with("  " + std::string(50, 'u'))) {
      // 2 for the indent, 50 for the usage and 1 for the space.
      EXPECT_EQ(line.column, 53u);
    } else if (line.text.starts_with("  ")) {
      // Past the usage padded to 44 and one space; a longer usage pushes it.
      ASSERT_GE(line.column, 47u) << line.text;
      // The column must point at the first character of the description, so there is a space
      // before it and none on it.
      EXPECT_EQ(line.text[line.column - 1], ' ') << line.text;
      EXPECT_NE(line.text[line.column], ' ') << line.text;
    } else {
      // The header line has no description column, which is shown as 0.
      EXPECT_EQ(line.column, 0u) << line.text;
    }
  }
}

TEST_F(BuiltinTest, EchoMarkAndCheats) {
  // Without arguments echo still prints one line, an empty one.
  EXPECT_EQ(Run("echo"), Words{""});
  EXPECT_EQ(Run("echo a    b"), Words{"a b"});
  // Sets the tick directly, so the mark can be checked without running 345 steps.
  SimulationTickCounter().store(345);
  EXPECT_EQ(Run("mark"), Words{"mark: missing argument; usage: mark <label...>"});
  EXPECT_EQ(Run("mark run 1"), Words{"mark 'run 1' at tick 345"});
  EXPECT_EQ(Lines(service).back().severity, Severity::Ok);
  EXPECT_EQ(Run("cheats"), Words{"no cheats used this run"});
}

TEST_F(BuiltinTest, ConsoleAndQuitCallTheHost) {
  // The state is matched without regard to case. The host receives 1 for open, 0 for close and -1
  // for toggle, in the order of the commands on the line.
  Run("console OPEN; console close; console Toggle");
  EXPECT_EQ(requests, (std::vector<int>{1, 0, -1}));
  EXPECT_EQ(Run("console sideways"), Words{"console: unknown state 'sideways' (open, close, toggle)"});
  EXPECT_EQ(Run("quit"), Words{"quit"});
  EXPECT_EQ(quits, 1);
}

TEST_F(BuiltinTest, WaitAndWaitMissionOnlyInScripts) {
  ExecContext ui{false, nullptr, nullptr, "console"};
  // These commands go through Execute with a context of their own instead of Run, so the
  // scrollback is cleared by hand once and collects the lines of all of them.
  service.ClearScrollback();
  service.Execute("wait 216001", ui, 0);
  service.Execute("wait", ui, 0);
  // The duration is valid, so the refusal comes from the place it is used in. The range and the
  // missing argument above are reported ahead of that.
  service.Execute("wait 5", ui, 0);
  service.Execute("waitmission", ui, 0);
  // Prints nothing here, because the executor takes care of `at` before its handler is reached.
  service.Execute("at 5 echo x", ui, 0);
  Invocation direct;
  direct.print = [this](Severity s, std::string t, std::uint32_t c) { service.Print(s, std::move(t), c); };
  direct.context = &ui;
  {
    std::lock_guard lock(service.mutex());
    // Calls the handler without the executor, which is the way to see its fallback message.
    service.registry().Find("at")->handler(direct);
  }
  EXPECT_EQ(Texts(service), (Words{"wait: duration must be between -inf and 216000 (got 216001)",
                                   "wait: missing argument; usage: wait <ticks | Ns | Nms>",
                                   "wait: only in a script or a line (wait 60; spawn ant)",
                                   "waitmission: only in a script", "at: handled by the executor"}));
}

TEST_F(BuiltinTest, RunnersAndStop) {
  EXPECT_EQ(Run("runners"), Words{"nothing running"});
  StepAt(10);
  // Submitted after step 10 but started by step 11, so the wait ends at 11 + 100 = 111. The echo
  // stays queued behind it.
  service.Submit("wait 100; echo later", "console");
  StepAt(11);
  ExecContext ui{false, nullptr, nullptr, "console"};
  service.Execute("at 900 echo a b", ui, 0);
  {
    // The service's list of scripts is changed under its mutex. This script has no commands and
    // only waits for a mission, to show the third form of the listing.
    std::lock_guard lock(service.mutex());
    service.scripts().push_back(std::make_unique<Script>("mission wait"));
    service.scripts().back()->waiting_for_mission.store(true);
  }
  EXPECT_EQ(Run("runners"), (Words{"  console: 1 queued, waiting until tick 111", "  mission wait: 0 queued, waiting for a mission",
                                   "  at 900: echo a b"}));
  // Counts commands and not scripts: the queued echo and the timed one. The script that waits for
  // a mission has nothing queued and adds none.
  EXPECT_EQ(Run("stop"), Words{"stopped 2 pending commands"});
  // One more step runs before the listing must be empty.
  StepAt(12);
  EXPECT_EQ(Run("runners"), Words{"nothing running"});
  EXPECT_EQ(Run("stop"), Words{"stopped 0 pending commands"});
}

TEST_F(BuiltinTest, StopInAScriptKeepsItsOwnLines) {
  {
    std::lock_guard lock(service.mutex());
    service.scripts().push_back(std::make_unique<Script>("other"));
    service.scripts().back()->pending = {"echo other 1", "echo other 2"};
    // Tick 1000 lies far beyond the step below, so this script keeps both of its lines until the
    // other one stops it.
    service.scripts().back()->resume_tick.store(1000);
    service.scripts().push_back(std::make_unique<Script>("self"));
    // The count of 2 covers only the other script's lines. If stop also cleared the script it runs
    // in, "own" would not be printed.
    service.scripts().back()->pending = {"stop", "echo own"};
  }
  service.ClearScrollback();
  StepAt(1);
  EXPECT_EQ(Texts(service), (Words{"stopped 2 pending commands", "own"}));
}

TEST_F(BuiltinTest, ExecNestsUpToSixtyFourTimesInAScript) {
  const std::filesystem::path folder = Folder();
  std::ofstream(folder / "inner.cfg") << "echo inner\n";
  std::string outer;
  // The execs stand one after the other and not inside each other, yet all count toward the
  // script's limit: 64 run and the 65th is refused. The paths leave out ".cfg", which the lookup
  // adds.
  for (int i = 0; i < 65; ++i) outer += "exec " + (folder / "inner").string() + "\n";
  // This exec also comes after the limit is reached, but its file does not exist and the message
  // says so, so the limit message is expected just once.
  outer += "exec " + (folder / "missing").string() + "\necho after\n";
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // ExecFile reads it.
  std::ofstream(folder / "outer.cfg") << outer;
  ASSERT_TRUE(service.ExecFile((folder / "outer").string(), "test"));
  // A single step works through the whole script, including the nested ones.
  StepAt(1);
  EXPECT_EQ(Count("inner"), 64u);
  EXPECT_EQ(Count("exec: more than 64 nested execs in one script (a loop?)"), 1u);
  EXPECT_EQ(Count("exec: cannot find script '" + (folder / "missing").string() + "'"), 1u);
  EXPECT_EQ(Count("after"), 1u) << "every refusal is one line and the script goes on";
  std::filesystem::remove_all(folder);
}

// An existing file the program cannot read: held open without sharing on
// Windows, the process's own memory file elsewhere.
struct UnreadableFile {
  std::filesystem::path path;
  // Empty when the file is ready for use; otherwise it tells why the test has to be skipped.
  std::string reason;
#ifdef _WIN32
  HANDLE handle = INVALID_HANDLE_VALUE;
  explicit UnreadableFile(const std::filesystem::path& folder) : path(folder / "locked.cfg") {
    std::ofstream(path) << "echo locked\n";
    // A share mode of 0 makes other attempts to open the file fail for as long as this handle
    // stays open. The stream that wrote the file is already closed by then.
    handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) reason = "cannot hold a file without sharing";
  }
  ~UnreadableFile() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
#else
  // The folder is not needed here. Opening this file succeeds, but reading from its start fails
  // because address 0 is not mapped.
  explicit UnreadableFile(const std::filesystem::path&) : path("/proc/self/mem") {
    std::error_code error;
    // The overload with an error code reports false instead of throwing where /proc does not
    // exist.
    if (!std::filesystem::is_regular_file(path, error)) reason = "no /proc/self/mem regular file here";
  }
#endif
};

TEST_F(BuiltinTest, ExecOfAnUnreadableFileInAScriptIsAnError) {
  const std::filesystem::path folder = Folder();
  UnreadableFile unreadable(folder);
  if (!unreadable.reason.empty()) GTEST_SKIP() << unreadable.reason;
  std::ofstream(folder / "outer.cfg") << "exec " << unreadable.path.string() << "\necho after\n";
  ASSERT_TRUE(service.ExecFile((folder / "outer.cfg").string(), "test"));
  // Removes what starting the script may have printed, so the two lines checked below come from
  // the step alone.
  service.ClearScrollback();
  StepAt(1);
  const std::vector<ScrollbackLine> lines = Lines(service);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (ScrollbackLine{Severity::Error, "exec: cannot read '" + unreadable.path.string() + "'"}));
  EXPECT_EQ(lines[1].text, "after");
  service.ClearScrollback();
  // The same file opened directly instead of from a script must give the same error line.
  service.ExecFile(unreadable.path.string(), "test");
  EXPECT_EQ(Lines(service).back(),
            (ScrollbackLine{Severity::Error, "exec: cannot read '" + unreadable.path.string() + "'"}));
}

TEST_F(BuiltinTest, SetGetResetAndCvarlist) {
  EXPECT_EQ(Run("set console_test_number 12"), Words{"console_test_number = \"12\""});
  // A rejected value leaves the cvar as it was; the get below still shows 12.
  EXPECT_EQ(Run("set console_test_number twelve"), Words{"set: console_test_number rejected 'twelve'"});
  EXPECT_EQ(Run("set help 1"), Words{"set: no cvar 'help'"});
  // The words after the name are joined with single spaces, so the double space is lost.
  EXPECT_EQ(Run("set console_test_quiet a  b"), Words{"console_test_quiet = \"a b\""});
  EXPECT_EQ(Run("set console_test_quiet"), Words{"set: missing argument; usage: set <cvar> <value...>"});
  EXPECT_EQ(Run("get console_test_number"),
            Words{"console_test_number = \"12\"  // A number for the console's tests"});
  EXPECT_EQ(Run("get console_test_quiet"), Words{"console_test_quiet = \"a b\"  // "});
  EXPECT_EQ(Run("get nothing_here"), Words{"get: no cvar 'nothing_here'"});
  EXPECT_EQ(Run("reset console_test_number"), Words{"console_test_number = \"5\" (default)"});
  EXPECT_EQ(Run("reset nothing_here"), Words{"reset: no cvar 'nothing_here'"});
  // Puts the text cvar back to "q", the value the listing below expects.
  kuv::cvar::ResetToDefault("console_test_quiet");
  // The filter ignores case, and the matches are listed in alphabetical order with their number
  // last.
  EXPECT_EQ(Run("cvarlist CONSOLE_TEST"), (Words{"  console_test_number = \"5\"", "  console_test_plain = \"x\"",
                                                 "  console_test_quiet = \"q\"", "3 cvars"}));
  EXPECT_EQ(Run("cvarlist no_such_filter_at_all"), Words{"0 cvars"});
  const Words all = Run("cvarlist");
  // The last line is the count itself, so the number of cvars is one less than the number of
  // lines.
  EXPECT_EQ(all.back(), std::to_string(all.size() - 1) + " cvars");
}

TEST_F(BuiltinTest, AliasCases) {
  EXPECT_EQ(Run("alias"), Words{"no aliases"});
  // The semicolon outside quotes splits the line before alias sees it, so only "echo a" is stored
  // and "echo b" runs at once. Quoting, as in the next check, keeps both commands in the alias.
  EXPECT_EQ(Run("alias GoNow echo  a;  echo b"), (Words{"alias GoNow = \"echo a\"", "b"})) << "the ; ends the alias line";
  EXPECT_EQ(Run("alias Two \"echo a; echo b\""), Words{"alias Two = \"echo a; echo b\""});
  // Names are listed in lower case and found in any case, while a reply about a single alias
  // repeats the name as typed.
  EXPECT_EQ(Run("alias"), (Words{"  gonow = \"echo a\"", "  two = \"echo a; echo b\""}));
  EXPECT_EQ(Run("alias TWO"), Words{"TWO = \"echo a; echo b\""});
  EXPECT_EQ(Run("two"), (Words{"a", "b"}));
  // An alias may not take the name of a command, whatever the case.
  EXPECT_EQ(Run("alias HELP x"), Words{"alias: 'HELP' is a command"});
  EXPECT_EQ(Run("alias missing"), Words{"alias: no alias 'missing'"});
  // A blank body removes the alias, although the reply has the form of a definition.
  EXPECT_EQ(Run("alias two \"   \""), Words{"alias two = \"   \""});
  EXPECT_EQ(Run("alias two"), Words{"alias: no alias 'two'"});
  EXPECT_EQ(Run("unalias gonow"), Words{"removed alias gonow"});
  EXPECT_EQ(Run("unalias gonow"), Words{"unalias: no alias 'gonow'"});
  EXPECT_EQ(Run("alias gonow"), Words{"alias: no alias 'gonow'"});
}

}  // namespace
}  // namespace qel::console
