/*
 * Pins how the texts of console variables are read and written, and how a shared string value
 * behaves under threads. The parser tests walk tables of text and expected result, where an empty
 * optional means the text is refused, and a failing row prints its text. The string tests run a
 * StringValue through sets on one thread and on two, checking that a reader gets a whole text and
 * that the emptiness flag agrees with the text that stayed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "kuv/cvar_define.h"

namespace kuv::cvar {
namespace {

// ParseBoolText cannot report a failure: "0", "on" and an empty text all give false.
// IsBoolSpelling, tested next, is what tells a meant false from an unknown word.
TEST(CvarText, BoolAcceptsOnlyThreeSpellingsOfTrue) {
  struct Case {
    std::string_view text;
    bool expected;
  };
  // The match is on case and on the whole text, so "yes " with a trailing blank is false.
  const Case cases[] = {{"true", true}, {"1", true},   {"yes", true}, {"True", false}, {"TRUE", false},
                        {"on", false},  {"y", false},  {"0", false},  {"", false},     {"yes ", false}};
  for (const Case& c : cases) EXPECT_EQ(ParseBoolText(c.text), c.expected) << "'" << c.text << "'";
}

TEST(CvarText, OnlyFiveTextsAreSurelyMeantAsSwitches) {
  for (const std::string_view text : {"true", "1", "yes", "false", "0"}) EXPECT_TRUE(IsBoolSpelling(text)) << text;
  for (const std::string_view text : {"", "on", "off", "True", "no", " 1", "1 "})
    EXPECT_FALSE(IsBoolSpelling(text)) << text;
}

TEST(CvarText, Int32TakesDigitsOnlyAndRefusesEverythingElse) {
  struct Case {
    std::string_view text;
    std::optional<std::int32_t> expected;
  };
  // The limits are tested one step past each end: 2147483648 is refused, not clamped to
  // 2147483647. Leading zeros do not mean octal, so "007" is 7, and a minus is taken while a plus
  // is not.
  const Case cases[] = {
      {"12abc", {}},
      {"7x", {}},
      {"1e99", {}},
      {"0x10", {}},
      {"5 ", {}},
      {"-0", 0},
      {"007", 7},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483647", 2147483647},
      {"2147483648", {}},
      {"-2147483649", {}},
      {"99999999999999999999", {}},
      {"+5", {}},
      {" 5", {}},
      {"-", {}},
      {"abc", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInt32Text(c.text), c.expected) << "'" << c.text << "'";
}

TEST(CvarText, DoubleMustConvertToTheEnd) {
  struct Case {
    std::string_view text;
    std::optional<double> expected;
  };
  // A dot needs a digit on both sides, and a value too large for a double, as 1e999, is refused
  // instead of becoming infinity. The last text holds a zero byte, so its length of 3 is given by
  // hand, and its literal is split because "\05" would be read as one octal escape.
  const Case cases[] = {{"", {}},
                        {"1.5x", {}},
                        {" 1.5", {}},
                        {"+1.5", {}},
                        {".5", {}},
                        {"1.", {}},
                        {"1E+2", 100.0},
                        {"1e3", 1000.0},
                        {"-0.25", -0.25},
                        {"0x10", {}},
                        {"abc", {}},
                        {"1.5 ", {}},
                        {"0x1p3", {}},
                        {"1e300", 1e300},
                        {"1e999", {}},
                        {"inf", {}},
                        {"-infinity", {}},
                        {"nan", {}},
                        {"-", {}},
                        {"1e", {}},
                        {std::string_view("1\0"
                                          "5",
                                          3),
                         {}}};
  for (const Case& c : cases) EXPECT_EQ(ParseDoubleText(c.text), c.expected) << "'" << c.text << "'";
}

TEST(CvarText, FormatsMatchTheDefaultTextRules) {
  EXPECT_EQ(FormatBool(true), "true");
  EXPECT_EQ(FormatBool(false), "false");
  EXPECT_EQ(FormatInt32(-1), "-1");
  EXPECT_EQ(FormatInt32(250), "250");
  EXPECT_EQ(FormatDouble(1.0), "1.000000");
  EXPECT_EQ(FormatDouble(0.2), "0.200000");
  // With six fixed decimals, a small value is lost in the text and would read back as zero.
  EXPECT_EQ(FormatDouble(0.0000001), "0.000000");
  EXPECT_EQ(FormatDouble(1e15), "1000000000000000.000000");
  // 1e300 has 301 digits before the point; the point and six decimals add 7.
  EXPECT_EQ(FormatDouble(1e300).size(), 301u + 7u);
}

TEST(CvarText, StringValueReadersNeverSeeATornText) {
  StringValue value("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The texts differ in length, 40 against 3, so a mix of an old length with new characters
    // would match none of the three whole texts.
    for (int i = 0; i < 20000; ++i) value.Set(i % 2 ? std::string(40, 'b') : std::string(3, 'c'));
    stop = true;
  });
  std::size_t reads = 0;
  while (!stop) {
    const std::string text = value.Get();
    const bool whole = text == std::string(40, 'a') || text == std::string(40, 'b') || text == "ccc";
    ASSERT_TRUE(whole) << text;
    ++reads;
  }
  // The writer holds value and stop by reference, so it must end before they go out of scope.
  writer.join();
  EXPECT_GT(reads, 0u);
}

TEST(CvarText, StringValueEmptyFollowsEachSet) {
  StringValue value("");
  EXPECT_TRUE(value.empty());
  // Covers filling an empty value, clearing it, and setting the same text twice in a row.
  for (const std::string_view text : {"trace.csv", "", "x", "x", ""}) {
    value.Set(text);
    EXPECT_EQ(value.empty(), text.empty()) << text;
    EXPECT_EQ(value.Get(), text);
  }
  EXPECT_FALSE(StringValue("d3d12").empty());
}

// Two writers, one setting a text and one clearing it: once both are done,
// whether it is empty matches the text that stayed.
TEST(CvarText, StringValueEmptyMatchesTheLastOfRacingSets) {
  // Which thread sets last is not fixed, so no given text can be expected; the rounds give the two
  // sets many chances to interleave.
  for (int round = 0; round < 200; ++round) {
    StringValue value("start");
    std::thread a([&] { value.Set("path"); });
    std::thread b([&] { value.Set(""); });
    a.join();
    b.join();
    EXPECT_EQ(value.empty(), value.Get().empty());
  }
}

}  // namespace
}  // namespace kuv::cvar
