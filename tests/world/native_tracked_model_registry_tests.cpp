/*
 * Checks the registry that remembers model layouts by the guest addresses they depend on and
 * forgets them when one of those addresses is freed. A capture begins, registers its layout under
 * the start it was given, and ends; a free of one of its addresses in between makes the
 * registration fail. Counters per address bucket let a free return early when nothing can depend
 * on the address, so they must match the links and rejections exactly. Poses, rejections and
 * render marks hang on the registered layouts, and the last test runs captures against frees on
 * two threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "native_graphics/world/native_model_publications.h"
#include "native_graphics/world/native_tracked_model_registry.h"

namespace qel::native::test {
namespace {

// The capture counter is read without the lock while captures change it
// under the lock on other threads.
static_assert(std::is_same_v<decltype(NativeTrackedModelRegistry::activeCaptures), std::atomic<std::int32_t>>);

// The bases lie 0x100000 apart, so the offsets the tests add, at most 16 * 4096 = 0x10000, never
// run from one range into the next.
constexpr std::uint32_t kInstance = 0x82100000;
constexpr std::uint32_t kResource = 0x82200000;
constexpr std::uint32_t kOwner = 0x82300000;
constexpr std::uint32_t kPoseVector = 0x82400000;

// Two batches, the second with one draw, give the comparison test something to change at each
// level. Any address may be passed as 0 to make an incomplete capture.
NativeModelLayout Capture(std::uint32_t instance, std::uint32_t resource, std::uint32_t owner,
                          std::uint32_t bones = 0) {
  NativeModelLayout layout;
  layout.instance = instance;
  layout.classWord = 0x11;
  layout.resource = resource;
  layout.owner = owner;
  layout.boneCount = bones;
  layout.batches.resize(2);
  layout.batches[1].draws.resize(1);
  return layout;
}

// An address other than `address` in the same bucket.
std::uint32_t BucketNeighbour(std::uint32_t address) {
  // Steps by 4 until the hash collides, which yields an address that shares a counter with the
  // given one but has no link of its own.
  for (std::uint32_t candidate = address + 4;; candidate += 4) {
    if (NativeTrackedBucket(candidate) == NativeTrackedBucket(address)) return candidate;
  }
}

class TrackedModelRegistryTest : public ::testing::Test {
 protected:
  // Must be declared before the reference below, which is bound to the object it owns.
  std::unique_ptr<NativeTrackedModelRegistry> owned = std::make_unique<NativeTrackedModelRegistry>();
  NativeTrackedModelRegistry& registry = *owned;

  std::int32_t Bucket(std::uint32_t address) const {
    return registry.bucketCounts[NativeTrackedBucket(address)].load();
  }
  // An address can be linked to several instances, so this counts the entries for one pair. A
  // result of 1 also rules out duplicates.
  std::size_t Links(std::uint32_t address, std::uint32_t instance) const {
    auto [first, last] = registry.links.equal_range(address);
    return static_cast<std::size_t>(
        std::count_if(first, last, [&](const auto& link) { return link.second == instance; }));
  }
  // Every counter equals the links and rejects in its bucket.
  void ExpectCountersAgree() const {
    // Recounts every bucket from the maps. A counter that is too low would let a free slip past a
    // layout that depends on it. The maps are read without the lock, so no other thread may be
    // using the registry.
    std::vector<std::int32_t> expected(kNativeTrackedBucketCount);
    for (const auto& [address, instance] : registry.links) ++expected[NativeTrackedBucket(address)];
    for (const auto& [instance, words] : registry.rejects) ++expected[NativeTrackedBucket(instance)];
    for (std::size_t k = 0; k < kNativeTrackedBucketCount; ++k) {
      ASSERT_EQ(registry.bucketCounts[k].load(), expected[k]) << k;
    }
    EXPECT_EQ(registry.layoutCount.load(), registry.layouts.size());
  }
};

TEST_F(TrackedModelRegistryTest, BucketsAreTheTopFourteenBitsOfTheGoldenProduct) {
  EXPECT_EQ(NativeTrackedBucket(0), 0u);
  // Shifting a 32-bit product right by 18 leaves 14 bits, values 0 to 16383. Address 1 gives
  // 0x278D.
  EXPECT_EQ(NativeTrackedBucket(1), 0x9E3779B1u >> 18);
  // The product wraps at 32 bits before the shift: it is 0x61C8864F, which gives bucket 0x1872.
  EXPECT_EQ(NativeTrackedBucket(0xFFFFFFFF), static_cast<std::uint32_t>(0xFFFFFFFFu * 0x9E3779B1u) >> 18);
  EXPECT_LT(NativeTrackedBucket(0x82000000), kNativeTrackedBucketCount);
}

TEST_F(TrackedModelRegistryTest, IncompleteCapturesThrowBeforeLocking) {
  // Each case leaves out one of the three required addresses: instance, resource, owner.
  const NativeModelLayout cases[] = {Capture(0, kResource, kOwner), Capture(kInstance, 0, kOwner),
                                     Capture(kInstance, kResource, 0)};
  for (const NativeModelLayout& capture : cases) {
    try {
      RegisterNativeModelLayout(registry, capture, 0, std::nullopt);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "incomplete native model layout");
    }
  }
  EXPECT_TRUE(registry.layouts.empty());
  // A throw must leave no count behind, or the bucket would never be empty again.
  ExpectCountersAgree();
}

TEST_F(TrackedModelRegistryTest, ASecondRegistrationKeepsOneLayoutWithItsLinksAndOwnerOnce) {
  const auto first = RegisterNativeModelLayout(registry, Capture(kInstance, kResource, kOwner), kPoseVector, 0);
  NativeModelLayout second_capture = Capture(kInstance, kResource, kOwner, 3);
  const auto second = RegisterNativeModelLayout(registry, second_capture, kPoseVector, 0);
  // Serials start at 1 and rise with each registration, which leaves 0 free to mean refused.
  EXPECT_EQ(first.first, 1u);
  EXPECT_EQ(second.first, 2u);
  ASSERT_EQ(registry.layouts.size(), 1u);
  EXPECT_EQ(registry.layouts.at(kInstance).layout, second.second);
  EXPECT_EQ(*second.second, second_capture);
  // The first layout can still be read after it was replaced, because the returned pointer keeps
  // it alive.
  EXPECT_FALSE(*first.second == *second.second);
  for (const std::uint32_t address : {kInstance, kResource, kPoseVector}) EXPECT_EQ(Links(address, kInstance), 1u);
  // Instance, resource and pose vector are linked, each once even after the second registration.
  // The owner is not a link; it is kept in the owners map.
  EXPECT_EQ(registry.links.size(), 3u);
  EXPECT_EQ(registry.owners.at(kOwner), std::vector<std::uint32_t>{kInstance});
  EXPECT_EQ(registry.statistics.registrations, 2u);
  EXPECT_TRUE(IsNativeModelLayoutCurrent(registry, kInstance, 0x11, kResource, kOwner));
  // A layout is current only if the class word, the resource and the owner all match, so one wrong
  // word is enough for false.
  EXPECT_FALSE(IsNativeModelLayoutCurrent(registry, kInstance, 0x12, kResource, kOwner));
  EXPECT_FALSE(IsNativeModelLayoutCurrent(registry, kInstance, 0x11, kResource + 4, kOwner));
  ExpectCountersAgree();
}

TEST_F(TrackedModelRegistryTest, FreesForgetWhatDependsOnTheAddressAndNothingElse) {
  struct Case {
    const char* name;
    std::uint32_t freed;
    // Whether the free has to take the lock, which the function reports as its return value. A
    // colliding address takes it and finds nothing; an empty bucket returns at once.
    bool locks;
    bool forgets;
  };
  const Case cases[] = {
      {"the instance", kInstance, true, true},
      {"the resource", kResource, true, true},
      {"the extra address", kPoseVector, true, true},
      {"a colliding unrelated address", BucketNeighbour(kResource), true, false},
      {"an address in an empty bucket", kResource + 0x40, false, false},
  };
  for (const Case& c : cases) {
    ResetNativeTrackedModels(registry);
    RegisterNativeModelLayout(registry, Capture(kInstance, kResource, kOwner), kPoseVector, std::nullopt);
    // The last case relies on kResource + 0x40 falling into a bucket that none of the three linked
    // addresses uses. If the hash or the bases change, these checks say so first.
    ASSERT_NE(NativeTrackedBucket(kResource + 0x40), NativeTrackedBucket(kInstance));
    ASSERT_NE(NativeTrackedBucket(kResource + 0x40), NativeTrackedBucket(kResource));
    ASSERT_NE(NativeTrackedBucket(kResource + 0x40), NativeTrackedBucket(kPoseVector));
    // The counter is compared by difference, so it does not matter what earlier cases added.
    const std::uint64_t forgets = registry.statistics.forgets;
    EXPECT_EQ(ForgetNativeTrackedAddress(registry, c.freed), c.locks) << c.name;
    EXPECT_EQ(registry.layouts.contains(kInstance), !c.forgets) << c.name;
    EXPECT_EQ(registry.statistics.forgets - forgets, c.forgets ? 1u : 0u) << c.name;
    if (c.forgets) {
      EXPECT_TRUE(registry.links.empty()) << c.name;
      EXPECT_TRUE(registry.ownerSet.empty()) << c.name;
    } else {
      // A collision must leave all three links standing: instance, resource and pose vector.
      EXPECT_EQ(registry.links.size(), 3u) << c.name;
    }
    ExpectCountersAgree();
  }
}

TEST_F(TrackedModelRegistryTest, AFreeDuringTheCaptureRefusesItAndOneBeforeDoesNot) {
  struct Case {
    const char* name;
    bool free_before;
    std::uint32_t freed;
    // Only a free of an address the capture uses, made after its start, refuses it.
    bool refused;
  };
  const Case cases[] = {
      {"resource freed before the capture", true, kResource, false},
      {"resource freed during the capture", false, kResource, true},
      {"instance freed during the capture", false, kInstance, true},
      {"pose vector freed during the capture", false, kPoseVector, true},
      {"another address freed during the capture", false, kResource + 0x40, false},
  };
  for (const Case& c : cases) {
    ResetNativeTrackedModels(registry);
    // No capture is running yet, so this free must not count against the one that begins next.
    if (c.free_before) ForgetNativeTrackedAddress(registry, c.freed);
    const std::uint64_t start = BeginNativeModelCapture(registry);
    EXPECT_EQ(registry.activeCaptures.load(), 1) << c.name;
    if (!c.free_before) {
      // While a capture runs, even a free in an empty bucket takes the lock, because the capture
      // may turn out to depend on that address. The registry is empty here, so the bucket counter
      // alone would have let it return early.
      EXPECT_TRUE(ForgetNativeTrackedAddress(registry, c.freed)) << c.name;
    }
    const std::uint64_t refused = registry.statistics.refused;
    const auto [serial, layout] =
        RegisterNativeModelLayout(registry, Capture(kInstance, kResource, kOwner), kPoseVector, start);
    // A refused capture has to be ended as well; otherwise it stays active and the journal cannot
    // be emptied.
    EndNativeModelCapture(registry, start);
    EXPECT_EQ(layout == nullptr, c.refused) << c.name;
    // A refusal shows in both halves of the result: serial 0 and a null layout.
    EXPECT_EQ(serial == 0, c.refused) << c.name;
    EXPECT_EQ(registry.statistics.refused - refused, c.refused ? 1u : 0u) << c.name;
    EXPECT_EQ(registry.activeCaptures.load(), 0) << c.name;
    // With the last capture gone no one needs the recorded frees, so the journal must be empty
    // again.
    EXPECT_TRUE(registry.freeJournal.empty()) << c.name;
    EXPECT_TRUE(registry.captureStarts.empty()) << c.name;
    ExpectCountersAgree();
  }
}

TEST_F(TrackedModelRegistryTest, TheJournalKeepsFreesAnOlderCaptureStillNeeds) {
  // Order of events: older begins, the resource is freed, newer begins, the instance is freed.
  const std::uint64_t older = BeginNativeModelCapture(registry);
  ForgetNativeTrackedAddress(registry, kResource);
  const std::uint64_t newer = BeginNativeModelCapture(registry);
  ForgetNativeTrackedAddress(registry, kInstance);
  EXPECT_EQ(registry.freeJournal.size(), 2u);
  EndNativeModelCapture(registry, newer);
  // Both frees came after the older capture began, so ending the newer one may not drop either.
  EXPECT_EQ(registry.freeJournal.size(), 2u);
  // Refused because the resource and the instance were both freed after this capture's start.
  EXPECT_EQ(RegisterNativeModelLayout(registry, Capture(kInstance, kResource, kOwner), 0, older).second, nullptr);
  EndNativeModelCapture(registry, older);
  EXPECT_TRUE(registry.freeJournal.empty());
  // A start no capture holds changes nothing.
  EndNativeModelCapture(registry, 77);
  EXPECT_EQ(registry.activeCaptures.load(), 0);
}

TEST_F(TrackedModelRegistryTest, The4097thRejectedInstanceClearsEveryRejectionFirst) {
  // Instances 16 bytes apart, 4095 of them, one short of the limit.
  for (std::uint32_t i = 0; i < 4095; ++i) RejectNativeModelCapture(registry, kInstance + 16 * i, kResource, kOwner);
  EXPECT_TRUE(IsNativeModelCaptureRejected(registry, kInstance, kResource, kOwner));
  // A rejection holds only for the same instance, resource and owner together; with another
  // resource or owner the capture may be tried again.
  EXPECT_FALSE(IsNativeModelCaptureRejected(registry, kInstance, kResource + 4, kOwner));
  EXPECT_FALSE(IsNativeModelCaptureRejected(registry, kInstance, kResource, kOwner + 4));
  // Again: replaced, not counted twice.
  RejectNativeModelCapture(registry, kInstance, kResource, kOwner + 4);
  EXPECT_EQ(registry.rejects.size(), 4095u);
  RejectNativeModelCapture(registry, kInstance + 16 * 4095, kResource, kOwner);
  // The 4096th still fits beside the others; clearing starts with the next new instance.
  EXPECT_EQ(registry.rejects.size(), 4096u);
  ExpectCountersAgree();
  RejectNativeModelCapture(registry, kInstance + 16 * 4096, kResource, kOwner);
  // All 4096 are dropped and then the new one is stored, which leaves exactly one.
  EXPECT_EQ(registry.rejects.size(), 1u);
  EXPECT_FALSE(IsNativeModelCaptureRejected(registry, kInstance, kResource, kOwner + 4));
  ExpectCountersAgree();
  // A registration and a free of the instance each drop its rejection.
  RejectNativeModelCapture(registry, kInstance, kResource, kOwner);
  RegisterNativeModelLayout(registry, Capture(kInstance, kResource, kOwner), 0, std::nullopt);
  EXPECT_FALSE(IsNativeModelCaptureRejected(registry, kInstance, kResource, kOwner));
  // This is the one rejection that survived the clearing, so freeing its instance empties the map.
  EXPECT_TRUE(ForgetNativeTrackedAddress(registry, kInstance + 16 * 4096));
  EXPECT_TRUE(registry.rejects.empty());
  ExpectCountersAgree();
}

TEST_F(TrackedModelRegistryTest, AnOwnersLastInstanceLeavesTheOwnerSet) {
  RegisterNativeModelLayout(registry, Capture(kInstance, kResource, kOwner), 0, std::nullopt);
  RegisterNativeModelLayout(registry, Capture(kInstance + 16, kResource, kOwner), 0, std::nullopt);
  // A second owner with its own resource, which must be untouched by everything that happens to
  // the first.
  RegisterNativeModelLayout(registry, Capture(kInstance + 32, kResource + 16, kOwner + 16), 0, std::nullopt);
  EXPECT_EQ(registry.ownerSet, (std::set<std::uint32_t>{kOwner, kOwner + 16}));
  {
    // ForgetNativeTrackedObject is called with the registry's mutex already held, unlike
    // ForgetNativeTrackedAddress, which is called without it.
    const std::lock_guard lock(registry.mutex);
    EXPECT_TRUE(ForgetNativeTrackedObject(registry, kInstance, false));
    // The second call finds nothing left to forget and says so.
    EXPECT_FALSE(ForgetNativeTrackedObject(registry, kInstance, false));
  }
  // The owner stays because its other instance, kInstance + 16, is still registered.
  EXPECT_TRUE(registry.ownerSet.contains(kOwner));
  // The shared resource forgets the other instance of the owner.
  ForgetNativeTrackedAddress(registry, kResource);
  EXPECT_EQ(registry.ownerSet, std::set<std::uint32_t>{kOwner + 16});
  EXPECT_FALSE(registry.owners.contains(kOwner));
  // Only the free of the resource is counted; the direct calls, made with false, add nothing.
  EXPECT_EQ(registry.statistics.forgets, 1u);
  ExpectCountersAgree();
}

TEST_F(TrackedModelRegistryTest, PosesArePendingOnlyForTheCurrentSerial) {
  const auto [serial, layout] = RegisterNativeModelLayout(registry, Capture(kInstance, kResource, kOwner), 0, {});
  // A serial that is not the instance's current one, or an instance that is not registered, is
  // ignored, so a late mark cannot attach to another layout.
  MarkNativeModelPosePending(registry, kInstance, serial + 1);
  MarkNativeModelPosePending(registry, kInstance + 4, serial);
  EXPECT_TRUE(registry.posePending.empty());
  MarkNativeModelPosePending(registry, kInstance, serial);
  MarkNativeModelPosePending(registry, kInstance, serial);
  // Marking twice leaves a single entry.
  EXPECT_EQ(registry.posePending.size(), 1u);
  ForgetNativeTrackedAddress(registry, kResource);
  // Forgetting the instance also takes its pending mark away.
  EXPECT_TRUE(registry.posePending.empty());
}

// The model pass's mark and the handoff confirmation it is read back by:
// only the marked publication of the model, never a stale one.
TEST_F(TrackedModelRegistryTest, AHandoffIsConfirmedOnlyForTheMarkedPublication) {
  const std::uint64_t first = RegisterNativeModelLayout(registry, Capture(kInstance, kResource, kOwner), 0, {}).first;
  EXPECT_FALSE(IsNativeModelHandoffConfirmed(registry, kInstance, first));
  // The serial does not exist yet, so the mark must not take effect now or be remembered for
  // later.
  MarkNativeModelRenderDependent(registry, kInstance, first + 1);
  EXPECT_FALSE(IsNativeModelHandoffConfirmed(registry, kInstance, first + 1));
  MarkNativeModelRenderDependent(registry, kInstance, first);
  struct Case {
    std::uint32_t model;
    std::uint64_t publication;
    bool confirmed;
  };
  for (const Case& c : {Case{kInstance, first, true}, Case{kInstance, first + 1, false}, Case{kInstance, 0, false},
                        Case{kInstance + 4, first, false}}) {
    EXPECT_EQ(IsNativeModelHandoffConfirmed(registry, c.model, c.publication), c.confirmed)
        << std::hex << c.model << " " << c.publication;
  }
  // Republished: the new publication is not confirmed until marked again.
  const std::uint64_t second = RegisterNativeModelLayout(registry, Capture(kInstance, kResource, kOwner), 0, {}).first;
  EXPECT_FALSE(IsNativeModelHandoffConfirmed(registry, kInstance, second));
  // A late mark for the replaced publication must confirm neither the old one nor the new one.
  MarkNativeModelRenderDependent(registry, kInstance, first);
  EXPECT_FALSE(IsNativeModelHandoffConfirmed(registry, kInstance, first));
  MarkNativeModelRenderDependent(registry, kInstance, second);
  EXPECT_TRUE(IsNativeModelHandoffConfirmed(registry, kInstance, second));
  ForgetNativeTrackedAddress(registry, kResource);
  // The mark goes with the layout when its resource is freed.
  EXPECT_FALSE(IsNativeModelHandoffConfirmed(registry, kInstance, second));
}

TEST_F(TrackedModelRegistryTest, LayoutsCompareEveryWordOfEveryBatchAndDraw) {
  const NativeModelLayout base = Capture(kInstance, kResource, kOwner, 2);
  EXPECT_EQ(base, base);
  // Each function changes one thing, from the layout's own words down to the slots of a single
  // draw, so a member left out of the comparison is named by its own failing entry.
  const std::function<void(NativeModelLayout&)> changes[] = {
      [](NativeModelLayout& l) { l.classWord = 7; },
      [](NativeModelLayout& l) { l.boneCount = 9; },
      [](NativeModelLayout& l) { l.skinned = 1; },
      [](NativeModelLayout& l) { l.instanced = 1; },
      [](NativeModelLayout& l) { l.batches.pop_back(); },
      [](NativeModelLayout& l) { l.batches[0].word0 = 1; },
      [](NativeModelLayout& l) { l.batches[0].boneBound = 1; },
      [](NativeModelLayout& l) { l.batches[0].flags = 1; },
      [](NativeModelLayout& l) { l.batches[1].draws.clear(); },
      [](NativeModelLayout& l) { l.batches[1].draws[0].sortWord = 5; },
      [](NativeModelLayout& l) { l.batches[1].draws[0].index_generation = 5; },
      [](NativeModelLayout& l) { l.batches[1].draws[0].slots = {1}; },
  };
  for (const auto& change : changes) {
    // Starts from a fresh copy each time, so an earlier change cannot hide one that the comparison
    // misses.
    NativeModelLayout changed = base;
    change(changed);
    EXPECT_FALSE(changed == base);
  }
}

TEST_F(TrackedModelRegistryTest, PosePublicationsReadPendingPosesAndKeepReadersRecords) {
  std::vector<std::uint32_t> reads;
  NativePoseList three(3);
  three[1][5] = 2.0f;
  bool fail = false;
  std::uint32_t free_during_read = 0;
  // The reader notes which vectors it was asked for. The variables it captures by reference let
  // later steps make it throw, or free an address in the middle of a read.
  const NativeTrackedPoseReader read = [&](std::uint32_t vector) {
    reads.push_back(vector);
    if (free_during_read != 0) ForgetNativeTrackedAddress(registry, free_during_read);
    if (fail) throw std::runtime_error("unreadable guest shader memory");
    // Besides the matrices it returns the address of their storage, so a free of that storage
    // during the read can be noticed.
    return NativeTrackedPoseRead{vector == kPoseVector ? three : NativePoseList(1), vector + 0x1000};
  };
  const auto [serial, layout] =
      RegisterNativeModelLayout(registry, Capture(kInstance, kResource, kOwner, 3), kPoseVector, std::nullopt);
  RegisterNativeModelLayout(registry, Capture(kInstance + 16, kResource + 16, kOwner, 1), kPoseVector + 64,
                            std::nullopt);
  // Has no bones and no pose vector, so it counts as registered but never gets a pose.
  RegisterNativeModelLayout(registry, Capture(kInstance + 32, kResource + 32, kOwner, 0), 0, std::nullopt);
  MarkNativeModelPosePending(registry, kInstance, serial);

  // The pending pose and the dirty, registered pose vectors; an unknown
  // vector reads nothing.
  const std::vector<std::uint32_t> dirty = {kPoseVector + 64, kPoseVector + 64, 0x99999990};
  NativeTrackedPoseResult first = PublishNativeTrackedModelPoses(registry, 5, dirty, read);
  EXPECT_EQ(reads, (std::vector<std::uint32_t>{kPoseVector, kPoseVector + 64}));
  ASSERT_EQ(first.publication->poses.size(), 2u);
  EXPECT_EQ(first.publication->tick, 5u);
  // Follows the serials 1 to 3 that the three registrations took.
  EXPECT_EQ(first.publication->generation, 4u);
  EXPECT_EQ(first.registered, 3u);
  EXPECT_EQ(first.failures, 0u);
  const NativeTrackedModelPosePtr held = first.publication->poses.at(kInstance);
  EXPECT_EQ(held->matrices->at(1)[5], 2.0f);
  EXPECT_EQ(held->owner, kOwner);
  // A publication must not leave a capture open, or frees would keep being recorded in the
  // journal.
  EXPECT_EQ(registry.activeCaptures.load(), 0);

  // Nothing dirty: the records stay the same objects.
  reads.clear();
  NativeTrackedPoseResult second = PublishNativeTrackedModelPoses(registry, 6, {}, read);
  EXPECT_TRUE(reads.empty());
  // Compares pointers: an unchanged pose is carried over as the same record, not copied.
  EXPECT_EQ(second.publication->poses.at(kInstance), held);

  // A failing read withdraws the pose and counts; the reader keeps its own.
  fail = true;
  const std::vector<std::uint32_t> one = {kPoseVector};
  NativeTrackedPoseResult third = PublishNativeTrackedModelPoses(registry, 7, one, read);
  EXPECT_FALSE(third.publication->poses.contains(kInstance));
  // A running total: the next failure brings it to 2.
  EXPECT_EQ(third.failures, 1u);
  EXPECT_EQ(held->matrices->size(), 3u);

  // A pose storage freed while it is read counts as a failure too.
  fail = false;
  // The storage address the reader reports for kPoseVector.
  free_during_read = kPoseVector + 0x1000;
  NativeTrackedPoseResult fourth = PublishNativeTrackedModelPoses(registry, 8, one, read);
  EXPECT_FALSE(fourth.publication->poses.contains(kInstance));
  EXPECT_EQ(fourth.failures, 2u);
  free_during_read = 0;

  // A pose of another bone count forgets the instance.
  const std::vector<std::uint32_t> other = {kPoseVector + 64};
  // Throws if the instance is no longer registered, which would make the next step meaningless.
  registry.layouts.at(kInstance + 16);
  three.resize(1);
  // Registers the instance with 2 bones while the reader still returns one matrix for its vector,
  // so the counts disagree.
  RegisterNativeModelLayout(registry, Capture(kInstance + 16, kResource + 16, kOwner, 2), kPoseVector + 64,
                            std::nullopt);
  NativeTrackedPoseResult fifth = PublishNativeTrackedModelPoses(registry, 9, other, read);
  EXPECT_FALSE(registry.layouts.contains(kInstance + 16));
  EXPECT_FALSE(fifth.publication->poses.contains(kInstance + 16));
  // Three layouts less the one just forgotten.
  EXPECT_EQ(fifth.registered, 2u);
  ExpectCountersAgree();

  ResetNativeTrackedModels(registry);
  EXPECT_EQ(registry.posePublication, nullptr);
  EXPECT_EQ(registry.layoutCount.load(), 0u);
  // The two layouts that were still registered when the reset came.
  EXPECT_EQ(registry.statistics.resetLayouts, 2u);
  ExpectCountersAgree();
}

// Captures and frees on two threads: every capture whose resource was freed
// while it ran is refused, and the counters agree with the maps afterwards.
TEST_F(TrackedModelRegistryTest, TwoThreadsCapturingAndFreeing) {
  constexpr std::uint32_t kRounds = 4000;
  std::atomic<std::uint32_t> round{0};
  std::atomic<bool> done{false};
  std::thread capturer([&] {
    for (std::uint32_t i = 0; i < kRounds; ++i) {
      // The short cycles bring the same addresses back again and again: round 100 uses instance
      // 36, resource 4, owner 4 and pose vector 0. The freeing thread uses the same cycles for the
      // addresses it frees.
      const std::uint32_t instance = kInstance + 16 * (i % 64);
      const std::uint32_t resource = kResource + 16 * (i % 32);
      const std::uint64_t start = BeginNativeModelCapture(registry);
      // Stored after the capture has begun, so that the other thread aims its frees at a capture
      // that may still be running.
      round.store(i, std::memory_order_release);
      RegisterNativeModelLayout(registry, Capture(instance, resource, kOwner + 16 * (i % 8)),
                                kPoseVector + 64 * (i % 4), start);
      EndNativeModelCapture(registry, start);
      // Rounds 0, 97, 194 and so on to 3977, 42 in all, add rejections at instance + 4, an address
      // no layout uses, so their counts are exercised along with the links.
      if (i % 97 == 0) RejectNativeModelCapture(registry, instance + 4, resource, kOwner);
    }
    done.store(true, std::memory_order_release);
  });
  std::thread freer([&] {
    std::uint32_t n = 0;
    while (!done.load(std::memory_order_acquire)) {
      // Adding n moves the target on even while the round stands still. The switch below sees n
      // already raised by one, so the first pass takes case 1.
      const std::uint32_t i = round.load(std::memory_order_acquire) + n++;
      switch (n % 4) {
        case 0:
          ForgetNativeTrackedAddress(registry, kResource + 16 * (i % 32));
          break;
        case 1:
          ForgetNativeTrackedAddress(registry, kInstance + 16 * (i % 64));
          break;
        case 2:
          ForgetNativeTrackedAddress(registry, kPoseVector + 64 * (i % 4));
          break;
        default:
          // Hits the addresses of the rejected instances.
          ForgetNativeTrackedAddress(registry, kInstance + 16 * (i % 64) + 4);
          break;
      }
    }
  });
  capturer.join();
  freer.join();
  EXPECT_EQ(registry.activeCaptures.load(), 0);
  EXPECT_TRUE(registry.captureStarts.empty());
  EXPECT_TRUE(registry.freeJournal.empty());
  // Every round ends in exactly one of the two, so none may be lost or counted twice.
  EXPECT_EQ(registry.statistics.registrations + registry.statistics.refused, kRounds);
  for (const auto& [instance, entry] : registry.layouts) {
    // Each layout that survived must still have its three links, once each; a missing one would
    // make a later free pass it by.
    EXPECT_EQ(Links(instance, instance), 1u);
    EXPECT_EQ(Links(entry.layout->resource, instance), 1u);
    EXPECT_EQ(Links(entry.extra, instance), 1u);
    EXPECT_TRUE(registry.ownerSet.contains(entry.layout->owner));
  }
  std::size_t owned = 0;
  for (const auto& [owner, instances] : registry.owners) owned += instances.size();
  // Each layout belongs to one owner's list, so the lists together are as long as the layout map;
  // a stale or doubled entry would make them longer.
  EXPECT_EQ(owned, registry.layouts.size());
  ExpectCountersAgree();
}

}  // namespace
}  // namespace qel::native::test
