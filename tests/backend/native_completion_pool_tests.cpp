/*
 * Tests a pool that hands out shared objects and reuses one once the pool's own reference is the
 * last. Take receives two callbacks: one makes a new object, the other prepares a reused one, and
 * the fixture counts calls to the first to tell the paths apart. A held object must stay
 * untouched, and past kMaxMarkers the pool still serves requests but keeps no more objects.
 */
#include "native_graphics/backend/native_completion_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qel::native {
namespace {

struct Marker {
  std::uint64_t value = 0;
};

struct PoolFixture {
  NativeCompletionPool<Marker> pool;
  int made = 0;
  std::shared_ptr<Marker> Take(std::uint64_t value) {
    return pool.Take(
        [&] {
          ++made;
          return std::make_shared<Marker>(Marker{value});
        },
        [value](Marker& marker) { marker.value = value; });
  }
};

TEST(NativeCompletionPoolTest, AMarkerIsTakenAgainOnlyOnceNobodyHoldsIt) {
  PoolFixture f;
  std::shared_ptr<Marker> first = f.Take(1);
  std::shared_ptr<Marker> second = f.Take(2);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->value, 1u);
  EXPECT_EQ(f.made, 2);
  // A raw pointer adds no reference, so the reset below leaves the pool as sole owner.
  Marker* released = second.get();
  second.reset();
  std::shared_ptr<Marker> third = f.Take(3);
  EXPECT_EQ(third.get(), released);
  EXPECT_EQ(third->value, 3u);
  // The held one keeps its value.
  EXPECT_EQ(first->value, 1u);
  EXPECT_EQ(f.made, 2);
}

TEST(NativeCompletionPoolTest, HeldMarkersAreNeverHandedOutAndThePoolStaysBounded) {
  PoolFixture f;
  std::vector<std::shared_ptr<Marker>> held;
  for (std::uint64_t i = 0; i < NativeCompletionPool<Marker>::kMaxMarkers + 8; ++i) held.push_back(f.Take(i));
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i]->value, i);
    // Two owners are the vector and the pool; the last 8 markers have the vector alone.
    EXPECT_EQ(held[i].use_count(), i < NativeCompletionPool<Marker>::kMaxMarkers ? 2 : 1);
  }
  EXPECT_EQ(f.pool.size(), NativeCompletionPool<Marker>::kMaxMarkers);
  EXPECT_EQ(f.made, static_cast<int>(held.size()));
}

TEST(NativeCompletionPoolTest, AFailedMakeIsPassedOnAndNotKept) {
  NativeCompletionPool<Marker> pool;
  EXPECT_EQ(pool.Take([] { return std::shared_ptr<Marker>(); }, [](Marker&) {}), nullptr);
  EXPECT_EQ(pool.size(), 0u);
}

}  // namespace
}  // namespace qel::native
