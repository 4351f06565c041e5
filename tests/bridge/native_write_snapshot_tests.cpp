/*
 * Tests the hub that decides whether a copy of guest memory may still be used after writers have
 * touched that memory. The fixture subscribes one key over a small buffer. A test then takes a
 * snapshot through Acquire, opens or closes writers, and asks Commit whether the snapshot may
 * still fill a slot. A writer transaction lasts as long as its scope, so the braces in the tests
 * decide which writers are open. The reason of a refused snapshot is 1 for a degraded hub, 2 for
 * an open writer, 3 for a key without subscription and 4 for a different range.
 */
#include <atomic>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/bridge/native_write_subscriptions.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kKey = 0x8200A000;
constexpr std::uint32_t kStart = 0x00120000;
constexpr std::uint32_t kLength = 0x40;

// The subscription covers [0x00120000, 0x00120040), which lies in page 0x120 alone, so a test can
// move it elsewhere and watch a single page count drop to zero.
class WriteSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes.assign(kLength, 0x5A);
    hub.Subscribe(kKey, {kStart, kLength, true});
  }
  NativeSubscriptionSnapshot Acquire(NativeSnapshotDiagnostics* d = nullptr, const NativeSnapshotPolicy& policy = {},
                                     NativeSnapshotBytes previous = nullptr) {
    return hub.AcquireSnapshot({kKey, kStart, bytes.data(), bytes.size(), std::move(previous)}, d, policy);
  }
  // The payload reaches slot only when the hub accepts the request, so a null slot after a refusal
  // shows that nothing was stored.
  bool Commit(const NativeSubscriptionSnapshot& snapshot) {
    auto payload = std::make_shared<int>(7);
    return hub.Commit(CommitRequestOf(kKey, snapshot), slot, payload);
  }
  std::uint64_t Writes() { return hub.registry.subscriptions.at(kKey).write_count; }

  NativeWriteSubscriptionHub hub;
  // Plain host memory standing in for the guest bytes at kStart. The hub learns of a change here
  // only through a writer transaction or by comparing the bytes with an earlier snapshot.
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<int> slot;
};

TEST_F(WriteSnapshotTest, WritersOutsideTheWindowOrEmptyAreUnrangedAndBlockEverything) {
  struct Case {
    const char* title;
    GuestPhysicalRange range;
    bool ranged;
  };
  // The window ends at 0x20000000, exclusive. 0x1FFFF000 + 0x2000 reaches 0x20001000 and loses its
  // range, while 0x1FFFF000 + 0x1000 ends exactly on the limit and keeps it.
  const Case cases[] = {
      {"length 0", {kStart, 0, true}, false},
      {"start 0x20000000", {0x20000000, 4, true}, false},
      {"0x1FFFF000 + 0x2000", {0x1FFFF000, 0x2000, true}, false},
      {"no range", {}, false},
      {"[0x1FFFF000, 0x20000000)", {0x1FFFF000, 0x1000, true}, true},
  };
  for (const Case& c : cases) {
    // The writer of the previous round closed at the end of its scope, so a valid snapshot here
    // also shows that an unranged writer blocks only while it is open.
    const NativeSubscriptionSnapshot before = Acquire();
    ASSERT_TRUE(before.valid) << c.title;
    NativeWriterTransaction writer(&hub, c.range, NativeWriterKind::kWordFill);
    EXPECT_EQ(writer.range().present, c.ranged) << c.title;
    NativeSnapshotDiagnostics d;
    const NativeSubscriptionSnapshot during = Acquire(&d);
    // The last case stays valid with its writer still open: its range is known and doesn't touch
    // the subscription, so there is no reason to refuse.
    EXPECT_EQ(during.valid, c.ranged) << c.title;
    if (!c.ranged) {
      EXPECT_EQ(d.reason, 2u) << c.title;
      EXPECT_EQ(d.unranged_writers, 1u) << c.title;
      EXPECT_EQ(d.unranged_by_kind[3], 1u) << c.title;
      EXPECT_EQ(d.same_thread_writers, 1u) << c.title;
      EXPECT_EQ(d.active, 1u) << c.title;
      const NativeSubscriptionSnapshot mine = before;
      EXPECT_FALSE(hub.CommitAllowedLocked(CommitRequestOf(kKey, mine))) << c.title;
    }
  }
}

TEST_F(WriteSnapshotTest, AnyWriterBetweenSnapshotAndCommitFailsTheCommit) {
  // The snapshot is taken before the writer opens, and the writer is closed again before Commit.
  // The refusal therefore comes from a transaction having happened in between, not from one being
  // open. Its range at 0x00800000 is far from the subscription, so a commit doesn't weigh the
  // range either. A fresh snapshot is the way to recover.
  const NativeSubscriptionSnapshot snapshot = Acquire();
  { NativeWriterTransaction elsewhere(&hub, {0x00800000, 4, true}, NativeWriterKind::kBulk); }
  EXPECT_FALSE(Commit(snapshot));
  EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(Commit(Acquire()));
  EXPECT_EQ(*slot, 7);
}

TEST_F(WriteSnapshotTest, AnOverlappingOpenWriterIsReportedAndFailsTheCommit) {
  const NativeSubscriptionSnapshot snapshot = Acquire();
  // Starts at 0x0012003F, the last subscribed byte, so the two ranges share exactly one byte. An
  // overlap test that is off by one at the end would miss it.
  NativeWriterTransaction release(&hub, {kStart + kLength - 1, 8, true}, NativeWriterKind::kAllocationRelease);
  NativeSnapshotDiagnostics d;
  EXPECT_FALSE(Acquire(&d).valid);
  EXPECT_EQ(d.reason, 2u);
  EXPECT_EQ(d.overlapping_writers, 1u);
  EXPECT_EQ(d.release_writers, 1u);
  EXPECT_EQ(d.unranged_writers, 0u);
  EXPECT_FALSE(Commit(snapshot));
}

// Opens and closes a writer while an exception is already in flight. A close that merely asked
// whether some exception is active would take this writer for a failed one.
struct OpensAWriterWhenDestroyed {
  NativeWriteSubscriptionHub* hub;
  ~OpensAWriterWhenDestroyed() { NativeWriterTransaction inside(hub, {0x00900000, 4, true}, NativeWriterKind::kBulk); }
};

TEST_F(WriteSnapshotTest, AnExceptionThroughAWriterCountsAWriteEverywhere) {
  // Key 2 covers the bytes that both writers in this test name, while kKey lies elsewhere.
  // Comparing the two counts shows how far a close reaches.
  hub.Subscribe(2, {0x00900000, 4, true});
  try {
    OpensAWriterWhenDestroyed guard{&hub};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Writes(), 0u) << "a writer opened and closed during unwinding closes normally";
  EXPECT_EQ(hub.exceptional_closes, 0u);
  try {
    NativeWriterTransaction writer(&hub, {0x00900000, 4, true}, NativeWriterKind::kBulk);
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  // The failed writer named only 0x00900000, yet kKey is counted too: after an exception the named
  // range isn't relied on, and every subscription counts a write. Key 2 also stands at 1, although
  // the writer opened during unwinding had named the same bytes, so a normal close adds nothing to
  // the count by itself.
  EXPECT_EQ(Writes(), 1u);
  EXPECT_EQ(hub.registry.subscriptions.at(2).write_count, 1u);
  EXPECT_EQ(hub.exceptional_closes, 1u);
  EXPECT_TRUE(hub.batch_all);
  EXPECT_TRUE(hub.batch_pending);
  // An exceptional close must still unlink the transaction, or later snapshots would be refused
  // for a writer that no longer exists.
  EXPECT_EQ(hub.open_transactions, 0u);
  EXPECT_EQ(hub.newest_transaction, nullptr);
}

TEST_F(WriteSnapshotTest, ResubscribingMovesThePagesAndStartsAGeneration) {
  const NativeSubscriptionSnapshot first = Acquire();
  EXPECT_EQ(hub.PageCount(kStart >> 12), 1u);
  // The new range runs from 0x00300FF0 to 0x0030100F and crosses a page border, so it counts once
  // in page 0x300 and once in 0x301. The old page must drop back to 0, as the key holds one range
  // at a time.
  hub.Subscribe(kKey, {0x00300FF0, 0x20, true});
  EXPECT_EQ(hub.PageCount(kStart >> 12), 0u);
  EXPECT_EQ(hub.PageCount(0x300), 1u);
  EXPECT_EQ(hub.PageCount(0x301), 1u);
  EXPECT_NE(hub.registry.subscriptions.at(kKey).generation, first.generation);
  EXPECT_FALSE(Commit(first));
  NativeSnapshotDiagnostics d;
  // Acquire still asks for kStart, which the key no longer covers, hence reason 4. Once the key is
  // removed below, the same request gives reason 3.
  EXPECT_FALSE(Acquire(&d).valid);
  EXPECT_EQ(d.reason, 4u);
  EXPECT_EQ(d.key, kKey);

  hub.ReleasePages(0x1234);  // absent: nothing
  EXPECT_EQ(hub.removals, 0u);
  hub.Subscribe(kKey, {0x00300FF0, 0, true});  // length 0 removes
  EXPECT_EQ(hub.removals, 1u);
  EXPECT_EQ(hub.PageCount(0x300), 0u);
  EXPECT_FALSE(Acquire(&d).valid);
  EXPECT_EQ(d.reason, 3u);
  EXPECT_THROW(
      {
        try {
          // The range passes the end of the window and is refused by an exception. The inner
          // handler checks the message and rethrows, so that EXPECT_THROW can check the type.
          hub.Subscribe(kKey, {0x1FFFF000, 0x2000, true});
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "invalid native write subscription");
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(WriteSnapshotTest, MatchingPreviousBytesAreSharedAndAnUnannouncedChangeStopsReuse) {
  const NativeSubscriptionSnapshot first = Acquire();
  ASSERT_TRUE(first.compared);
  // Handing back the earlier bytes lets the hub return that same buffer when the contents match.
  // The check compares pointers, not contents.
  const NativeSubscriptionSnapshot same = Acquire(nullptr, {}, first.bytes);
  EXPECT_EQ(same.bytes, first.bytes);
  EXPECT_TRUE(same.clean);
  EXPECT_FALSE(same.mismatch);
  bytes[3] = 0x11;  // no writer announced it
  const NativeSubscriptionSnapshot changed = Acquire(nullptr, {}, same.bytes);
  EXPECT_NE(changed.bytes, first.bytes);
  EXPECT_TRUE(changed.mismatch);
  EXPECT_TRUE(hub.reuse_disabled);
  EXPECT_EQ(hub.mismatches, 1u);
  EXPECT_EQ((*changed.bytes)[3], 0x11);
  // The schedule {0, 8, false} asks for no leading comparisons, and this fourth snapshot isn't an
  // eighth one, so the comparison can only come from the mismatch before. One unannounced change
  // shows that writes can bypass the hub, and from then on it compares regardless of schedule.
  const NativeSubscriptionSnapshot after = Acquire(nullptr, {0, 8, false}, changed.bytes);
  EXPECT_TRUE(after.compared) << "reuse is off for good";
}

TEST_F(WriteSnapshotTest, TheFourEightScheduleComparesTheFirstFourAndEveryEighth) {
  NativeSnapshotBytes previous;
  std::vector<int> compared;
  // Counting from 0, rounds 0 to 3 are the first four and 8 and 16 the multiples of eight. That
  // makes 6 comparisons in 17 rounds and leaves 11 snapshots that reuse the previous bytes.
  for (int n = 0; n < 17; ++n) {
    const NativeSubscriptionSnapshot s = Acquire(nullptr, {4, 8, false}, previous);
    ASSERT_TRUE(s.valid);
    if (s.compared) compared.push_back(n);
    previous = s.bytes;
  }
  EXPECT_EQ(compared, (std::vector<int>{0, 1, 2, 3, 8, 16}));
  EXPECT_EQ(hub.reused_snapshots, 11u);
}

TEST_F(WriteSnapshotTest, AWriterIsReportedBeforeADegradedHub) {
  // Both grounds for refusal hold inside the block, and the writer wins. When it closes, the
  // degraded state shows through. The same d serves both calls, so the overlap count of 0 proves
  // that a refusal refills the whole record.
  hub.degraded = true;
  NativeSnapshotDiagnostics d;
  {
    NativeWriterTransaction writer(&hub, {kStart, 4, true}, NativeWriterKind::kBulk);
    EXPECT_FALSE(Acquire(&d).valid);
    EXPECT_EQ(d.reason, 2u);
  }
  EXPECT_FALSE(Acquire(&d).valid);
  EXPECT_EQ(d.reason, 1u);
  EXPECT_EQ(d.overlapping_writers, 0u);
}

TEST_F(WriteSnapshotTest, TheRegistrationReportWantsNoOpenWriter) {
  NativeBufferRegistrationReport report = ReportNativeBufferRegistration(hub, kKey);
  EXPECT_TRUE(report.valid);
  EXPECT_EQ(report.generation, hub.registry.subscriptions.at(kKey).generation);
  {
    // This range doesn't overlap the key, and the report is invalid all the same: it wants no
    // writer open anywhere in the hub.
    NativeWriterTransaction writer(&hub, {0x00800000, 4, true}, NativeWriterKind::kBulk);
    EXPECT_FALSE(ReportNativeBufferRegistration(hub, kKey).valid);
  }
  report = ReportNativeBufferRegistration(hub, kKey);
  EXPECT_EQ(report.transactions, 1u);
  EXPECT_FALSE(ReportNativeBufferRegistration(hub, 99).valid);
}

TEST_F(WriteSnapshotTest, ConcurrentWritersNeverLetACommitThroughWhileOpen) {
  std::atomic<bool> stop{false};
  std::atomic<int> open_writers{0};
  std::atomic<int> violations{0};
  std::vector<std::thread> writers;
  // Three writers fill 16 bytes each, so bytes 0 to 47 change and the last 16 of the buffer keep
  // 0x5A.
  for (std::uint32_t w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        NativeWriterTransaction writer(&hub, {kStart + w, 4, true},
                                       NativeWriterKind::kBulk);
        // Raised after the transaction opens and lowered before it closes, so a nonzero count
        // implies an open transaction. The other way round, the committer could report violations
        // that aren't real.
        open_writers.fetch_add(1);
        // Each writer its own slice, so that writers never race each other.
        for (std::uint32_t b = 16u * w; b < 16u * w + 16; ++b) bytes[b] = static_cast<std::uint8_t>(i);
        {
          // NotifyBufferUpdateSubscriptions runs under hub.mutex here. The inner block releases
          // the mutex before the writer closes at the end of the iteration.
          const std::lock_guard lock(hub.mutex);
          NotifyBufferUpdateSubscriptions(hub, kStart, kLength);
        }
        open_writers.fetch_sub(1);
      }
    });
  }
  int commits = 0;
  std::thread committer([&] {
    while (!stop.load()) {
      const NativeSubscriptionSnapshot s = Acquire();
      if (!s.valid) continue;
      for (std::uint32_t b = 0; b < 48; ++b) {
        // A finished slice holds one value throughout, so each byte is compared with the first of
        // its slice: for b = 37 that is byte 32.
        if ((*s.bytes)[b] != (*s.bytes)[b - b % 16]) violations.fetch_add(1);  // a slice half written
      }
      // The mutex is held across both the permission check and the reading of open_writers, so the
      // two describe the same moment.
      const std::lock_guard lock(hub.mutex);
      if (hub.CommitAllowedLocked(CommitRequestOf(kKey, s))) {
        ++commits;
        if (open_writers.load() != 0) violations.fetch_add(1);
      }
    }
  });
  for (std::thread& t : writers) t.join();
  // Set after the writers have been joined, so the committer competes with them for their whole
  // run. How many commits get through depends on scheduling, which is why the number isn't
  // checked.
  stop = true;
  committer.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_TRUE(Commit(Acquire()));
  (void)commits;
}

// Random registrations, removals and snapshots over a few keys: refusals are
// runtime errors, and the hub's page counts stay those of its subscriptions.
TEST(TrackedModelBufferRegistryTest, RandomWordsKeepThePageCountsExact) {
  NativeWriteSubscriptionHub hub;
  NativeWriteSubscriptions registry(&hub);
  std::mt19937 random(51);
  std::vector<std::uint8_t> bytes(0x10000, 0x11);
  // Mixes arbitrary words, multiples of 4 below 0x10000, values from 0x1FFFF000 to 0x20000FFF
  // around the window's end, and values below 64. Purely random words would seldom reach the
  // borders.
  const auto word = [&] {
    switch (random() % 4) {
      case 0:
        return static_cast<std::uint32_t>(random());
      case 1:
        return static_cast<std::uint32_t>(random() % 0x4000) * 4;
      case 2:
        return 0x1FFFF000u + static_cast<std::uint32_t>(random() % 0x2000);
      default:
        return static_cast<std::uint32_t>(random() % 64);
    }
  };
  for (int step = 0; step < 20000; ++step) {
    const std::uint32_t key = 1 + random() % 8;
    // A refused call may throw std::runtime_error and the run goes on, but it must leave the page
    // counts intact for the final comparison. Another exception type escapes and fails the test.
    try {
      switch (random() % 4) {
        case 0: {
          const std::optional<std::uint32_t> physical =
              random() % 2 ? std::optional<std::uint32_t>(word()) : std::nullopt;
          registry.Register(key, random() % 2 ? NativeModelBufferKind::kIndex : NativeModelBufferKind::kVertex, word(),
                            word(), word(), physical);
          break;
        }
        case 1:
          registry.Remove(key);
          break;
        case 2: {
          const std::uint32_t length = random() % 0x100;
          const auto snapshot = hub.CaptureSnapshot(key, word(), bytes.data(), length);
          if (snapshot) {
            // Subscriptions in this hub are made through the registry alone, so a key that yields
            // a snapshot must also have a record.
            const NativeTrackedModelBuffer* record = registry.Find(key);
            ASSERT_NE(record, nullptr);
            registry.NotifySnapshot(key, record->generation, snapshot->bytes, CommitRequestOf(key, *snapshot), true);
          }
          break;
        }
        default: {
          std::vector<std::uint32_t> keys;
          registry.VisitOverlapping(word(), word() % 0x1000,
                                    [&](std::uint32_t k, const NativeTrackedModelBuffer&) { keys.push_back(k); });
          for (std::uint32_t k : keys) EXPECT_NE(registry.Find(k), nullptr);
          break;
        }
      }
    } catch (const std::runtime_error&) {
    }
  }
  std::vector<std::uint32_t> expected(kPhysicalWindowPageCount, 0);
  for (const auto& [key, subscription] : hub.registry.subscriptions) {
    ASSERT_NE(registry.Find(key), nullptr) << key;
    // The last page is that of the last byte, inclusive: start 0xFF0 with length 0x20 ends at
    // 0x100F and counts in pages 0 and 1. The subtraction needs a length of at least 1, which
    // holds because length 0 removes a subscription.
    for (std::uint32_t page = subscription.start >> 12; page <= (subscription.start + subscription.length - 1) >> 12;
         ++page) {
      ++expected[page];
    }
  }
  for (std::uint32_t page = 0; page < kPhysicalWindowPageCount; ++page) {
    ASSERT_EQ(hub.PageCount(page), expected[page]) << page;
  }
}

}  // namespace
}  // namespace qel::native::test
