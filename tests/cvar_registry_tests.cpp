/*
 * Defines eight throwaway options through the KUV_DEFINE macros and drives the option registry
 * through each route a value can arrive by: a direct set, the command line, the environment and a
 * TOML file. The registry and the typed storage behind each option outlive a single test, so the
 * fixture puts the eight options back to their defaults after each one and captures the log for
 * it. Tests check a value either as text, through GetFlagByName, or as a typed value, through the
 * FLAGS_..._storage_ accessors. A refused value has to leave the option as it was and name the
 * option, the value and the source in the log. Several tests are tables whose rows reuse the same
 * options, so those loops reset before each row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include "kuv/toml.h"

#include "kuv/cvar.h"
#include "kuv/cvar_define.h"
#include "kuv/logging.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

KUV_DEFINE_bool(test_flag_bool, false, "Test", "A bool");
// The default 7 is neither zero nor a bound, so a refused value that was stored as 0 or clamped to
// 480 would show up. The tests repeat this default and range as literals, also inside expected log
// lines, so a change here has to be carried into them.
KUV_DEFINE_int32(test_flag_count, 7, "Test", "A count", .range(0, 480));
KUV_DEFINE_double(test_flag_scale, 1.0, "Test", "A scale", .range(0.5, 2.0));
// The slash in the category is kept as it stands: the serialized file is expected to put this
// option under the heading "# Test/Sub".
KUV_DEFINE_string(test_flag_mode, "windowed", "Test/Sub", "A mode", .allowed({"windowed", "borderless"}));
KUV_DEFINE_string(test_flag_path, "", "Test", "A path");
// With no range given, only the 32-bit type limits the value, which lets tests tell "not a 32-bit
// whole number" apart from "outside the range".
KUV_DEFINE_int32(test_flag_free, 0, "Test", "An unbounded int");
KUV_DEFINE_string(test_flag_startup, "", "Test", "Taken at start-up", .lifecycle(kuv::cvar::Lifecycle::kStartup));
KUV_DEFINE_int32(test_flag_debug, 0, "Test", "Debug only", .range(0, 3).debug_only());

namespace kuv::cvar {
namespace {

// The order must match the definitions above, because ListFlagsKeepsRegistrationOrder compares
// this array with the registry's own list. An option added above but left out here would also keep
// its value from one test to the next.
const char* const kTestFlags[] = {"test_flag_bool",  "test_flag_count", "test_flag_scale",   "test_flag_mode",
                                  "test_flag_path",  "test_flag_free",  "test_flag_startup", "test_flag_debug"};

// GoogleTest builds a new fixture object for each test, so log_ starts afresh each time while the
// registry does not.
class CvarRegistry : public ::testing::Test {
 protected:
  // The reset must also forget which source set the value. CommandLineFormsAndPositionals sets
  // test_flag_count from the command line, and a later test expects the environment's 99 to take
  // effect, which a remembered command-line value would block.
  void TearDown() override {
    for (const char* name : kTestFlags) ResetToDefault(name);
  }
  qel::test::LogCapture log_;
};

TEST_F(CvarRegistry, EntriesCarryTheDefinitionAndModifiers) {
  const FlagEntry* count = GetFlagInfo("test_flag_count");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->type, kTypeInt32);
  EXPECT_EQ(count->category, "Test");
  EXPECT_EQ(count->description, "A count");
  EXPECT_EQ(count->default_value, "7");
  // Limits are held as floating-point numbers for whole-number options too, hence 0.0 and 480.0
  // here.
  EXPECT_EQ(count->min, 0.0);
  EXPECT_EQ(count->max, 480.0);
  EXPECT_EQ(count->lifecycle, Lifecycle::kLive);
  EXPECT_FALSE(count->debug_only);

  const FlagEntry* scale = GetFlagInfo("test_flag_scale");
  ASSERT_NE(scale, nullptr);
  // Defaults are kept as text in the form GetFlagByName returns, so a double has six decimals: 1.0
  // becomes "1.000000".
  EXPECT_EQ(scale->default_value, "1.000000");

  const FlagEntry* mode = GetFlagInfo("test_flag_mode");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->allowed, (std::vector<std::string>{"windowed", "borderless"}));
  EXPECT_EQ(GetFlagInfo("test_flag_startup")->lifecycle, Lifecycle::kStartup);
  EXPECT_TRUE(GetFlagInfo("test_flag_debug")->debug_only);
  EXPECT_EQ(GetFlagInfo("test_flag_debug")->max, 3.0);
  EXPECT_EQ(GetFlagInfo("no_such_flag"), nullptr);
}

TEST_F(CvarRegistry, SetChecksLimitsAndKeepsTheOldValueOnRefusal) {
  struct Case {
    const char* name;
    const char* text;
    bool accepted;
    // For a refused row this is the option's default, since each row starts from a reset.
    const char* reads_back;
  };
  // Refusal means no clamping: "481" against 0 to 480 returns false and leaves 7, not 480. A bool
  // never refuses in these rows: "on" is accepted but stores false. Names in an allowed list are
  // matched with case, so "Borderless" fails, and -2147483648 is the lowest 32-bit value, which
  // must still fit.
  const Case cases[] = {
      {"test_flag_bool", "yes", true, "true"},
      {"test_flag_bool", "on", true, "false"},
      {"test_flag_count", "480", true, "480"},
      {"test_flag_count", "481", false, "7"},
      {"test_flag_count", "-1", false, "7"},
      {"test_flag_count", "12abc", false, "7"},
      {"test_flag_count", "abc", false, "7"},
      {"test_flag_scale", "0.5", true, "0.500000"},
      {"test_flag_scale", "2.5", false, "1.000000"},
      {"test_flag_scale", "nan", false, "1.000000"},
      {"test_flag_scale", "1.5x", false, "1.000000"},
      {"test_flag_mode", "borderless", true, "borderless"},
      {"test_flag_mode", "Borderless", false, "windowed"},
      {"test_flag_path", "", true, ""},
      {"test_flag_free", "+5", false, "0"},
      {"test_flag_free", "-2147483648", true, "-2147483648"},
  };
  for (const Case& c : cases) {
    // Without this the row "480" would leave 480 behind and the "481" row after it would not read
    // back 7.
    ResetToDefault(c.name);
    EXPECT_EQ(SetFlagByName(c.name, c.text), c.accepted) << c.name << "=" << c.text;
    EXPECT_EQ(GetFlagByName(c.name), c.reads_back) << c.name << "=" << c.text;
  }
  EXPECT_FALSE(SetFlagByName("no_such_flag", "1"));
  // An unknown name reads as empty text, the same as an option whose value is empty; GetFlagInfo
  // returning null is what tells the two apart.
  EXPECT_EQ(GetFlagByName("no_such_flag"), "");
}

TEST_F(CvarRegistry, RefusalIsLoggedWithNameValueAndKeptValue) {
  // Moves the value off its default first, so the "it keeps '30'" check proves that the message
  // reports the current value and not the default 7.
  SetFlagByName("test_flag_count", "30");
  EXPECT_FALSE(SetFlagByName("test_flag_count", "999"));
  EXPECT_TRUE(log_.Contains("Option 'test_flag_count' refused value '999'")) << log_.Text();
  EXPECT_TRUE(log_.Contains("outside the range 0 to 480")) << log_.Text();
  EXPECT_TRUE(log_.Contains("it keeps '30'")) << log_.Text();
}

TEST_F(CvarRegistry, StorageFollowsSetsAndResets) {
  SetFlagByName("test_flag_count", "42");
  EXPECT_EQ(FLAGS_test_flag_count_storage_(), 42);
  EXPECT_TRUE(HasNonDefaultValue("test_flag_count"));
  ResetToDefault("test_flag_count");
  EXPECT_EQ(FLAGS_test_flag_count_storage_(), 7);
  EXPECT_FALSE(HasNonDefaultValue("test_flag_count"));

  SetFlagByName("test_flag_mode", "borderless");
  EXPECT_EQ(FLAGS_test_flag_mode_storage_().Get(), "borderless");
}

TEST_F(CvarRegistry, ChangeCallbacksSeeOnlyRealChanges) {
  std::vector<std::string> seen;
  // The callback is tied to one option name and holds seen by reference, so it must not outlive
  // this test body.
  const auto id = RegisterChangeCallback("test_flag_path", [&](std::string_view name, std::string_view value) {
    seen.push_back(std::string(name) + "=" + std::string(value));
  });
  SetFlagByName("test_flag_path", "a");
  // Setting the value it already has is no change and must not call back, which is why
  // "test_flag_path=a" is expected once.
  SetFlagByName("test_flag_path", "a");
  SetFlagByName("test_flag_path", "");
  SetFlagByName("test_flag_bool", "true");
  // Has to come before the body ends: TearDown resets test_flag_path from "b" to empty, a real
  // change, and a callback still registered would then write to the destroyed seen. The set to "b"
  // below shows that the removal took effect.
  UnregisterChangeCallback(id);
  SetFlagByName("test_flag_path", "b");
  EXPECT_EQ(seen, (std::vector<std::string>{"test_flag_path=a", "test_flag_path="}));
}

TEST_F(CvarRegistry, RegistrarLifetimeControlsRegistration) {
  {
    // The entry borrows the storage of test_flag_free, so a second name can be registered without
    // a macro definition, whose registration would last longer than this scope.
    FlagEntry entry = MakeInt32Entry<&FLAGS_test_flag_free_storage_>("test_scoped", "Test", "scoped");
    FlagRegistrar temporary = FlagRegistrar::Register(std::move(entry));
    EXPECT_EQ(temporary.name(), "test_scoped");
    // A modifier consumes the registrar and hands back a new one that owns the registration. Only
    // kept may unregister the name from here on.
    FlagRegistrar kept = std::move(temporary).range(1, 2);
    // Reading the moved-from object is intended: its empty name marks that it owns nothing, so its
    // destruction leaves the entry alone.
    EXPECT_TRUE(temporary.name().empty());
    EXPECT_NE(GetFlagInfo("test_scoped"), nullptr);
    EXPECT_EQ(GetFlagInfo("test_scoped")->max, 2.0);

    // A second registration of a taken name is refused and unregisters nothing.
    FlagEntry duplicate = MakeInt32Entry<&FLAGS_test_flag_free_storage_>("test_scoped", "Test", "again");
    { FlagRegistrar refused = FlagRegistrar::Register(std::move(duplicate)); EXPECT_TRUE(refused.name().empty()); }
    // The refused registrar is already destroyed at this point. The first description still being
    // there shows that neither the refusal nor that destruction touched the original entry.
    EXPECT_EQ(GetFlagInfo("test_scoped")->description, "scoped");
  }
  // The closing brace destroyed kept, and with it the registration.
  EXPECT_EQ(GetFlagInfo("test_scoped"), nullptr);
  EXPECT_NO_THROW(UnregisterFlag("test_scoped"));
}

TEST_F(CvarRegistry, CommandLineFormsAndPositionals) {
  // The first element is the program name and is skipped. A bare bool option means true and takes
  // no following argument, so the empty text after it is a positional. test_flag_path does take
  // the next argument. test_flag_scale is followed by another option, so it has no value and is
  // logged, and that next option is still read on its own. After "--" everything is positional,
  // even text that looks like an option, so test_flag_free stays 0.
  std::vector<std::string> args = {"qelvane.exe",          "--test_flag_count=30", "first",
                                   "--test_flag_bool",     "",                     "--test_flag_path",
                                   "C:/Games/ä",           "--unknown_option=1",   "--test_flag_scale",
                                   "--test_flag_mode=bad", "--",                   "--test_flag_free=5"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay alive and unchanged until Init
  // returns. No null pointer ends the array; the count passed to Init is its only bound.
  for (auto& a : args) argv.push_back(a.data());
  const auto positional = Init(static_cast<int>(argv.size()), argv.data());

  EXPECT_EQ(positional, (std::vector<std::string>{"first", "", "--test_flag_free=5"}));
  EXPECT_EQ(FLAGS_test_flag_count_storage_(), 30);
  EXPECT_TRUE(FLAGS_test_flag_bool_storage_());
  // The expected bytes are the UTF-8 form of the letter in the argument, so this holds only when
  // the compiler encodes plain literals as UTF-8.
  EXPECT_EQ(FLAGS_test_flag_path_storage_().Get(), "C:/Games/\xC3\xA4");
  EXPECT_EQ(FLAGS_test_flag_mode_storage_().Get(), "windowed");
  EXPECT_EQ(FLAGS_test_flag_free_storage_(), 0);
  EXPECT_TRUE(log_.Contains("Unknown option '--unknown_option'")) << log_.Text();
  EXPECT_TRUE(log_.Contains("'--test_flag_scale' on the command line has no value")) << log_.Text();
  EXPECT_TRUE(log_.Contains("refused value 'bad' from the command line")) << log_.Text();
}

#ifdef _WIN32
int SetEnv(const char* name, const char* value) { return _putenv_s(name, value); }
// On Windows, setting a variable to an empty value removes it.
void UnsetEnv(const char* name) { _putenv_s(name, ""); }
#else
int SetEnv(const char* name, const char* value) { return setenv(name, value, 1); }
void UnsetEnv(const char* name) { unsetenv(name); }
#endif

TEST_F(CvarRegistry, EnvironmentAppliesOverDefaults) {
  EXPECT_EQ(EnvironmentVariableName("test_flag_count"), "QELVANE_TEST_FLAG_COUNT");
  ASSERT_EQ(SetEnv("QELVANE_TEST_FLAG_COUNT", "99"), 0);
  // 7 lies outside 0.5 to 2.0, so the environment is held to the same limits as a direct set: the
  // scale stays 1.0 and the log names the variable.
  ASSERT_EQ(SetEnv("QELVANE_TEST_FLAG_SCALE", "7"), 0);
  ApplyEnvironment();
  // The variables belong to the whole process, so they are removed as soon as they have been read;
  // otherwise later ApplyEnvironment calls would pick them up.
  UnsetEnv("QELVANE_TEST_FLAG_COUNT");
  UnsetEnv("QELVANE_TEST_FLAG_SCALE");
  EXPECT_EQ(FLAGS_test_flag_count_storage_(), 99);
  EXPECT_EQ(FLAGS_test_flag_scale_storage_(), 1.0);
  EXPECT_TRUE(log_.Contains("from the environment (QELVANE_TEST_FLAG_SCALE)")) << log_.Text();
}

// The sources are applied strongest first, so a plain "last one wins" would fail. test_flag_count
// is given by all three and keeps the command line's 11, test_flag_free is given by environment
// and file and keeps 22, and test_flag_bool is given by the file alone and takes it.
TEST_F(CvarRegistry, CommandLineBeatsEnvironmentAndBothBeatTheConfigFile) {
  std::vector<std::string> args = {"qelvane.exe", "--test_flag_count=11"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  Init(static_cast<int>(argv.size()), argv.data());
  ASSERT_EQ(SetEnv("QELVANE_TEST_FLAG_COUNT", "22"), 0);
  ASSERT_EQ(SetEnv("QELVANE_TEST_FLAG_FREE", "22"), 0);
  ApplyEnvironment();
  UnsetEnv("QELVANE_TEST_FLAG_COUNT");
  UnsetEnv("QELVANE_TEST_FLAG_FREE");
  qel::test::TempDir dir;
  ASSERT_TRUE(LoadConfig(dir.Write("qelvane.toml", "test_flag_count = 33\ntest_flag_free = 33\ntest_flag_bool = true\n")));
  EXPECT_EQ(FLAGS_test_flag_count_storage_(), 11);
  EXPECT_EQ(FLAGS_test_flag_free_storage_(), 22);
  EXPECT_TRUE(FLAGS_test_flag_bool_storage_());
  // Changes while the program runs always apply.
  EXPECT_TRUE(SetFlagByName("test_flag_count", "44"));
  EXPECT_EQ(FLAGS_test_flag_count_storage_(), 44);
}

TEST_F(CvarRegistry, ConfigFileSetsTypedValuesAndSkipsBadOnes) {
  qel::test::TempDir dir;
  // A bad entry costs only itself, and the load still succeeds. 3000000000 is above the 32-bit
  // maximum of 2147483647, and an array fits no option. A table such as [Group] does not become
  // part of the option name, so test_flag_debug inside it is set.
  const auto path = dir.Write("qelvane.toml",
                              "test_flag_bool = true\n"
                              "test_flag_count = 120\n"
                              "test_flag_scale = 1.5\n"
                              "test_flag_path = \"a \\\"quoted\\\" path\"\n"
                              "test_flag_free = 3000000000\n"
                              "test_flag_mode = [1, 2]\n"
                              "not_an_option = 1\n"
                              "[log_levels]\n"
                              "test_flag_count = 5\n"
                              "[Group]\n"
                              "test_flag_debug = 2\n");
  EXPECT_TRUE(LoadConfig(path));
  EXPECT_TRUE(FLAGS_test_flag_bool_storage_());
  // The 5 under [log_levels] is within range and comes later in the file, so 120 survives only
  // because that table is not read as options.
  EXPECT_EQ(FLAGS_test_flag_count_storage_(), 120);
  EXPECT_EQ(FLAGS_test_flag_scale_storage_(), 1.5);
  EXPECT_EQ(FLAGS_test_flag_path_storage_().Get(), "a \"quoted\" path");
  EXPECT_EQ(FLAGS_test_flag_free_storage_(), 0);
  EXPECT_EQ(FLAGS_test_flag_mode_storage_().Get(), "windowed");
  EXPECT_EQ(FLAGS_test_flag_debug_storage_(), 2);
  EXPECT_TRUE(log_.Contains("refused value '3000000000' from qelvane.toml")) << log_.Text();
  EXPECT_TRUE(log_.Contains("unknown option 'not_an_option'")) << log_.Text();
  EXPECT_TRUE(log_.Contains("qelvane.toml: option 'test_flag_mode' has an array for its value and keeps its value"))
      << log_.Text();
}

TEST_F(CvarRegistry, TheFileFollowsTheCommandLinesRulesAndItsOwnOrder) {
  struct Case {
    const char* what;
    std::string text;
    const char* name;
    const char* reads_back;
    // Empty text means that the load must log nothing at all.
    const char* logged;
  };
  // Numbers are judged by how they are written in the file, not by what TOML makes of them: 0x10
  // is a valid TOML integer, yet it is refused as it would be on the command line. The tables [B]
  // and [A] are deliberately out of alphabetical order. Taking them by name would end with B's 1,
  // while taking them by position ends with A's 2.
  const Case cases[] = {
      {"hexadecimal", "test_flag_free = 0x10\n", "test_flag_free", "0",
       "Option 'test_flag_free' refused value '0x10' from qelvane.toml: not a 32-bit whole number"},
      {"digit groups", "test_flag_free = 1_0\n", "test_flag_free", "0",
       "Option 'test_flag_free' refused value '1_0' from qelvane.toml: not a 32-bit whole number"},
      {"a plus", "test_flag_free = +30\n", "test_flag_free", "0",
       "Option 'test_flag_free' refused value '+30' from qelvane.toml: not a 32-bit whole number"},
      {"a fraction for a whole number", "test_flag_free = 5.0\n", "test_flag_free", "0",
       "Option 'test_flag_free' refused value '5.0' from qelvane.toml: not a 32-bit whole number"},
      {"a whole number for a fraction", "test_flag_scale = 2\n", "test_flag_scale", "2.000000", ""},
      {"a float in hexadecimal's place", "test_flag_scale = 1_0.5\n", "test_flag_scale", "1.000000",
       "Option 'test_flag_scale' refused value '1_0.5' from qelvane.toml: not a finite number"},
      {"after a byte order mark", "\xEF\xBB\xBFtest_flag_free = 0o17\n", "test_flag_free", "0",
       "refused value '0o17' from qelvane.toml"},
      {"a table for a number", "test_flag_count = {a = 1}\n", "test_flag_count", "7",
       "qelvane.toml: option 'test_flag_count' has a table for its value and keeps its value"},
      {"two tables: the later in the file wins", "[B]\ntest_flag_free = 1\n[A]\ntest_flag_free = 2\n",
       "test_flag_free", "2",
       "qelvane.toml: option 'test_flag_free' is given again on line 4 (first on line 2); the later value is used"},
      {"a table and an inline table", "x = { test_flag_free = 5 }\n[A]\ntest_flag_free = 3\n", "test_flag_free",
       "3", "option 'test_flag_free' is given again on line 3 (first on line 1)"},
  };
  for (const Case& c : cases) {
    for (const char* name : kTestFlags) ResetToDefault(name);
    qel::test::TempDir dir;
    // A capture for each row, because lines from earlier rows would break the check for an empty
    // log and could satisfy a later row's search.
    const qel::test::LogCapture log;
    EXPECT_TRUE(LoadConfig(dir.Write("qelvane.toml", c.text))) << c.what;
    EXPECT_EQ(GetFlagByName(c.name), c.reads_back) << c.what;
    if (*c.logged == '\0') {
      EXPECT_EQ(log.Text(), "") << c.what;
    } else {
      EXPECT_TRUE(log.Contains(c.logged)) << c.what << "\n" << log.Text();
    }
  }
}

TEST_F(CvarRegistry, DamagedConfigChangesNothing) {
  qel::test::TempDir dir;
  // Each text opens with a valid test_flag_count line, so a loader that applied values while
  // parsing would leave 120 behind. The last one gives its length because it contains a zero byte:
  // 22 characters for the first line plus 3 bytes make 25, and without the length the string would
  // end at the zero.
  const std::string damaged[] = {"test_flag_count = 120\ntest_flag_bool = tru\n", "test_flag_count = 120\n[[[",
                                 std::string("test_flag_count = 120\n\0\xff\xfe", 25)};
  for (const std::string& text : damaged) {
    const auto path = dir.Write("qelvane.toml", text);
    EXPECT_FALSE(LoadConfig(path));
    EXPECT_EQ(FLAGS_test_flag_count_storage_(), 7);
  }
  EXPECT_TRUE(log_.Contains("is damaged")) << log_.Text();
  // A file that does not exist is reported by the return value as well, not by an exception.
  EXPECT_FALSE(LoadConfig(dir.path() / "missing.toml"));
}

TEST_F(CvarRegistry, TextsOfEachKindGiveTheirValueOrTheUsualRefusal) {
  struct Case {
    const char* name;
    const char* text;
    const char* reads_back;  // the default when refused
    const char* logged;      // empty: nothing is logged
  };
  // Text must match in full, with no surrounding spaces, plus sign or hexadecimal. The reason
  // depends on the step that fails: "-5E-1" is read as -0.5 and then refused by the range, while
  // "1.5x" is not a number at all. 2147483648 is one above the 32-bit maximum. An unrecognised
  // bool is not refused but taken as false, and that is logged.
  const Case cases[] = {
      {"test_flag_free", "", "0", "refused value '' from the command line: not a 32-bit whole number; it keeps '0'"},
      {"test_flag_free", "-", "0", "refused value '-' from the command line: not a 32-bit whole number"},
      {"test_flag_free", " 5", "0", "refused value ' 5' from the command line: not a 32-bit whole number"},
      {"test_flag_free", "5 ", "0", "refused value '5 ' from the command line: not a 32-bit whole number"},
      {"test_flag_free", "7x", "0", "refused value '7x' from the command line: not a 32-bit whole number"},
      {"test_flag_free", "1e99", "0", "refused value '1e99' from the command line: not a 32-bit whole number"},
      {"test_flag_free", "0x10", "0", "refused value '0x10' from the command line: not a 32-bit whole number"},
      {"test_flag_free", "2147483648", "0", "refused value '2147483648' from the command line"},
      {"test_flag_free", "-12", "-12", ""},
      {"test_flag_count", "1e99", "7", "refused value '1e99' from the command line: not a 32-bit whole number"},
      {"test_flag_count", "481", "7", "refused value '481' from the command line: outside the range 0 to 480"},
      {"test_flag_scale", "", "1.000000", "refused value '' from the command line: not a finite number"},
      {"test_flag_scale", "-", "1.000000", "refused value '-' from the command line: not a finite number"},
      {"test_flag_scale", " 1.5", "1.000000", "refused value ' 1.5' from the command line: not a finite number"},
      {"test_flag_scale", "+1.5", "1.000000", "refused value '+1.5' from the command line: not a finite number"},
      {"test_flag_scale", ".5", "1.000000", "refused value '.5' from the command line: not a finite number"},
      {"test_flag_scale", "1.25e0", "1.250000", ""},
      {"test_flag_scale", "-5E-1", "1.000000", "refused value '-5E-1' from the command line: outside the range"},
      {"test_flag_scale", "1.5 ", "1.000000", "refused value '1.5 ' from the command line: not a finite number"},
      {"test_flag_scale", "1.5x", "1.000000", "refused value '1.5x' from the command line: not a finite number"},
      {"test_flag_scale", "0x1p0", "1.000000", "refused value '0x1p0' from the command line: not a finite number"},
      {"test_flag_scale", "nan", "1.000000", "refused value 'nan' from the command line: not a finite number"},
      {"test_flag_scale", "inf", "1.000000", "refused value 'inf' from the command line: not a finite number"},
      {"test_flag_scale", "9", "1.000000", "refused value '9' from the command line: outside the range 0.5 to 2"},
      {"test_flag_bool", "yes", "true", ""},
      {"test_flag_bool", "0", "false", ""},
      {"test_flag_bool", "on", "false", "took value 'on' from the command line as false"},
      {"test_flag_bool", "", "false", "took value '' from the command line as false"},
      {"test_flag_bool", "True", "false", "took value 'True' from the command line as false"},
  };
  for (const Case& c : cases) {
    ResetToDefault(c.name);
    const qel::test::LogCapture log;
    // Program name and argument are named, writable strings because Init takes char pointers, and
    // they have to live until it returns.
    std::string program = "qelvane.exe";
    std::string arg = std::string("--") + c.name + "=" + c.text;
    std::vector<char*> argv = {program.data(), arg.data()};
    Init(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(GetFlagByName(c.name), c.reads_back) << arg;
    const std::string text = log.Text();
    if (*c.logged == '\0') {
      EXPECT_EQ(text, "") << arg;
    } else {
      EXPECT_TRUE(log.Contains(std::string("Option '") + c.name + "' " + c.logged)) << arg << "\n" << text;
      // One line per set.
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
  }
}

TEST_F(CvarRegistry, JunkAfterDigitsIsRefusedFromEverySource) {
  ASSERT_EQ(SetEnv("QELVANE_TEST_FLAG_FREE", "7x"), 0);
  ApplyEnvironment();
  UnsetEnv("QELVANE_TEST_FLAG_FREE");
  EXPECT_EQ(FLAGS_test_flag_free_storage_(), 0);
  EXPECT_TRUE(log_.Contains("refused value '7x' from the environment (QELVANE_TEST_FLAG_FREE)")) << log_.Text();

  qel::test::TempDir dir;
  // 1e300 is a valid TOML float but no whole number. "12abc" is a quoted string given to a number
  // option and is judged by its text like any other source. LoadConfig still returns true, since
  // the file itself is sound.
  ASSERT_TRUE(LoadConfig(dir.Write("qelvane.toml", "test_flag_free = 1e300\ntest_flag_count = \"12abc\"\n")));
  EXPECT_EQ(FLAGS_test_flag_free_storage_(), 0);
  EXPECT_EQ(FLAGS_test_flag_count_storage_(), 7);
  EXPECT_TRUE(log_.Contains("Option 'test_flag_free' refused value '1e300' from qelvane.toml")) << log_.Text();
  EXPECT_TRUE(log_.Contains("Option 'test_flag_count' refused value '12abc' from qelvane.toml")) << log_.Text();
}

TEST_F(CvarRegistry, ANameThatNamesNoOptionIsLoggedOnce) {
  EXPECT_FALSE(SetFlagByName("no_such_flag", "1"));
  EXPECT_TRUE(log_.Contains("Option 'no_such_flag' from a setting is unknown; its value '1' is ignored"))
      << log_.Text();
  qel::test::TempDir dir;
  ASSERT_TRUE(LoadConfig(dir.Write("qelvane.toml", "no_such_key = 2\n")));
  const std::string text = log_.Text();
  const std::string line = "unknown option 'no_such_key' is ignored";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // Searching again from one character past the first match and finding nothing proves the line
  // was logged once.
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
}

// The separator goes between parts only, so Repeat("a", 3, ".") gives "a.a.a", a key three levels
// deep. Zero times gives empty text.
std::string Repeat(std::string_view part, std::size_t times, std::string_view separator = {}) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) {
    if (i != 0) text += separator;
    text += part;
  }
  return text;
}

// U+00E9 and U+FCFF are letters the parser tests for whitespace where it
// expects a key or the end of a value; its table of such code points once
// ran into an unreachable branch for them.
TEST_F(CvarRegistry, LettersBeyondAsciiOutsideStringsAreAnOrdinaryParseError) {
  struct Case {
    const char* what;
    std::string text;
    bool loads;
  };
  const Case cases[] = {
      {"in a bare key", "test_flag_count = 120\ncaf\xC3\xA9 = 1\n", false},
      {"in a table header", "test_flag_count = 120\n[df--kbm\xEF\xB3\xBFW]\n", false},
      {"after a value", "test_flag_count = 120 \xEF\xB3\xBF\n", false},
      {"in strings and comments", "test_flag_count = 120 # caf\xC3\xA9 \xEF\xB3\xBF\ns = \"\xEF\xB3\xBF\xC3\xA9\"\n", true},
  };
  qel::test::TempDir dir;
  for (const Case& c : cases) {
    ResetToDefault("test_flag_count");
    const auto path = dir.Write("qelvane.toml", c.text);
    EXPECT_EQ(LoadConfig(path), c.loads) << c.what;
    EXPECT_EQ(FLAGS_test_flag_count_storage_(), c.loads ? 120 : 7) << c.what;
    // The log levels are read from the same file by a separate function, which must cope with the
    // damaged texts as well.
    EXPECT_NO_THROW(kuv::ParseCategoryLevelsFromConfig(path)) << c.what;
  }
}

TEST_F(CvarRegistry, KeysNestedBeyondTheParsersLimitAreRefusedBeforeParsing) {
  struct Case {
    const char* what;
    std::string text;
    bool loads;
  };
  // Depth counts the header and the key together. A 255-part header plus x makes 256 and loads; a
  // 200-part header plus a 100-part key makes 300 and is refused, though c at 201 is fine. The
  // inline tables reach 60 times 200, or 12,000. Dots inside quotes, comments or a multi-line
  // string add no depth, even where a line of that string looks like a header.
  const Case cases[] = {
      {"a table header 10,000 deep", "test_flag_count = 120\n[" + Repeat("a", 10000, ".") + "]\nx = 1\n", false},
      {"an array-of-tables header 10,000 deep", "test_flag_count = 120\n[[" + Repeat("a", 10000, ".") + "]]\n", false},
      {"a dotted key 10,000 deep", "test_flag_count = 120\n" + Repeat("a", 10000, ".") + " = 1\n", false},
      {"dotted keys in inline tables",
       "test_flag_count = 120\nv = " + Repeat("{" + Repeat("b", 200, ".") + " = ", 60) + "1" + Repeat("}", 60) + "\n",
       false},
      {"a header and a key that together nest too deep",
       "test_flag_count = 120\n[" + Repeat("a", 200, ".") + "]\nc = 1\n" + Repeat("b", 100, ".") + " = 1\n", false},
      {"a key 256 deep under a header", "test_flag_count = 120\n[" + Repeat("a", 255, ".") + "]\nx = 1\n", true},
      {"dots in quoted keys, strings and comments",
       "test_flag_count = 120\n[\"" + Repeat("a", 10000, ".") + "\"]\ns = \"" + Repeat("a", 10000, ".") + "\"\n# " +
           Repeat("a", 10000, ".") + "\nm = '''\n[" + Repeat("a", 10000, ".") + "]\n'''\n",
       true},
  };
  qel::test::TempDir dir;
  for (const Case& c : cases) {
    ResetToDefault("test_flag_count");
    const qel::test::LogCapture log;
    const auto path = dir.Write("qelvane.toml", c.text);
    EXPECT_EQ(LoadConfig(path), c.loads) << c.what;
    // The count line stands before the deep key in each text, so 7 after a refusal shows that
    // nothing was applied in part.
    EXPECT_EQ(FLAGS_test_flag_count_storage_(), c.loads ? 120 : 7) << c.what;
    if (!c.loads) {
      EXPECT_TRUE(log.Contains("is damaged (line ")) << c.what << "\n" << log.Text();
      EXPECT_TRUE(log.Contains("nest deeper than 256 levels); the defaults stand")) << c.what << "\n" << log.Text();
    }
    // The log levels are read from the same file.
    EXPECT_NO_THROW(kuv::ParseCategoryLevelsFromConfig(path)) << c.what;
  }
}

TEST_F(CvarRegistry, SerializedConfigLoadsBackToTheSameValues) {
  SetFlagByName("test_flag_bool", "true");
  SetFlagByName("test_flag_count", "33");
  SetFlagByName("test_flag_scale", "0.75");
  SetFlagByName("test_flag_mode", "borderless");
  // A backslash, quotes, a line break and a control character need escaping in a TOML string;
  // written raw, they would make the file unreadable or change the value.
  SetFlagByName("test_flag_path", "C:\\Games\\\"x\"\n\x01");
  const std::string text = SerializeToTOML();
  EXPECT_NE(text.find("# Test/Sub\ntest_flag_mode = \"borderless\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("test_flag_count = 33\n"), std::string::npos) << text;
  // Parses the text directly, so a syntax error in the output shows up apart from any problem in
  // LoadConfig.
  EXPECT_NO_THROW(static_cast<void>(toml::parse(text)));

  // Without the reset the values set above would still be in place, and the checks below would
  // pass even if the load did nothing.
  for (const char* name : kTestFlags) ResetToDefault(name);
  qel::test::TempDir dir;
  ASSERT_TRUE(LoadConfig(dir.Write("qelvane.toml", text)));
  EXPECT_TRUE(FLAGS_test_flag_bool_storage_());
  EXPECT_EQ(FLAGS_test_flag_count_storage_(), 33);
  // 0.75 has an exact binary form and fits in six decimals, so exact equality is valid after the
  // trip through text.
  EXPECT_EQ(FLAGS_test_flag_scale_storage_(), 0.75);
  EXPECT_EQ(FLAGS_test_flag_mode_storage_().Get(), "borderless");
  EXPECT_EQ(FLAGS_test_flag_path_storage_().Get(), "C:\\Games\\\"x\"\n\x01");
}

TEST_F(CvarRegistry, ListFlagsKeepsRegistrationOrder) {
  const auto names = ListFlags();
  std::vector<std::string> ours;
  for (const auto& name : names) {
    // The prefix leaves out options that are not among the eight, while the relative order of the
    // rest is kept for the comparison.
    if (name.starts_with("test_flag_")) ours.push_back(name);
  }
  EXPECT_EQ(ours, std::vector<std::string>(std::begin(kTestFlags), std::end(kTestFlags)));
}

}  // namespace
}  // namespace kuv::cvar
