/*
 * Checks how recorders track resource states when their lists are recorded independently but
 * committed in order. Each resource has a shared state word holding its committed state. Require
 * returns a barrier only when the recorder already knows the resource in another state, while a
 * first use is merely noted. Commit then compares each first state with the shared word, returns
 * the fix-up transitions and stores the last state.
 */
#include "native_graphics/backend/d3d12/native_d3d12_state_tracking.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qel::native {
namespace {

constexpr std::uint32_t kCommon = 0;
constexpr std::uint32_t kVertex = 0x1;
constexpr std::uint32_t kRenderTarget = 0x4;
constexpr std::uint32_t kCopyDest = 0x400;
constexpr std::uint32_t kCopySource = 0x800;

// Only the address matters: it stands for a resource in the expected transitions.
int g_resource = 0;
void* const kResource = &g_resource;

TEST(NativeStateTrackingTest, EachRecorderFixesUpFromTheStateTheEarlierOnesLeft) {
  auto committed = std::make_shared<std::uint32_t>(kCommon);
  NativeResourceStateTracker recorder0;
  NativeResourceStateTracker recorder1;
  // Recorder 1 records first but commits second. Its fix-up therefore starts from the copy state
  // that recorder 0 leaves behind, not from the common state that held while it was recording.
  EXPECT_FALSE(recorder1.Require(committed, kResource, kVertex, true));
  EXPECT_FALSE(recorder0.Require(committed, kResource, kCopyDest, true));
  EXPECT_EQ(recorder0.Commit(), (std::vector<NativeStateTransition>{{kResource, kCommon, kCopyDest}}));
  EXPECT_EQ(recorder1.Commit(), (std::vector<NativeStateTransition>{{kResource, kCopyDest, kVertex}}));
  EXPECT_EQ(*committed, kVertex);
  EXPECT_EQ(recorder0.Size(), 0u);
}

TEST(NativeStateTrackingTest, KnownResourcesGetOneBarrierPerChange) {
  auto committed = std::make_shared<std::uint32_t>(kRenderTarget);
  NativeResourceStateTracker tracker;
  bool first = false;
  EXPECT_FALSE(tracker.Require(committed, kResource, kRenderTarget, true, &first));
  EXPECT_TRUE(first);
  EXPECT_FALSE(tracker.Require(committed, kResource, kRenderTarget, true, &first));
  EXPECT_FALSE(first);
  EXPECT_EQ(tracker.Require(committed, kResource, kCopySource, true),
            (NativeStateTransition{kResource, kRenderTarget, kCopySource}));
  // Equal first and committed state: no fix-up, the last state is committed.
  EXPECT_TRUE(tracker.Commit().empty());
  EXPECT_EQ(*committed, kCopySource);
}

TEST(NativeStateTrackingTest, AChangeWithoutAListIsRefusedAndChangesNothing) {
  auto committed = std::make_shared<std::uint32_t>(kCommon);
  NativeResourceStateTracker tracker;
  // A first use needs no barrier and so passes without an open list. The change on the next call
  // would need one, and its refusal must leave the noted state as it was.
  EXPECT_FALSE(tracker.Require(committed, kResource, kCopyDest, false));
  try {
    tracker.Require(committed, kResource, kVertex, false);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the D3D12 recorder is not inside a frame");
  }
  EXPECT_EQ(tracker.LastState(committed.get()), kCopyDest);
}

TEST(NativeStateTrackingTest, ResourcesAreTrackedApartByTheirStateWord) {
  auto first = std::make_shared<std::uint32_t>(kCommon);
  auto second = std::make_shared<std::uint32_t>(kCommon);
  NativeResourceStateTracker tracker;
  // Both entries use the same resource pointer, so only the state words tell them apart. The
  // second asks for the state already committed, which leaves one fix-up.
  tracker.Require(first, kResource, kCopyDest, true);
  tracker.Require(second, kResource, kCommon, true);
  EXPECT_EQ(tracker.Size(), 2u);
  EXPECT_EQ(tracker.Commit().size(), 1u);
  EXPECT_EQ(*first, kCopyDest);
  EXPECT_EQ(*second, kCommon);
}

}  // namespace
}  // namespace qel::native
