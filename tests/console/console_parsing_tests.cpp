#include <gtest/gtest.h>

// GCC 12 at -O3 misreads short string assignments as overlapping copies
// (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "console/console_parsing.h"

namespace qel::console {
namespace {

using Words = std::vector<std::string>;

TEST(ConsoleParsing, SplitCommandsHonoursQuotesAndComments) {
  struct Case {
    const char* text;
    Words commands;
  };
  const Case cases[] = {
      {"echo a; echo b", {"echo a", "echo b"}},
      {"echo \"a; b\"", {"echo \"a; b\""}},
      {" ; ; echo x ; ", {"echo x"}},
      {"echo x // note", {"echo x"}},
      {"echo 3//4", {"echo 3//4"}},
      {"wait 1s # pause", {"wait 1s"}},
      {"echo a#b", {"echo a#b"}},
      {"echo a #b", {"echo a"}},
      {"echo \"# not; a comment\"", {"echo \"# not; a comment\""}},
      {"echo \"a \\\" ; b\"; echo c", {"echo \"a \\\" ; b\"", "echo c"}},
      {"echo \"open to the end; x", {"echo \"open to the end; x"}},
      {"# all comment", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommands(c.text), c.commands) << c.text;
}

TEST(ConsoleParsing, SplitWordsRemovesQuotesAndTakesEscapes) {
  struct Case {
    const char* text;
    Words words;
  };
  const Case cases[] = {
      {"  set  a   b ", {"set", "a", "b"}},
      {"\"\"", {""}},
      {"a\"b c", {"a\"b", "c"}},
      {"\"a\\\"b\"", {"a\"b"}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"echo \"a; b\"", {"echo", "a; b"}},
      {"\"unclosed word", {"unclosed word"}},
      {"\"ends in \\", {"ends in \\"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitWords(c.text), c.words) << c.text;
}

TEST(ConsoleParsing, ScriptLinesEndTheirCommentsAtTheLineEnd) {
  EXPECT_EQ(SplitScriptLines("echo a # one\r\necho b; echo c\n\n// all\nwait 1s # pause"),
            (Words{"echo a", "echo b", "echo c", "wait 1s"}));
  EXPECT_EQ(JoinArgs({"set", "a", "b c"}), "a b c");
  EXPECT_EQ(JoinArgs({"echo"}), "");
}

TEST(ConsoleParsing, DurationsInTicksSecondsAndMilliseconds) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> ticks;
  };
  const Case cases[] = {
      {"60", 60},   {"1s", 60},         {"1.5S", 90},        {"250ms", 15},       {"10 MS", 1},
      {"2t", 2},    {"5ms", 1},         {"16.7ms", 2},       {"0", 0},            {" +3 ", 3},
      {"2.5f", 3},  {"-1", std::nullopt}, {"1e13", std::nullopt}, {"s", std::nullopt}, {"", std::nullopt},
      {"2h", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt}, {"ms", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDuration(c.text), c.ticks) << c.text;
}

TEST(ConsoleParsing, LimitsPrintWithoutTrailingZeros) {
  EXPECT_EQ(FormatLimit(0.5), "0.5");
  EXPECT_EQ(FormatLimit(10), "10");
  EXPECT_EQ(FormatLimit(0.25), "0.25");
  EXPECT_EQ(FormatLimit(216000), "216000");
  EXPECT_EQ(FormatLimit(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(FormatLimit(std::numeric_limits<double>::infinity()), "inf");
}

TEST(ConsoleParsing, AtLinesKeepGroupedWordsQuoted) {
  const std::optional<AtLine> at = ParseAt({"AT", "10s", "echo", "a b", "", "c;d"});
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->time, 600u);
  EXPECT_EQ(at->command, "echo \"a b\" \"\" \"c;d\"");
  EXPECT_FALSE(ParseAt({"at", "10s"}));
  EXPECT_FALSE(ParseAt({"at", "soon", "echo"}));
}

ArgSpec MakeArg(const char* name, ArgKind kind, bool optional = false) {
  ArgSpec arg;
  arg.name = name;
  arg.kind = kind;
  arg.optional = optional;
  return arg;
}

TEST(ConsoleParsing, ArgumentChecksGiveTheirMessages) {
  Command go;
  go.name = "go";
  go.args = {MakeArg("kind", ArgKind::Text), MakeArg("count", ArgKind::WholeNumber, true)};
  EXPECT_EQ(UsageText(go), "go <kind> [count]");

  Command one;
  one.name = "one";
  one.usage = "one <x>";
  one.args = {MakeArg("x", ArgKind::Text)};
  EXPECT_EQ(CheckArguments(one, {}), "missing argument; usage: one <x>");
  EXPECT_EQ(CheckArguments(one, {"a", "b"}), "too many arguments; usage: one <x>");
  EXPECT_EQ(CheckArguments(one, {"a"}), "");

  struct Case {
    ArgKind kind;
    double min;
    double max;
    const char* argument;
    std::string error;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {ArgKind::WholeNumber, -kInf, kInf, "+7", ""},
      {ArgKind::WholeNumber, -kInf, kInf, "-7", ""},
      {ArgKind::WholeNumber, -kInf, kInf, "7.0", "v must be a whole number (got '7.0')"},
      {ArgKind::WholeNumber, -kInf, kInf, "0x10", "v must be a whole number (got '0x10')"},
      {ArgKind::WholeNumber, -kInf, kInf, "12345678901234567890", "v must be a whole number (got '12345678901234567890')"},
      {ArgKind::WholeNumber, 1, 10, "11", "v must be between 1 and 10 (got 11)"},
      {ArgKind::Number, -kInf, kInf, "2.5f", ""},
      {ArgKind::Number, -kInf, kInf, "inf", "v must be a number (got 'inf')"},
      {ArgKind::Number, -kInf, kInf, "nan", "v must be a number (got 'nan')"},
      {ArgKind::Number, -kInf, kInf, "f", "v must be a number (got 'f')"},
      {ArgKind::Number, 0, 0.5, "0.75", "v must be between 0 and 0.5 (got 0.75)"},
      {ArgKind::OnOff, -kInf, kInf, "YES", ""},
      {ArgKind::OnOff, -kInf, kInf, "maybe", "v must be on or off (got 'maybe')"},
      {ArgKind::Duration, 0, 216000, "2h", "v must be a duration: ticks, or a number with s or ms (got '2h')"},
      {ArgKind::Duration, 0, 216000, "3601s", "v must be between 0 and 216000 (got 3601s)"},
      {ArgKind::Duration, 0, 216000, "3600s", ""},
  };
  for (const Case& c : cases) {
    Command command;
    command.name = "c";
    ArgSpec arg = MakeArg("v", c.kind);
    arg.min = c.min;
    arg.max = c.max;
    command.args = {arg};
    EXPECT_EQ(CheckArguments(command, {c.argument}), c.error) << c.argument;
  }
}

TEST(ConsoleParsing, ChoicesListTwelveThenEllipsis) {
  Command command;
  command.name = "pick";
  ArgSpec arg = MakeArg("thing", ArgKind::Choice);
  arg.choices = [] {
    std::vector<std::string> words;
    for (int i = 0; i < 20; ++i) words.push_back("w" + std::to_string(i));
    return words;
  };
  command.args = {arg};
  EXPECT_EQ(CheckArguments(command, {"W3"}), "");
  EXPECT_EQ(CheckArguments(command, {"zz"}),
            "unknown thing 'zz' (w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, ...)");
  command.validator = [](const std::vector<std::string>&) { return std::string("refused by the command"); };
  EXPECT_EQ(CheckArguments(command, {"w1"}), "refused by the command");
}

TEST(ConsoleParsing, CaseInsensitiveOrder) {
  EXPECT_TRUE(LessIgnoringCase("Abc", "abd"));
  EXPECT_TRUE(LessIgnoringCase("ab", "ABC"));
  EXPECT_FALSE(LessIgnoringCase("ABC", "abc"));
  EXPECT_TRUE(EqualsIgnoringCase("HeLp", "help"));
}

}  // namespace
}  // namespace qel::console
