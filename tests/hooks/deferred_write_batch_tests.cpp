/*
 * Checks how ApplyTakenWriteBatch turns one batch of physical writes into invalidations of buffer
 * registrations. Ranges() and Pages() build two forms of batch, FakeRegistrations holds the
 * registrations and counts successful invalidations as revisions, and the tests compare those
 * revisions with the totals the call returns. The parameterized cases make one key awkward and
 * require the registrations beside it to be invalidated all the same. The last test makes the same
 * call on tracked model buffers through NativeTrackedBatchRegistrations.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/buffers/native_deferred_write_batch.h"

namespace qel::native {
namespace {

// Registrations as plain records; a key may be listed by the range side
// after its registration went, and an invalidation may be made to fail.
class FakeRegistrations final : public NativeBatchRegistrations {
 public:
  struct Record {
    bool physical = true;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint64_t revision = 0;
  };
  std::map<std::uint32_t, Record> records;
  // Appended to whatever Touching finds, with no look at the records, so a key here can lead
  // Invalidate to a registration that does not exist.
  std::vector<std::uint32_t> extra_touching;
  std::set<std::uint32_t> failing;

  std::vector<Extent> All() override {
    std::vector<Extent> all;
    for (const auto& [key, r] : records) all.push_back(Extent{key, r.physical, r.address, r.size});
    return all;
  }
  void Touching(const PhysicalRange& range, std::vector<std::uint32_t>& keys) override {
    for (const auto& [key, r] : records) {
      // Both spans are half-open, and the sums are made in 64 bits so that a span ending at 2^32
      // does not wrap to 0. A write of 4 bytes at 0x10800 meets a record at 0x10000 of size
      // 0x1000, since 0x10000 < 0x10804 and 0x10800 < 0x11000.
      if (r.physical && r.address < std::uint64_t{range.start} + range.length &&
          range.start < std::uint64_t{r.address} + r.size) {
        keys.push_back(key);
      }
    }
    keys.insert(keys.end(), extra_touching.begin(), extra_touching.end());
  }
  bool Invalidate(std::uint32_t key) override {
    const auto found = records.find(key);
    if (found == records.end()) return false;
    // Erasing the key spends the failure: the first call throws before the revision moves, and a
    // second call for the same key succeeds. The "failing" case needs this, because it expects
    // 0x100 to be invalidated in the end.
    if (failing.erase(key) != 0) throw std::runtime_error("mesh eviction failed");
    ++found->second.revision;
    return true;
  }
  std::uint64_t Revision(std::uint32_t key) const { return records.at(key).revision; }
};

PhysicalWriteBatch Ranges(std::vector<PhysicalRange> ranges) {
  PhysicalWriteBatch batch;
  batch.dirty_ranges = std::move(ranges);
  return batch;
}

PhysicalWriteBatch Pages(std::vector<std::uint32_t> pages) {
  PhysicalWriteBatch batch;
  auto bits = std::make_shared<PhysicalPageBits>();
  for (const std::uint32_t page : pages) bits->set(page);
  batch.page_bits = std::move(bits);
  return batch;
}

// Touching lists 0x100 once for each of the two ranges, so the keys have to be made unique before
// they are invalidated; otherwise the revision would reach 2.
TEST(DeferredWriteBatchTest, TwoRangesOverOneBufferInvalidateItOnce) {
  FakeRegistrations regs;
  regs.records[0x100] = {true, 0x10000, 0x1000};
  regs.records[0x200] = {true, 0x20000, 0x1000};
  const auto applied = ApplyTakenWriteBatch(Ranges({{0x10000, 4}, {0x10800, 16}}), regs);
  EXPECT_EQ(applied.affected, 1u);
  EXPECT_EQ(regs.Revision(0x100), 1u);
  EXPECT_EQ(regs.Revision(0x200), 0u);
  EXPECT_FALSE(applied.everything);
}

TEST(DeferredWriteBatchTest, AnAllBatchInvalidatesEveryRegistrationPhysicalOrNot) {
  FakeRegistrations regs;
  regs.records[0x100] = {true, 0x10000, 0x1000};
  regs.records[0x200] = {false, 0, 0x40};
  PhysicalWriteBatch batch;
  batch.all_dirty = true;
  EXPECT_EQ(ApplyTakenWriteBatch(batch, regs).affected, 2u);
  EXPECT_EQ(regs.Revision(0x200), 1u);
}

// Three records share address 0x10000, so the address alone cannot explain why just one of them is
// invalidated: 0x200 fails for not being physical and 0x300 for having no bytes.
TEST(DeferredWriteBatchTest, PagesReachOnlyPhysicalRegistrationsOfSomeSize) {
  FakeRegistrations regs;
  regs.records[0x100] = {true, 0x10000, 0x1000};   // page 16
  regs.records[0x200] = {false, 0x10000, 0x1000};  // not physical
  regs.records[0x300] = {true, 0x10000, 0};        // empty
  regs.records[0x400] = {true, 0x11000, 0x2000};   // pages 17, 18
  const auto applied = ApplyTakenWriteBatch(Pages({16}), regs);
  EXPECT_EQ(applied.affected, 1u);
  EXPECT_EQ(regs.Revision(0x100), 1u);
  EXPECT_EQ(regs.Revision(0x200), 0u);
  EXPECT_EQ(regs.Revision(0x300), 0u);
  EXPECT_EQ(regs.Revision(0x400), 0u);
}

// What the faulty apply lost: a collected key without a registration, a
// registration past the page set, or a failing invalidation ended the loop
// with the batch taken, and later registrations kept their stale bytes.
struct MendCase {
  const char* name;
  int kind;  // 0 missing key, 1 past the page set, 2 failing invalidation
  std::uint64_t affected;
  std::uint64_t missing;
  std::uint64_t beyond;
  bool everything;
};

class DeferredWriteBatchMendTest : public ::testing::TestWithParam<MendCase> {};

TEST_P(DeferredWriteBatchMendTest, NoTouchedRegistrationKeepsItsRevision) {
  const MendCase& c = GetParam();
  FakeRegistrations regs;
  regs.records[0x100] = {true, 0x10000, 0x1000};
  regs.records[0x900] = {true, 0x10000, 0x1000};
  regs.records[0x500] = {false, 0, 0x40};  // untouched by ranges or pages
  PhysicalWriteBatch batch;
  if (c.kind == 0) {
    // Touching gives 0x100, 0x900 and then 0x050, which has no record. Its Invalidate returns
    // false, which adds to missing and not to affected, hence 2 and 1.
    regs.extra_touching = {0x050};  // sorts first
    batch = Ranges({{0x10000, 4}});
  } else if (c.kind == 1) {
    // Page 16 does not touch this registration, yet it is expected to be invalidated: a page
    // outside the set cannot be looked up, so the registration counts as dirty. With 0x100 and
    // 0x900 that makes 3 affected and 1 beyond.
    regs.records[0x050] = {true, kPhysicalWindowBytes - 0x1000, 0x2000};  // last page past the set
    batch = Pages({16});
  } else {
    // After the throw the call falls back to all registrations. That brings in the untouched
    // 0x500, so affected is 3 and everything is true.
    regs.failing = {0x100};
    batch = Ranges({{0x10000, 4}});
  }
  NativeBatchApplication applied;
  ASSERT_NO_THROW(applied = ApplyTakenWriteBatch(batch, regs)) << c.name;
  EXPECT_EQ(applied.affected, c.affected) << c.name;
  EXPECT_EQ(applied.missing, c.missing) << c.name;
  EXPECT_EQ(applied.beyond_pages, c.beyond) << c.name;
  EXPECT_EQ(applied.everything, c.everything) << c.name;
  // At least 1 and not exactly 1, because a registration may be invalidated before a failure and
  // again by the fallback over all of them.
  EXPECT_GE(regs.Revision(0x100), 1u) << c.name;
  EXPECT_GE(regs.Revision(0x900), 1u) << c.name;
  if (c.kind == 1) {
    EXPECT_EQ(regs.Revision(0x050), 1u);
  }
  EXPECT_EQ(regs.Revision(0x500), c.everything ? 1u : 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeferredWriteBatchMendTest,
                         ::testing::Values(MendCase{"missing", 0, 2, 1, 0, false},
                                           MendCase{"beyond", 1, 3, 0, 1, false},
                                           MendCase{"failing", 2, 3, 0, 0, true}));

// The process's registrations: the tracked model buffers, found by range
// through their index.
TEST(DeferredWriteBatchTest, TheTrackedBuffersAreInvalidatedThroughTheirIndex) {
  NativeWriteSubscriptions buffers;
  buffers.Register(0x82000100, NativeModelBufferKind::kVertex, 0xA0010000, 16, 4, 0x10000);
  buffers.Register(0x82000200, NativeModelBufferKind::kVertex, 0xA0020000, 16, 4, 0x20000);
  NativeTrackedBatchRegistrations regs(buffers);
  // The first two ranges both reach the second buffer, which still counts once; the empty range at
  // 0 adds nothing and must not disturb the others.
  const auto applied = ApplyTakenWriteBatch(Ranges({{0x20010, 4}, {0x20000, 64}, {0, 0}}), regs);
  EXPECT_EQ(applied.affected, 1u);
  EXPECT_EQ(buffers.Find(0x82000100)->revision, 0u);
  EXPECT_EQ(buffers.Find(0x82000200)->revision, 1u);
}

}  // namespace
}  // namespace qel::native
