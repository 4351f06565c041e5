/*
 * Drives WriteCompletionWordLocked against real guest memory and checks the tracked object
 * registry. The completion tests put a scripted queue in the map under its guest address; the call
 * polls that queue, follows a pointer stored in the guest queue object, and writes a sequence word
 * with a value word right after it. The scripted sequence and value must be set before the call,
 * since an empty sequence means nothing is written. The registry tests cover concurrent first use
 * and the matching of a model with its publication.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "bridge/guest_memory_fixture.h"
#include "native_graphics/bridge/guest_completion_words.h"
#include "native_graphics/bridge/native_tracked_object_registry.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kQueueObject = kWritable;
constexpr std::uint32_t kWords = kWritable + 0x3000;

class ScriptedQueue final : public GuestCompletionSource {
 public:
  // Counts the call even when it returns nothing, so a test can tell "polled, nothing finished"
  // from "not polled".
  std::optional<std::uint32_t> Poll(bool) override {
    ++polls;
    return sequence;
  }
  std::optional<std::uint32_t> LastCompletedValue() const override { return value; }

  std::optional<std::uint32_t> sequence;
  std::optional<std::uint32_t> value;
  int polls = 0;
};

class CompletionWordsTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    // The queue object holds a guest pointer to the word pair, not the words themselves; the two
    // distinct patterns make an unwanted store visible.
    SetWord(kQueueObject + kGuestCompletionWordField, kWords);
    SetWord(kWords, 0x11111111);
    SetWord(kWords + 4, 0x22222222);
    words_.queues[kQueueObject] = queue_;
  }

  std::shared_ptr<ScriptedQueue> queue_ = std::make_shared<ScriptedQueue>();
  GuestCompletionWords words_;
};

TEST_F(CompletionWordsTest, NothingCompletedWritesNothing) {
  WriteCompletionWordLocked(reader, words_, kQueueObject, true);
  EXPECT_EQ(Word(kWords), 0x11111111u);
  EXPECT_EQ(queue_->polls, 1);
}

TEST_F(CompletionWordsTest, ValueThenSequenceOncePerCompletion) {
  queue_->sequence = 7;
  queue_->value = 0xABCD;
  WriteCompletionWordLocked(reader, words_, kQueueObject, false);
  EXPECT_EQ(Word(kWords), 7u);
  EXPECT_EQ(Word(kWords + 4), 0xABCDu);
  // Sequence 7 is already published, so this zero survives; a repeated store would bring the 7
  // back.
  SetWord(kWords, 0);  // a second call for the same completion must not write again
  WriteCompletionWordLocked(reader, words_, kQueueObject, false);
  EXPECT_EQ(Word(kWords), 0u);
}

TEST_F(CompletionWordsTest, RefusalsWriteNothing) {
  EXPECT_EQ(ErrorOf([&] { WriteCompletionWordLocked(reader, words_, kQueueObject + 8, false); }),
            "native completion has no submitted queue");
  queue_->sequence = 3;
  queue_->value = 4;
  // The word pair needs eight bytes, and 0xFFFFFFFC + 8 passes the end of the 32-bit address
  // space.
  SetWord(kQueueObject + kGuestCompletionWordField, 0xFFFFFFFC);
  EXPECT_EQ(ErrorOf([&] { WriteCompletionWordLocked(reader, words_, kQueueObject, false); }),
            "guest shader reference overflow");
  words_.queues[0xFFFFD5F0] = queue_;
  EXPECT_EQ(ErrorOf([&] { WriteCompletionWordLocked(reader, words_, 0xFFFFD5F0, false); }),
            "guest shader reference overflow");
  // The value word is writable but the sequence word is not: neither is stored.
  SetWord(kQueueObject + kGuestCompletionWordField, kReadOnlyPage - 4);
  // The pair straddles a page end: the sequence would go to the last writable word and the value
  // to kReadOnlyPage. Both destinations have to be checked before the first store, or a lone
  // sequence would remain.
  EXPECT_NE(ErrorOf([&] { WriteCompletionWordLocked(reader, words_, kQueueObject, false); }), "");
  EXPECT_EQ(Word(kReadOnlyPage - 4), 0u);
  EXPECT_EQ(Word(kWords), 0x11111111u);
}

TEST(TrackedObjectRegistryTest, OneZeroedRegistryForConcurrentFirstUse) {
  NativeTrackedObjectRegistry* seen[2] = {};
  // Each thread fills its own element and both are joined before the reads, so the array needs no
  // lock.
  std::thread first([&] { seen[0] = BridgeFrameTraceState(); });
  std::thread second([&] { seen[1] = BridgeFrameTraceState(); });
  first.join();
  second.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0]->tracked_count.load(), 0u);
  for (const auto& bucket : seen[0]->buckets) ASSERT_EQ(bucket.load(), 0);
  EXPECT_EQ(seen[0]->entries.max_load_factor(), 1.0f);
  EXPECT_LT(NativeTrackedObjectRegistry::BucketOf(0xFFFFFFFF), kTrackedObjectBuckets);
}

// A handoff is confirmed only for the publication the map holds for the
// model; an absent model or another publication is not.
TEST(TrackedObjectRegistryTest, AModelHandoffIsConfirmedForItsOwnPublicationOnly) {
  auto registry = std::make_unique<NativeTrackedObjectRegistry>();
  registry->address_data[0x82010000] = 7;
  // Publication 0 on a known model shows that zero is no wildcard, and the unknown model shows
  // that a matching number alone is not enough.
  const struct {
    std::uint32_t model;
    std::uint64_t publication;
    bool confirmed;
  } cases[] = {{0x82010000, 7, true}, {0x82010000, 8, false}, {0x82010000, 0, false}, {0x82010040, 7, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsNativeModelHandoffConfirmed(*registry, c.model, c.publication), c.confirmed)
        << std::hex << c.model << " " << c.publication;
  }
}

}  // namespace
}  // namespace qel::native::test
