/*
 * Feeds a coverage tracker with observations and checks the text report built from them. Notes
 * collect during a frame and are added to the census by EndNativeCoverageFrame, whose time
 * argument also drives the clock. Entries with the same state, class, vtable and reason are
 * merged, and the report gives a summary line followed by one line per entry. The fixture gives
 * each test a tracker of its own; the last test uses the shared instance and resets it before and
 * after.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_graphics/diagnostics/native_coverage_census.h"

namespace qel::native {
namespace {

using State = NativeCoverageState;

constexpr std::uint32_t kObjectBase = 0x82019A2C;  // "clObject_Base@Tvk", named by the census table
constexpr std::uint32_t kUnlisted = 0x82345670;

class CoverageCensusTest : public ::testing::Test {
 protected:
  std::vector<std::string> Report() { return BuildNativeCoverageReport(tracker, "test"); }
  // The entry lines only.
  std::vector<std::string> Entries() {
    std::vector<std::string> lines = Report();
    // Drops the summary. erase needs an element to remove, so this relies on the report having
    // that line.
    lines.erase(lines.begin());
    return lines;
  }
  NativeCoverageTracker tracker;
};

TEST_F(CoverageCensusTest, ClassifiesByClassTableVtableAndSlotFour) {
  struct Case {
    std::uint32_t vtable;
    std::uint32_t slot4;
    NativeCoverageKind kind;
  };
  // A kind flag in the class table wins: clFieldParts gives 2 although its slot alone would give
  // 5, as the unlisted vtable with 0x8252B718 shows. Slot addresses must match exactly, so
  // 0x8252B71C, four bytes on, gives 0.
  const Case cases[] = {
      {0x82002760, 0x8252B718, 2},  // clFieldParts: the class table's kind-2 flag wins over the slot
      {0x8200284C, 0, 4},           // clSky: kind-4 flag
      {0x82002744, 0x8252B718, 4},  // clElectricWire
      {0x820124DC, 0, 4},           // clGrassMap
      {kUnlisted, 0x820B2670, 2},
      {kUnlisted, 0x820BAF90, 2},
      {kUnlisted, 0x82113308, 3},
      {kUnlisted, 0x821897A8, 3},
      {kUnlisted, 0x8252B718, 5},
      {kUnlisted, 0x8252B71C, 0},
      {kObjectBase, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyNativeCoverage(c.vtable, c.slot4), c.kind) << std::hex << c.vtable << " " << c.slot4;
  }
}

TEST_F(CoverageCensusTest, NamesClassesPassesAndStates) {
  EXPECT_EQ(NativeCoverageClassName(kObjectBase), "clObject_Base@Tvk");
  EXPECT_EQ(NativeCoverageClassName(0x8200284C), "clSky");
  EXPECT_EQ(NativeCoverageClassName(kUnlisted), "unknown");
  EXPECT_STREQ(NativeCoveragePassName(0x82002624), "static_world");
  EXPECT_STREQ(NativeCoveragePassName(0x8200427C), "models");
  // A vtable without a pass gives a null pointer, unlike the class name lookup, which gives
  // \"unknown\". Callers have to check before they use it as text.
  EXPECT_EQ(NativeCoveragePassName(kObjectBase), nullptr);
  EXPECT_STREQ(NativeCoverageStateName(State::Covered), "covered");
  EXPECT_STREQ(NativeCoverageStateName(State::Parity), "parity");
  EXPECT_STREQ(NativeCoverageStateName(static_cast<State>(7)), "uncovered");
  // Whitespace is replaced character by character, so a value stays one word in the
  // space-separated report line.
  EXPECT_EQ(SanitizeCoverageText("a b\tc\r\n"), "a_b_c__");
  EXPECT_EQ(SanitizeCoverageText(""), "-");
}

TEST_F(CoverageCensusTest, CountsOfZeroCreateNothing) {
  NoteNativeCoverage(tracker, State::Covered, 0, "frame", "clear", 0, "");
  NoteNativeCoverageItems(tracker, "registry", {{State::Parity, kUnlisted, "", "empty_slot4", "", 0}});
  // Frames without entries still count. The first frame end starts the clock, so ends at 1.0 and
  // 2.0 make 1.0 seconds.
  EndNativeCoverageFrame(tracker, 1.0);
  EndNativeCoverageFrame(tracker, 2.0);
  const NativeCoverageSummary summary = SnapshotNativeCoverage(tracker);
  EXPECT_EQ(summary.frames, 2u);
  EXPECT_EQ(summary.items, 0u);
  EXPECT_DOUBLE_EQ(summary.seconds, 1.0);
}

TEST_F(CoverageCensusTest, NamesAndSanitisesTheTextsOfAKey) {
  NoteNativeCoverage(tracker, State::Uncovered, 0, "my class", "", 2, "first detail");
  NoteNativeCoverage(tracker, State::Uncovered, kObjectBase, "", "skip", 1, "");
  NoteNativeCoverage(tracker, State::Uncovered, kUnlisted, "", "skip", 1, "");
  // Times in the report are relative to the first frame end, so 100.0 shows as 0.0s.
  EndNativeCoverageFrame(tracker, 100.0);
  const std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], "Native coverage: uncovered class=my_class vtable=0x00000000 reason=- frames=1 objects=2 "
                        "peak=2 first_seen=0.0s last_seen=0.0s detail=first_detail");
  EXPECT_NE(entries[1].find("class=clObject_Base@Tvk vtable=0x82019A2C reason=skip"), std::string::npos);
  EXPECT_NE(entries[2].find("class=unknown vtable=0x82345670 reason=skip"), std::string::npos);
}

TEST_F(CoverageCensusTest, StateAndVtableSeparateEntries) {
  NoteNativeCoverage(tracker, State::Covered, kObjectBase, "", "sky", 1, "");
  NoteNativeCoverage(tracker, State::Uncovered, kObjectBase, "", "sky", 1, "");
  // This has the name the table gives kObjectBase but another vtable, and so stays an entry of its
  // own.
  NoteNativeCoverage(tracker, State::Covered, kUnlisted, "clObject_Base@Tvk", "sky", 1, "");
  EndNativeCoverageFrame(tracker, 0.0);
  EXPECT_EQ(SnapshotNativeCoverage(tracker).items, 3u);
}

TEST_F(CoverageCensusTest, ABatchGroupsBySlotAndTheLowestSlotGivesTheDetail) {
  // All three share one key and become one entry of 3 objects. The null class name is looked up
  // from the vtable, and the zero slot counts as an object but gives no detail.
  const NativeCoverageObservation batch[] = {
      {State::Covered, kObjectBase, nullptr, "static_world", 0x82100000},
      {State::Covered, kObjectBase, nullptr, "static_world", 0},
      {State::Covered, kObjectBase, nullptr, "static_world", 0x82100000},
  };
  NoteNativeCoverageBatch(tracker, batch);
  EndNativeCoverageFrame(tracker, 5.0);
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0], "Native coverage: covered class=clObject_Base@Tvk vtable=0x82019A2C reason=static_world "
                          "frames=1 objects=3 peak=3 first_seen=0.0s last_seen=0.0s detail=slot=0x82100000");

  // A detail noted first in the frame stays.
  NoteNativeCoverage(tracker, State::Covered, kObjectBase, "", "static_world", 1, "earlier");
  // Neither \"earlier\" nor this lower slot replaces the detail kept from the first frame. The
  // totals are 3 + 1 + 1 = 5 objects, a peak of max(3, 2) = 3, and last seen at 6.0 - 5.0 = 1.0.
  const NativeCoverageObservation later[] = {{State::Covered, kObjectBase, nullptr, "static_world", 0x82000010}};
  NoteNativeCoverageBatch(tracker, later);
  EndNativeCoverageFrame(tracker, 6.0);
  EXPECT_NE(Entries()[0].find("frames=2 objects=5 peak=3 first_seen=0.0s last_seen=1.0s detail=slot=0x82100000"),
            std::string::npos)
      << Entries()[0];
}

TEST_F(CoverageCensusTest, CoverageCountsCoveredAgainstUncoveredOnly) {
  struct Case {
    std::uint64_t covered;
    std::uint64_t uncovered;
    std::uint64_t parity;
    const char* coverage;
  };
  // Coverage is covered / (covered + uncovered): 10 / 40 = 25%, with parity left out. When both
  // are 0 the result is 100% and not a division by zero.
  const Case cases[] = {
      {10, 30, 50, "coverage=25.000%"},
      {0, 0, 50, "coverage=100.000%"},
      {0, 0, 0, "coverage=100.000%"},
  };
  for (const Case& c : cases) {
    ResetNativeCoverage(tracker);
    NoteNativeCoverage(tracker, State::Covered, 0, "a", "r", c.covered, "");
    NoteNativeCoverage(tracker, State::Uncovered, 0, "b", "r", c.uncovered, "");
    NoteNativeCoverage(tracker, State::Parity, 0, "c", "r", c.parity, "");
    EndNativeCoverageFrame(tracker, 1.0);
    const std::string summary = Report()[0];
    EXPECT_NE(summary.find(c.coverage), std::string::npos) << summary;
    EXPECT_EQ(summary.find("Native coverage summary: kind=test seconds=0.0 frames=1 "), 0u) << summary;
  }
}

TEST_F(CoverageCensusTest, ReportsUncoveredThenParityThenCoveredByObjectsThenNames) {
  NoteNativeCoverage(tracker, State::Covered, 0, "a", "r", 9, "");
  NoteNativeCoverage(tracker, State::Parity, 0, "a", "r", 1, "");
  NoteNativeCoverage(tracker, State::Uncovered, 0, "b", "r", 2, "");
  NoteNativeCoverage(tracker, State::Uncovered, 0, "a", "r", 5, "");
  NoteNativeCoverage(tracker, State::Uncovered, 0, "a", "s", 2, "");
  NoteNativeCoverage(tracker, State::Uncovered, 0x10, "a", "s", 2, "");
  EndNativeCoverageFrame(tracker, 0.0);
  std::vector<std::string> order;
  for (const std::string& line : Entries()) order.push_back(line.substr(0, line.find(" frames=")));
  // State outranks size, so the covered entry comes last despite its 9 objects. Among the
  // uncovered ones 5 objects come first; the three with 2 go by class before reason, which puts b
  // with r after a with s, and 0x00000000 before 0x00000010.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "Native coverage: uncovered class=a vtable=0x00000000 reason=r",
                       "Native coverage: uncovered class=a vtable=0x00000000 reason=s",
                       "Native coverage: uncovered class=a vtable=0x00000010 reason=s",
                       "Native coverage: uncovered class=b vtable=0x00000000 reason=r",
                       "Native coverage: parity class=a vtable=0x00000000 reason=r",
                       "Native coverage: covered class=a vtable=0x00000000 reason=r",
                   }));
}

TEST_F(CoverageCensusTest, WindowsComeEveryIntervalAndRepeatTheWholeCensus) {
  std::vector<double> reports;
  std::vector<std::string> last;
  // Frames 0.016 s apart span 64 s, enough for windows at about 130 and 160 but not for a third.
  for (int k = 0; k <= 4000; ++k) {
    const double now = 100.0 + k * 0.016;
    NoteNativeCoverage(tracker, State::Covered, 0, "frame", "clear", 1, "");
    EndNativeCoverageFrame(tracker, now);
    std::vector<std::string> lines = TakeNativeCoverageWindow(tracker, now, 30.0);
    if (lines.empty()) continue;
    reports.push_back(now);
    last = std::move(lines);
  }
  ASSERT_EQ(reports.size(), 2u);
  // The tolerance absorbs rounding in the computed times. A window may come late by less than one
  // frame.
  EXPECT_GE(reports[0], 130.0 - 1e-9);
  EXPECT_LT(reports[0], 130.016 - 1e-9);
  EXPECT_GE(reports[1] - reports[0], 30.0 - 1e-9);
  EXPECT_LT(reports[1] - reports[0], 30.016 - 1e-9);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].find("Native coverage summary: kind=window seconds=60.0 "), 0u) << last[0];
  // first_seen is still 0.0s in the second window, so taking a window does not clear the census.
  EXPECT_NE(last[1].find("first_seen=0.0s last_seen=60.0s"), std::string::npos) << last[1];
}

TEST_F(CoverageCensusTest, RetainedItemsCountEveryFrameUntilRemoved) {
  NoteNativeCoverageItems(tracker, "registry",
                          {{State::Parity, kUnlisted, "", "empty_slot4", "slot=0x8252B718", 4},
                           {State::Uncovered, kObjectBase, "", "registry unknown class", "", 2}});
  EndNativeCoverageFrame(tracker, 1.0);
  EndNativeCoverageFrame(tracker, 2.0);
  // An empty list for the same source removes its items. The third frame adds nothing, so 2
  // objects over two frames give 4, but the entries stay in the report.
  NoteNativeCoverageItems(tracker, "registry", {});
  EndNativeCoverageFrame(tracker, 3.0);
  const std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "Native coverage: uncovered class=clObject_Base@Tvk vtable=0x82019A2C "
                        "reason=registry_unknown_class frames=2 objects=4 peak=2 first_seen=0.0s last_seen=1.0s "
                        "detail=-");
  EXPECT_EQ(entries[1], "Native coverage: parity class=unknown vtable=0x82345670 reason=empty_slot4 frames=2 "
                        "objects=8 peak=4 first_seen=0.0s last_seen=1.0s detail=slot=0x8252B718");
}

// The report the application installs for the final census.
TEST(CoverageCensusFinalReport, HasNoLinesBeforeTheFirstFrameEnd) {
  NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
  ResetNativeCoverage(tracker);
  NoteNativeCoverage(tracker, State::Covered, 0, "frame", "clear", 1, "");
  // The note above belongs to a frame that has not ended, so there is nothing to report yet.
  EXPECT_TRUE(NativeCoverageFinalReport("final").empty());
  EndNativeCoverageFrame(tracker, 1.0);
  const std::vector<std::string> lines = NativeCoverageFinalReport("final");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("Native coverage summary: kind=final seconds=0.0 frames=1 items=1 "), 0u) << lines[0];
  EXPECT_EQ(lines[1].find("Native coverage: covered class=frame vtable=0x00000000 reason=clear frames=1 "), 0u);
  ResetNativeCoverage(tracker);
}

}  // namespace
}  // namespace qel::native
