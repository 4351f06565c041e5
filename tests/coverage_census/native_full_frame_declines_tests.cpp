#include "native_graphics/diagnostics/native_full_frame_declines.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kuv/cvar.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// Census observations of this frame for the class "pass:<pass>" (the
// census writes white space as "_").
std::uint64_t CensusCount(const std::string& pass) {
  NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
  std::lock_guard lock(tracker.mutex);
  const std::string class_name = SanitizeCoverageText("pass:" + pass);
  std::uint64_t count = 0;
  for (const auto& [key, observation] : tracker.frame) {
    if (key.class_name == class_name && key.reason == "declined" && key.state == NativeCoverageState::Uncovered) {
      count += observation.count;
    }
  }
  return count;
}

struct DeclinesTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_coverage_census", "true")); }
  void TearDown() override { kuv::cvar::SetFlagByName("qel_native_coverage_census", "false"); }
  qel::test::LogCapture log;
};

TEST_F(DeclinesTest, ARepeatedDeclineLogsOnceButCountsAndObservesEachTime) {
  const std::uint64_t before = NativeFullFrameDeclineCount();
  NativeFullFrameDeclined("sky", "no sky object");
  NativeFullFrameDeclined("sky", "no sky object");
  EXPECT_EQ(NativeFullFrameDeclineCount(), before + 2);
  EXPECT_EQ(Count(log.Text(), "Native full frame sky declined: no sky object\n"), 1u) << log.Text();
  EXPECT_EQ(CensusCount("sky"), 2u);
}

TEST_F(DeclinesTest, TheSamePairNotedAndDeclinedLogsOneLineOfEachKind) {
  NativeFullFrameNoted("models source probe", "bones from the pose cache");
  NativeFullFrameDeclined("models source probe", "bones from the pose cache");
  NativeFullFrameNoted("models source probe", "bones from the pose cache");
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "Native full frame models source probe: bones from the pose cache (not a declined draw)"), 1u);
  EXPECT_EQ(Count(text, "Native full frame models source probe declined: bones from the pose cache"), 1u);
  // Notes are not declines: only the decline reached the census.
  EXPECT_EQ(CensusCount("models source probe"), 1u);
}

TEST_F(DeclinesTest, WithTheCensusOffADeclineOnlyCountsAndLogs) {
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_coverage_census", "false"));
  const std::uint64_t before = NativeFullFrameDeclineCount();
  NativeFullFrameDeclined("effects", "");
  EXPECT_EQ(NativeFullFrameDeclineCount(), before + 1);
  EXPECT_EQ(CensusCount("effects"), 0u);
  // An empty reason still makes a key and a line.
  EXPECT_EQ(Count(log.Text(), "Native full frame effects declined: \n"), 1u) << log.Text();
}

TEST_F(DeclinesTest, AfterSixtyFourPairsNoNewPairIsLoggedButEveryOneIsCounted) {
  for (int i = 0; i < 64; ++i) NativeFullFrameDeclined("transparent", "reason " + std::to_string(i));
  const std::uint64_t before = NativeFullFrameDeclineCount();
  NativeFullFrameDeclined("transparent", "reason 64");
  NativeFullFrameDeclined("transparent", "reason 0");
  EXPECT_EQ(NativeFullFrameDeclineCount(), before + 2);
  EXPECT_EQ(CensusCount("transparent"), 66u);
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "Native full frame transparent declined: reason 64"), 0u);
  EXPECT_EQ(Count(text, "Native full frame transparent declined: reason 0\n"), 1u);
  // The noted pairs have a set of their own.
  NativeFullFrameNoted("transparent", "reason 64");
  EXPECT_TRUE(log.Contains("Native full frame transparent: reason 64 (not a declined draw)"));
}

// The accounting's edge cases as a table: each row's calls, then what was
// counted, observed in the census and logged. Every row has passes of its
// own, so the rows do not see each other's keys.
TEST_F(DeclinesTest, EachCaseCountsObservesAndLogsAsItShould) {
  struct Call {
    bool declined;  // else noted
    const char* pass;
    const char* reason;
  };
  struct Line {
    std::string text;
    std::size_t times;
  };
  struct Case {
    const char* name;
    bool census;
    std::vector<Call> calls;
    std::uint64_t declines;
    std::vector<std::pair<std::string, std::uint64_t>> observed;  // pass, census count
    std::vector<Line> lines;
  };
  const Case cases[] = {
      {"the same pair declined twice", true, {{true, "sky", "a"}, {true, "sky", "a"}}, 2, {{"sky", 2}},
       {{"Native full frame sky declined: a\n", 1}}},
      {"noted and declined alike",
       true,
       {{false, "models", "b"}, {true, "models", "b"}, {false, "models", "b"}, {true, "models", "b"}},
       2,
       {{"models", 2}},
       {{"Native full frame models declined: b\n", 1}, {"Native full frame models: b (not a declined draw)\n", 1}}},
      {"noted only", true, {{false, "map effects", "c"}, {false, "map effects", "c"}}, 0, {{"map effects", 0}},
       {{"Native full frame map effects: c (not a declined draw)\n", 1}, {"map effects declined", 0}}},
      {"census off", false, {{true, "effects", "d"}, {true, "effects", "d"}}, 2, {{"effects", 0}},
       {{"Native full frame effects declined: d\n", 1}}},
      {"empty reason", true, {{true, "transparent", ""}}, 1, {{"transparent", 1}},
       {{"Native full frame transparent declined: \n", 1}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_coverage_census", c.census ? "true" : "false"));
    const std::uint64_t before = NativeFullFrameDeclineCount();
    for (const Call& call : c.calls) {
      if (call.declined) {
        NativeFullFrameDeclined(call.pass, call.reason);
      } else {
        NativeFullFrameNoted(call.pass, call.reason);
      }
    }
    EXPECT_EQ(NativeFullFrameDeclineCount() - before, c.declines) << c.name;
    for (const auto& [pass, count] : c.observed) EXPECT_EQ(CensusCount(pass), count) << c.name << ": " << pass;
    const std::string text = log.Text();
    for (const Line& line : c.lines) EXPECT_EQ(Count(text, line.text), line.times) << c.name << ": " << line.text;
  }
}

// Each function keeps 64 pairs of its own: once the noted set is full a new
// pair is no longer noted but still declined with a line; once the
// declined set is full a new pair is counted and observed, never logged,
// and a recurring first pair is not logged again.
TEST_F(DeclinesTest, EachFunctionsSixtyFourPairsAreItsOwn) {
  for (int i = 0; i < 64; ++i) NativeFullFrameNoted("models source probe", "note " + std::to_string(i));
  NativeFullFrameNoted("models source probe", "one too many");
  NativeFullFrameDeclined("models source probe", "one too many");
  std::string text = log.Text();
  EXPECT_EQ(Count(text, "Native full frame models source probe: one too many (not a declined draw)"), 0u);
  EXPECT_EQ(Count(text, "Native full frame models source probe declined: one too many\n"), 1u);

  for (int i = 0; i < 64; ++i) NativeFullFrameDeclined("static_world", "group " + std::to_string(i));
  const std::uint64_t before = NativeFullFrameDeclineCount();
  NativeFullFrameDeclined("sky", "after the limit");
  NativeFullFrameDeclined("sky", "after the limit");
  NativeFullFrameDeclined("static_world", "group 0");
  EXPECT_EQ(NativeFullFrameDeclineCount() - before, 3u);
  EXPECT_EQ(CensusCount("sky"), 2u);
  EXPECT_EQ(CensusCount("static_world"), 65u);
  text = log.Text();
  EXPECT_EQ(Count(text, "Native full frame sky declined: "), 0u);
  EXPECT_EQ(Count(text, "Native full frame static_world declined: group 0\n"), 1u);
}

}  // namespace
}  // namespace qel::native
