/*
 * Checks how ParseCaptureFrameList splits a comma-separated list into a set of frame numbers and a
 * list of refusal messages, one bad item never costing the good ones beside it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "native_graphics/hooks/frame/capture_frame_list.h"

namespace qel::native {
namespace {

// Spells out the whole message, so a change to the parser's wording has to be made here too.
std::string Refusal(const std::string& item, const std::string& why) {
  return "Native demo frame capture: '" + item + "' in qel_demo_capture_frames names no frame (" + why +
         "); it is left out";
}

TEST(CaptureFrameList, EachItemThatNamesNoFrameIsNamedAndLeftOut) {
  struct Case {
    const char* list;
    std::set<std::uint64_t> frames;
    std::vector<std::string> refusals;
  };
  // A blank list is no items at all and refuses nothing, but "10,,20," has two empty items, one
  // between the commas and one after the last. 18446744073709551615 is the largest 64-bit value;
  // one more is refused rather than wrapped to 0.
  const Case cases[] = {
      {"", {}, {}},
      {"  ", {}, {}},
      {"120", {120}, {}},
      {"30, 60 ,90", {30, 60, 90}, {}},
      {"18446744073709551615", {18446744073709551615ull}, {}},
      {"12abc", {}, {Refusal("12abc", "not a whole decimal number")}},
      {"-1,5", {5}, {Refusal("-1", "not a whole decimal number")}},
      {"+3", {}, {Refusal("+3", "not a whole decimal number")}},
      {"0x10", {}, {Refusal("0x10", "not a whole decimal number")}},
      {"1 2", {}, {Refusal("1 2", "not a whole decimal number")}},
      {"0", {}, {Refusal("0", "frames count from 1")}},
      {"18446744073709551616", {}, {Refusal("18446744073709551616", "past the largest frame number")}},
      {"10,,20,", {10, 20}, {Refusal("", "an empty item"), Refusal("", "an empty item")}},
      {"x, 7, y", {7}, {Refusal("x", "not a whole decimal number"), Refusal("y", "not a whole decimal number")}},
  };
  for (const Case& c : cases) {
    const CaptureFrameList parsed = ParseCaptureFrameList(c.list);
    EXPECT_EQ(parsed.frames, c.frames) << c.list;
    // Refusals are compared as a vector, so they must come in list order.
    EXPECT_EQ(parsed.refusals, c.refusals) << c.list;
  }
}

}  // namespace
}  // namespace qel::native
