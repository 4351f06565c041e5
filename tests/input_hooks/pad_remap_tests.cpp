/*
 * Follows a remap text from parsing to a record, back to text, and onto a pad state, then checks
 * the dead zones, trigger threshold and chord texts in the same way. These are plain functions
 * that take values and return values, so no guest memory or hooks are set up. Most tests are
 * tables in which a case gives an input and the exact result.
 */
#include "input_hooks/pad_remap.h"

#include <gtest/gtest.h>

#include <string>

#include "input_hooks/pad_filters.h"

namespace qel {
namespace {

constexpr std::uint16_t kA = 0x1000;
constexpr std::uint16_t kB = 0x2000;
constexpr std::uint16_t kRs = 0x0080;

PadRemap With(std::initializer_list<std::pair<int, std::uint8_t>> sources, std::uint8_t reload = kUnbound) {
  // A default record maps each slot to itself, so only the listed targets differ. The pairs are
  // slot indexes: 0 is a, 1 b, 2 x, 6 lt, 7 rt and 9 rs.
  PadRemap remap;
  for (const auto& [target, source] : sources) remap.source[target] = source;
  remap.reload_source = reload;
  return remap;
}

TEST(PadRemap, TextsParseToTheirRecords) {
  PadRemap swap_ab = With({{0, 1}, {1, 0}});
  PadRemap lx_swapped;
  lx_swapped.swap_sticks = 1;
  lx_swapped.invert_lx = 1;
  const struct {
    const char* text;
    PadRemap record;
  } cases[] = {
      {"A=B, B=A", swap_ab},
      {"a=b,b=a", swap_ab},
      {" a = b ,\tB=a,,", swap_ab},
      {"a=none", With({{0, kUnbound}})},
      {"reload=rs,rs=none", With({{9, kUnbound}}, 9)},
      {"lt=a", With({{6, 0}})},
      {"a=rt", With({{0, 7}})},
      {"a=zz", PadRemap{}},
      {"zz=a", PadRemap{}},
      {"word", PadRemap{}},
      {"=a", PadRemap{}},
      {"a=", PadRemap{}},
      {"=", PadRemap{}},
      {"reload=reload", PadRemap{}},
      {"a=b,a=x", With({{0, 2}})},
      {"swap_sticks,INVERT_LX", lx_swapped},
      {"", PadRemap{}},
  };
  // Names match in either case, blanks around them and empty items are skipped, and an unreadable
  // item leaves the default. Of two items for one target the later wins: a=b,a=x ends on slot 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParsePadRemap(c.text), c.record);
  }
}

TEST(PadRemap, FormattingGivesSlotOrderAndParsesBack) {
  const struct {
    const char* text;
    const char* formatted;
  } cases[] = {
      {"", ""},
      {"b=a,a=b", "a=b,b=a"},
      {"rs=none,reload=rs", "rs=none,reload=rs"},
      {"invert_ry,swap_sticks,lt=a", "lt=a,swap_sticks,invert_ry"},
      {"a=a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const PadRemap record = ParsePadRemap(c.text);
    EXPECT_EQ(FormatPadRemap(record), c.formatted);
    // Compares records, not texts: a=a is already the default and formats to nothing, so the text
    // itself need not come back.
    EXPECT_EQ(ParsePadRemap(FormatPadRemap(record)), record);
  }
}

TEST(PadRemap, HostileTextsEndInAValidRecord) {
  std::string huge(1 << 20, 'a');
  std::string controls;
  for (int c = 0; c < 32; ++c) controls += static_cast<char>(c);
  controls += "a=b\x7f,\xff=\x80,b=a";
  const std::string texts[] = {huge, std::string(1 << 20, ','), std::string(1 << 20, '='), controls};
  for (const std::string& text : texts) {
    const PadRemap record = ParsePadRemap(text);
    // A source is a slot index, so a value that is neither below 16 nor kUnbound would name no
    // slot.
    for (const std::uint8_t source : record.source) EXPECT_TRUE(source < 16 || source == kUnbound);
    EXPECT_EQ(ParsePadRemap(FormatPadRemap(record)), record);
  }
}

// Every target bound to every source in turn, the reload to each, and every
// flag: later items win, so each target ends on the last source, "none".
TEST(PadRemap, ATextOfEveryKeyEndsOnItsLastItems) {
  std::string text;
  for (const PadSlot& target : kPadSlots) {
    for (const PadSlot& source : kPadSlots) text += std::string(target.name) + "=" + source.name + ",";
    text += std::string("reload=") + target.name + ",";
  }
  for (const PadSlot& target : kPadSlots) text += std::string(target.name) + "=none,";
  text += "swap_sticks,invert_lx,invert_ly,invert_rx,invert_ry";
  const PadRemap record = ParsePadRemap(text);
  for (const std::uint8_t source : record.source) EXPECT_EQ(source, kUnbound);
  // The closing =none items leave the reload out, so it keeps the last slot named for it, index
  // 15.
  EXPECT_EQ(record.reload_source, 15);
  EXPECT_EQ(record.swap_sticks + record.invert_lx + record.invert_ly + record.invert_rx + record.invert_ry, 5);
  EXPECT_EQ(ParsePadRemap(FormatPadRemap(record)), record);
}

// A target takes its value from its source alone: with lt=a, a trigger at 200 gives 0 while A is
// up and 255 while it is down. Being a source does not use a button up, so A stays pressed as
// well. A trigger counts as a pressed button from 30 on; 29 does not.
TEST(PadRemap, ApplyingMovesButtonsTriggersAndSticks) {
  const struct {
    const char* text;
    PadState in;
    PadState out;
    bool reload;
  } cases[] = {
      {"a=b,b=a", {.buttons = kA}, {.buttons = kB}, false},
      {"a=none", {.buttons = kA | kB}, {.buttons = kB}, false},
      {"lt=a", {.buttons = kA, .left_trigger = 200}, {.buttons = kA, .left_trigger = 255}, false},
      {"lt=a", {.left_trigger = 200}, {}, false},
      {"a=rt", {.right_trigger = 30}, {.buttons = kA, .right_trigger = 30}, false},
      {"a=rt", {.right_trigger = 29}, {.right_trigger = 29}, false},
      {"reload=rs,rs=none", {.buttons = kRs}, {}, true},
      {"reload=lt", {.left_trigger = 30}, {.left_trigger = 30}, true},
      // The unnamed bits pass whatever the record says.
      {"a=none", {.buttons = 0x0C00 | kA}, {.buttons = 0x0C00}, false},
      {"swap_sticks,invert_lx",
       {.left_x = 100, .left_y = 200, .right_x = -32768, .right_y = 400},
       {.left_x = 32767, .left_y = 400, .right_x = 100, .right_y = 200},
       false},
  };
  // Sticks are swapped before they are inverted: right_x of -32768 moves to left_x, and its
  // negation, 32768, does not fit in 16 bits and is held at 32767.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const RemappedPad result = ApplyPadRemap(c.in, ParsePadRemap(c.text));
    EXPECT_EQ(result.state, c.out);
    EXPECT_EQ(result.reload_pressed, c.reload);
  }
}

TEST(PadFilters, DeadZonesAreRadialAndRescaled) {
  const PadDeadZones zones = PadDeadZonesFromPercent(20, 20, 0);
  const struct {
    std::int16_t x, y, out_x, out_y;
  } cases[] = {{32767, 0, 32767, 0}, {6000, 0, 0, 0}, {16384, 0, 12288, 0}, {0, -32768, 0, -32767}};
  // At 20 percent, 16384 is about half the range: (0.5 - 0.2) / 0.8 = 0.375, and 0.375 of 32767
  // rounds to 12288. 6000 is about 0.18 and falls inside the zone. The range is held at 1, so
  // -32768 becomes -32767.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    const PadState out = ApplyPadDeadZones({.left_x = c.x, .left_y = c.y, .right_x = c.x, .right_y = c.y}, zones);
    EXPECT_EQ(out.left_x, c.out_x);
    EXPECT_EQ(out.left_y, c.out_y);
    EXPECT_EQ(out.right_x, c.out_x);
  }
  // Zero leaves the value exactly as read.
  const PadState raw{.left_x = -32768, .right_x = 5};
  // Scaling would turn -32768 into -32767, so a zone of 0 has to leave it out.
  EXPECT_EQ(ApplyPadDeadZones(raw, PadDeadZonesFromPercent(0, 0, 0)), raw);
}

TEST(PadFilters, TheTriggerThresholdCutsAndRescales) {
  const PadDeadZones zones = PadDeadZonesFromPercent(0, 0, 20);
  const struct {
    std::uint8_t in, out;
  } cases[] = {{51, 0}, {255, 255}, {153, 128}, {0, 0}};
  // 20 percent of 255 is 51, which is still cut to 0. 153 gives (153 - 51) / (255 - 51) = 0.5, and
  // half of 255, 127.5, rounds up to 128.
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.in});
    const PadState out = ApplyPadDeadZones({.left_trigger = c.in, .right_trigger = c.in}, zones);
    EXPECT_EQ(out.left_trigger, c.out);
    EXPECT_EQ(out.right_trigger, c.out);
  }
  // Out-of-range percentages stop at 90.
  EXPECT_EQ(PadDeadZonesFromPercent(500, -3, 95).left, 0.9f);
  EXPECT_EQ(PadDeadZonesFromPercent(500, -3, 95).right, 0.0f);
}

TEST(PadFilters, ChordsNeedTwoKnownButtons) {
  const struct {
    const char* text;
    std::uint16_t chord;
    std::uint16_t buttons;
  } cases[] = {
      {"back+start", 0x0030, 0x0030}, {"BACK+Start", 0x0030, 0x0030}, {"off", 0, 0},
      {"a", 0, 0x1000},               {"a+a", 0, 0x1000},            {"a+", 0, 0},
      {"", 0, 0},                     {" a+b", 0, 0},                {"lt+a", 0, 0},
      {"a+b+x", 0x7000, 0x7000},      {"+", 0, 0},                   {"rs", 0, 0x0080},
  };
  // The parsers differ on single buttons: a and a+a are one button, 0x1000 as a list but no chord.
  // One unknown or empty part voids the whole text, and blanks are not skipped here as they are in
  // a remap, so " a+b" gives 0 in both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParsePadChord(c.text), c.chord);
    EXPECT_EQ(ParsePadButtonList(c.text), c.buttons);
  }
}

}  // namespace
}  // namespace qel
