#include <gtest/gtest.h>

// GCC 12 at -O3 misreads short string assignments as overlapping copies
// (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <string>
#include <vector>

#include "console/console_registry.h"

namespace qel::console {
namespace {

using Words = std::vector<std::string>;

Command Named(const char* name, std::vector<ArgSpec> args = {}, std::int64_t max_args = -1) {
  Command command;
  command.name = name;
  command.args = std::move(args);
  command.max_args = max_args;
  return command;
}

ArgSpec WithChoices(Words choices) {
  ArgSpec arg;
  arg.name = "x";
  arg.choices = [choices] { return choices; };
  return arg;
}

class ConsoleRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.Add(Named("Echo"));
    registry.Add(Named("set", {WithChoices({"qel_b", "Qel_A"}), ArgSpec{}}, 4096));
    registry.Add(Named("console", {WithChoices({"open", "close", "toggle"})}));
    registry.Add(Named("say", {WithChoices({"hello world"})}, 4096));
    ASSERT_TRUE(registry.SetAlias("Sea", "  echo sea  "));
    cvars.list = [] { return Words{"qel_alpha", "SEcret"}; };
    cvars.get = [](const std::string& name) -> std::optional<std::string> {
      if (name == "qel_alpha") return "1.5";
      return std::nullopt;
    };
  }
  Registry registry;
  CvarAccess cvars;
};

TEST_F(ConsoleRegistryTest, NamesAreFoundIgnoringCase) {
  ASSERT_NE(registry.Find("ECHO"), nullptr);
  EXPECT_EQ(registry.Find("ECHO")->name, "Echo");
  ASSERT_NE(registry.FindAlias("SEA"), nullptr);
  EXPECT_EQ(*registry.FindAlias("sea"), "echo sea");
  EXPECT_FALSE(registry.SetAlias("ECHO", "x")) << "a command's name";
  EXPECT_FALSE(registry.SetAlias("", "x"));
  EXPECT_TRUE(registry.SetAlias("gone", "  "));
  EXPECT_EQ(registry.FindAlias("gone"), nullptr);
  registry.Add(Named("echo"));
  EXPECT_EQ(registry.Find("echo")->name, "echo") << "replaced";
  std::vector<std::string> names;
  for (const Command* c : registry.Commands()) names.push_back(c->name);
  EXPECT_EQ(names, (Words{"console", "echo", "say", "set"}));
}

TEST_F(ConsoleRegistryTest, ExpansionStopsAtSixteenLevels) {
  ASSERT_TRUE(registry.SetAlias("two", "echo a; sea"));
  Registry::Expansion two = registry.ExpandLine("two extra; echo z");
  EXPECT_EQ(two.commands, (Words{"echo a", "echo sea extra", "echo z"}));
  EXPECT_TRUE(two.error.empty());
  ASSERT_TRUE(registry.SetAlias("loop", "echo x; loop"));
  Registry::Expansion loop = registry.ExpandLine("loop");
  EXPECT_EQ(loop.commands.size(), 16u);
  EXPECT_FALSE(loop.error.empty());
}

struct CompleteCase {
  const char* line;
  std::uint64_t replace_from;
  const char* prefix;
  Words candidates;
  const char* common;
};

TEST_F(ConsoleRegistryTest, CompletesNamesArgumentsAndValues) {
  const CompleteCase cases[] = {
      {"", 0, "", {"console", "Echo", "qel_alpha", "say", "sea", "SEcret", "set"}, ""},
      {"echo a; se", 8, "se", {"sea", "SEcret", "set"}, "se"},
      {"console ", 8, "", {"close", "open", "toggle"}, ""},
      {"console t", 8, "t", {"toggle"}, "toggle"},
      {"set q", 4, "q", {"Qel_A", "qel_b"}, "Qel_"},
      {"set qel_a value mor", 16, "mor", {}, ""},
      {"qel_alpha ", 10, "", {"1.5"}, "1.5"},
      {"say hello ", 10, "", {"hello world"}, "hello world"},
      {"nothing ", 8, "", {}, ""},
  };
  for (const CompleteCase& c : cases) {
    const Completion completion = registry.Complete(c.line, &cvars);
    EXPECT_EQ(completion.replace_from, c.replace_from) << c.line;
    EXPECT_EQ(completion.prefix, c.prefix) << c.line;
    EXPECT_EQ(completion.candidates, c.candidates) << c.line;
    EXPECT_EQ(completion.common, c.common) << c.line;
  }
  EXPECT_EQ(registry.Complete("", nullptr).candidates, (Words{"console", "Echo", "say", "sea", "set"}));
}

TEST_F(ConsoleRegistryTest, CandidatesDifferingOnlyInCaseAppearOnce) {
  cvars.list = [] { return Words{"console", "CONSOLE_x"}; };
  EXPECT_EQ(registry.Complete("cons", &cvars).candidates, (Words{"console", "CONSOLE_x"}));
  cvars.list = [] { return Words{"Console"}; };
  EXPECT_EQ(registry.Complete("cons", &cvars).candidates, (Words{"console"}));
}

}  // namespace
}  // namespace qel::console
