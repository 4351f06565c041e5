/*
 * Checks how compatibility boundaries are counted by reason in the tracker of the current group. A
 * scope object makes a tracker current and restores the previous one when it ends. Marking a
 * boundary counts first and, if rejection is asked for, throws before the caller goes on; with no
 * current tracker the mark does nothing.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "native_graphics/materials/native_static_group_tracker.h"

namespace qel::native {
namespace {

// A caller as the native setters are: the boundary first, then the guest.
void GuestCallAfterBoundary(std::uint32_t reason, bool reject, int& guest_calls) {
  // May throw; the increment below is then skipped, which is how the tests see that the guest was
  // not reached.
  MarkCurrentStaticGroupBoundary(reason, reject);
  ++guest_calls;
}

TEST(NativeStaticGroupTrackerTest, ThreeRefillsAndOneAliasedUploadGiveMask0x60) {
  NativeStaticGroupTracker tracker;
  NativeStaticGroupTrackerScope scope(&tracker);
  int guest_calls = 0;
  for (int i = 0; i < 3; ++i) GuestCallAfterBoundary(kBoundaryRetirementAllocation, false, guest_calls);
  GuestCallAfterBoundary(kBoundaryAliasedConstant, false, guest_calls);
  EXPECT_EQ(tracker.counts[5], 3u);
  EXPECT_EQ(tracker.counts[6], 1u);
  // One bit per reason however often it occurs: 1 << 5 | 1 << 6 = 0x60, while the counts add up to
  // 4.
  EXPECT_EQ(tracker.boundary_mask, 0x60u);
  EXPECT_EQ(tracker.CompatibilityCalls(), 4u);
  EXPECT_EQ(guest_calls, 4);
}

TEST(NativeStaticGroupTrackerTest, RejectThrowsTheReasonNameAfterCountingAndBeforeTheGuest) {
  // Listed in the order of the reason numbers, as the loop uses the number as index.
  static constexpr const char* kNames[kNativeBoundaryReasonCount] = {
      "original group", "geometry setup",   "material activation", "instance setup",
      "indexed draw",   "retirement allocation", "aliased constant", "state callback",
      "audit oracle",   "texture binding",  "shader binding",      "unsupported configuration"};
  for (std::uint32_t reason = 0; reason < kNativeBoundaryReasonCount; ++reason) {
    SCOPED_TRACE(reason);
    NativeStaticGroupTracker tracker;
    NativeStaticGroupTrackerScope scope(&tracker);
    int guest_calls = 0;
    try {
      GuestCallAfterBoundary(reason, true, guest_calls);
      ADD_FAILURE();
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), std::string("static group compatibility boundary: ") + kNames[reason]);
    }
    EXPECT_EQ(guest_calls, 0);
    EXPECT_EQ(tracker.counts[reason], 1u);
    EXPECT_EQ(tracker.boundary_mask, 1u << reason);
  }
}

TEST(NativeStaticGroupTrackerTest, OutsideAGroupNothingIsCountedOrThrown) {
  ASSERT_EQ(CurrentNativeStaticGroupTracker(), nullptr);
  // The total is read without a tracker, so it is compared with its earlier value instead of 0.
  const std::uint64_t before = NativeStaticGroupBoundaryTotalForTest(kBoundaryRetirementAllocation);
  int guest_calls = 0;
  EXPECT_NO_THROW(GuestCallAfterBoundary(kBoundaryRetirementAllocation, true, guest_calls));
  EXPECT_EQ(guest_calls, 1);
  EXPECT_EQ(NativeStaticGroupBoundaryTotalForTest(kBoundaryRetirementAllocation), before);
}

// Reasons run from 0 to 11. The bad index throws before the mask or a count is touched, and the
// expected text is the one MSVC's std::array::at gives.
TEST(NativeStaticGroupTrackerTest, ReasonTwelveThrowsOutOfRangeBeforeCounting) {
  NativeStaticGroupTracker tracker;
  try {
    MarkNativeStaticGroupBoundary(tracker, 12, false);
    ADD_FAILURE();
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "invalid array<T, N> subscript");
  }
  EXPECT_EQ(tracker.boundary_mask, 0u);
  EXPECT_EQ(tracker.CompatibilityCalls(), 0u);
}

TEST(NativeStaticGroupTrackerTest, NestedGroupsKeepTheirOwnTrackers) {
  NativeStaticGroupTracker outer;
  NativeStaticGroupTracker inner;
  {
    NativeStaticGroupTrackerScope a(&outer);
    {
      // The end of this block must make outer current again: reason 4 stays with inner, and reason
      // 1, marked afterwards, goes to outer.
      NativeStaticGroupTrackerScope b(&inner);
      MarkCurrentStaticGroupBoundary(kBoundaryIndexedDraw, false);
    }
    EXPECT_EQ(CurrentNativeStaticGroupTracker(), &outer);
    MarkCurrentStaticGroupBoundary(kBoundaryGeometrySetup, false);
  }
  EXPECT_EQ(CurrentNativeStaticGroupTracker(), nullptr);
  EXPECT_EQ(inner.boundary_mask, 1u << 4);
  EXPECT_EQ(outer.boundary_mask, 1u << 1);
}

}  // namespace
}  // namespace qel::native
