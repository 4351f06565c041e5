#include "menu/menu_input_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

constexpr std::int64_t kClosedAt = 10'000;

struct PadRead {
  int pad;
  bool neutral;
  std::int64_t at_ms;
  bool admitted;
  MenuGateState state_after;
};

TEST(MenuInputGate, AHeldPadStaysBlockedUntilReleasedOrTheDeadline) {
  using S = MenuGateState;
  struct Case {
    const char* name;
    std::vector<PadRead> reads;
  };
  const Case cases[] = {
      {"button held through the close",
       {{0, false, kClosedAt + 10, false, S::kReleasing},
        {0, false, kClosedAt + 1000, false, S::kReleasing},
        {0, true, kClosedAt + 1100, true, S::kReleasing},
        {0, false, kClosedAt + 1200, true, S::kReleasing},
        {1, true, kClosedAt + 1300, true, S::kOpen}}},
      {"one pad released, the other blocked",
       {{1, true, kClosedAt + 5, true, S::kReleasing}, {0, false, kClosedAt + 6, false, S::kReleasing}}},
      {"held past 1.5 s",
       {{0, false, kClosedAt + 1499, false, S::kReleasing}, {0, false, kClosedAt + 1500, true, S::kOpen}}},
      {"an unknown pad never counts as released",
       {{2, true, kClosedAt + 1, false, S::kReleasing}, {-1, true, kClosedAt + 2, false, S::kReleasing}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuInputGate gate;
    gate.Hold();
    EXPECT_FALSE(gate.AdmitPad(0, true, kClosedAt));
    gate.StartRelease(kClosedAt);
    ASSERT_EQ(gate.State(), S::kReleasing);
    for (const PadRead& read : c.reads) {
      SCOPED_TRACE(read.at_ms);
      EXPECT_EQ(gate.AdmitPad(read.pad, read.neutral, read.at_ms), read.admitted);
      EXPECT_EQ(gate.State(), read.state_after);
    }
  }
}

TEST(MenuInputGate, ReleaseActsOnlyOnAHeldGate) {
  MenuInputGate gate;
  gate.StartRelease(kClosedAt);
  EXPECT_EQ(gate.State(), MenuGateState::kOpen);
  EXPECT_TRUE(gate.AdmitPad(0, false, kClosedAt));

  gate.Hold();
  gate.StartRelease(kClosedAt);
  // A second release keeps the first deadline and the pads' flags.
  EXPECT_TRUE(gate.AdmitPad(0, true, kClosedAt + 1));
  gate.StartRelease(kClosedAt + 1400);
  EXPECT_FALSE(gate.AdmitPad(1, false, kClosedAt + 1499));
  EXPECT_TRUE(gate.AdmitPad(0, false, kClosedAt + 1499));
  EXPECT_TRUE(gate.AdmitPad(1, false, kClosedAt + 1500));
}

TEST(MenuInputGate, TheChordRunsOnlyWhenOpenAndOnItsPress) {
  MenuInputGate gate;
  int runs = 0;
  gate.SetMenuChordAction([&runs] { ++runs; });
  gate.NoteChord(true);
  gate.NoteChord(true);
  EXPECT_EQ(runs, 1);
  gate.NoteChord(false);
  gate.Hold();
  gate.NoteChord(true);
  EXPECT_EQ(runs, 1);
  gate.SetMenuChordAction({});
  gate.StartRelease(kClosedAt);
  gate.AdmitPad(0, false, kClosedAt + MenuInputGate::kReleaseMilliseconds);
  gate.NoteChord(false);
  gate.NoteChord(true);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace qel
