#include "native_graphics/diagnostics/native_full_frame_declines.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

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

}  // namespace
}  // namespace qel::native
