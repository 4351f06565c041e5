/*
 * Checks the registry of tracked guest objects through three calls: track, query and forget. The
 * registry keeps a table of addresses with their records, a total and a counter per bucket, and
 * the tests assert that these stay in step. Forgetting also raises a count and, while event
 * recording is on, appends a numbered release event.
 */
#include <gtest/gtest.h>

#include <memory>

#include "native_graphics/hooks/buffers/native_tracked_model_objects.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kOwner = 0x70100000;

TEST(TrackedModelObjectsTest, AnAddressIsTrackedOnceAndForgottenWithItsRecordAndCounters) {
  auto registry = std::make_unique<NativeTrackedObjectRegistry>();
  auto record = std::make_shared<int>(7);
  TrackNativeModelObject(*registry, kOwner, record);
  TrackNativeModelObject(*registry, kOwner, record);  // again: one entry, one bucket count
  EXPECT_TRUE(IsNativeModelObjectTracked(*registry, kOwner));
  EXPECT_EQ(registry->tracked_count.load(), 1u);
  EXPECT_EQ(registry->buckets[NativeTrackedObjectRegistry::BucketOf(kOwner)].load(), 1);
  // One reference is the test's and one the registry's; the repeated call must not add a third.
  EXPECT_EQ(record.use_count(), 2);
  EXPECT_TRUE(ForgetNativeModelObject(*registry, kOwner));
  EXPECT_FALSE(IsNativeModelObjectTracked(*registry, kOwner));
  EXPECT_EQ(registry->tracked_count.load(), 0u);
  EXPECT_EQ(registry->buckets[NativeTrackedObjectRegistry::BucketOf(kOwner)].load(), 0);
  EXPECT_EQ(registry->forgotten, 1u);
  EXPECT_EQ(record.use_count(), 1) << "the registry let go of the record";
  EXPECT_TRUE(registry->release_events.empty()) << "event recording is off";
  EXPECT_FALSE(ForgetNativeModelObject(*registry, kOwner)) << "a second free of the address";
  EXPECT_EQ(registry->forgotten, 1u);
}

TEST(TrackedModelObjectsTest, WhileEventRecordingIsOnAForgottenAddressLeavesAReleaseEvent) {
  auto registry = std::make_unique<NativeTrackedObjectRegistry>();
  registry->event_recording.store(1);
  TrackNativeModelObject(*registry, kOwner, nullptr);
  TrackNativeModelObject(*registry, kOwner + 0x40, nullptr);
  // Forgotten in the reverse of the tracking order, so the events show that they follow the order
  // of release, numbered from 1.
  EXPECT_TRUE(ForgetNativeModelObject(*registry, kOwner + 0x40));
  EXPECT_TRUE(ForgetNativeModelObject(*registry, kOwner));
  ASSERT_EQ(registry->release_events.size(), 2u);
  EXPECT_EQ(registry->release_events[0], (std::pair<std::uint32_t, std::uint64_t>{kOwner + 0x40, 1}));
  EXPECT_EQ(registry->release_events[1], (std::pair<std::uint32_t, std::uint64_t>{kOwner, 2}));
  EXPECT_EQ(registry->release_sequence, 2u);
}

TEST(TrackedModelObjectsTest, AnAddressInTheBucketOfATrackedOneIsNotTracked) {
  auto registry = std::make_unique<NativeTrackedObjectRegistry>();
  TrackNativeModelObject(*registry, kOwner, nullptr);
  // Another address of the same bucket: the counter says maybe, the table no.
  std::uint32_t other = kOwner + 1;
  while (NativeTrackedObjectRegistry::BucketOf(other) != NativeTrackedObjectRegistry::BucketOf(kOwner)) ++other;
  EXPECT_FALSE(IsNativeModelObjectTracked(*registry, other));
  // A colliding address must not be forgotten in kOwner's place, so the total stays 1.
  EXPECT_FALSE(ForgetNativeModelObject(*registry, other));
  EXPECT_EQ(registry->tracked_count.load(), 1u);
}

}  // namespace
}  // namespace qel::native
