// The mesh-watch audit's observations over a stand-in physical heap.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kuv/memory/base_heap.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_page_watch_audit.h"

namespace qel::native {
namespace {

using namespace kuv::memory;

constexpr std::uint32_t kRange = 0xA0010000;
constexpr std::uint32_t kLarge = 0xA1000000;

// Returns the text of a thrown std::exception, or an empty string when run returns normally.
std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

class MeshWatchAuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory.LookupHeap(kRange)->AllocFixed(kRange, 0x10000, kMemoryAllocationReserve | kMemoryAllocationCommit,
                                                      kMemoryProtectRead | kMemoryProtectWrite));
  }
  // Begin and observe `bytes` on the range; the counters afterwards.
  NativeMeshAuditCounters Observe(GuestMeshWatchAudit& audit, const std::vector<std::uint8_t>& bytes,
                                  bool write_between = false) {
    const NativeMeshAuditTicket ticket = audit.Begin(kRange, bytes.size());
    EXPECT_TRUE(ticket.ok);
    // The write is reported by physical address and falls between Begin and the recording, the
    // interval in which it must spoil the observation.
    if (write_between) audit.NoteWrite(ticket.physical_address, 4);
    RecordNativeMeshAuditObservation(audit, ticket, bytes);
    // The counters are returned by value, so a caller can keep them while the audit goes on
    // counting.
    return audit.counters();
  }

  Memory memory;
};

TEST_F(MeshWatchAuditTest, StableThenMissedThenInvalidated) {
  GuestMeshWatchAudit audit(&memory);
  const std::vector<std::uint8_t> bytes(96, 0x5A);
  std::vector<std::uint8_t> changed = bytes;
  // One flipped bit in 96 bytes must be enough to count as a change.
  changed[40] ^= 1;
  // The first observation has nothing to compare with; it just stores the snapshot.
  Observe(audit, bytes);
  EXPECT_EQ(audit.snapshot_count(), 1u);
  EXPECT_EQ(Observe(audit, bytes).stable, 1u);
  // A change no watch reported.
  const NativeMeshAuditCounters missed = Observe(audit, changed);
  EXPECT_EQ(missed.missed, 1u);
  EXPECT_EQ(missed.stable, 1u);
  // A write reported while the draw used the range drops the snapshot.
  const NativeMeshAuditCounters invalidated = Observe(audit, changed, true);
  EXPECT_EQ(invalidated.invalidated, 1u);
  EXPECT_EQ(audit.snapshot_count(), 0u);
  // All four observations count as checked, including the first and the invalidated one.
  EXPECT_EQ(invalidated.checked, 4u);
  EXPECT_EQ(invalidated.unsupported, 0u);
}

TEST_F(MeshWatchAuditTest, MismatchedTicketsThrow) {
  GuestMeshWatchAudit audit(&memory);
  GuestMeshWatchAudit other(&memory);
  const NativeMeshAuditTicket ticket = audit.Begin(kRange, 96);
  ASSERT_TRUE(ticket.ok);
  const std::vector<std::uint8_t> bytes(96), more(100);
  // The ticket came from audit, so other must refuse it even though the bytes fit. The next line
  // has the right audit but 100 bytes for a 96-byte ticket.
  EXPECT_EQ(ErrorOf([&] { RecordNativeMeshAuditObservation(other, ticket, bytes); }), "invalid mesh audit observation");
  EXPECT_EQ(ErrorOf([&] { RecordNativeMeshAuditObservation(audit, ticket, more); }), "invalid mesh audit observation");
  EXPECT_EQ(audit.snapshot_count(), 0u);
}

TEST_F(MeshWatchAuditTest, RefusalsAreCounted) {
  // One page more than 0x4000000 bytes is committed, so the request for 0x4000001 lies on
  // committed memory and fails because of its size.
  ASSERT_TRUE(memory.LookupHeap(kLarge)->AllocFixed(kLarge, 0x4001000, kMemoryAllocationReserve | kMemoryAllocationCommit,
                                                    kMemoryProtectRead | kMemoryProtectWrite));
  GuestMeshWatchAudit audit(&memory);
  EXPECT_TRUE(audit.Begin(kLarge, 0x4000000).ok);
  EXPECT_FALSE(audit.Begin(kLarge, 0x4000001).ok);
  EXPECT_EQ(audit.counters().unsupported, 1u);
  struct Case {
    const char* name;
    std::uint32_t address;
    std::uint64_t size;
  };
  for (const Case& c : {Case{"empty", kRange, 0}, Case{"uncommitted", 0xA0030000, 16},
                        Case{"virtual heap", 0x82000000, 16}, Case{"past 2^32", 0xFFFFFFF0, 32}}) {
    const std::uint64_t before = audit.counters().unsupported;
    EXPECT_FALSE(audit.Begin(c.address, c.size).ok) << c.name;
    EXPECT_EQ(audit.counters().unsupported, before + 1) << c.name;
  }
  // The marked physical range covers the start of kRange, so the refusal goes to excluded and
  // leaves unsupported alone.
  audit.MarkUntrackedWriterRange(0x10000, 0x1000);
  EXPECT_FALSE(audit.Begin(kRange, 16).ok);
  EXPECT_EQ(audit.counters().excluded, 1u);

  // The first thread owns the audit; another is refused.
  std::thread([&] { EXPECT_FALSE(audit.Begin(kRange + 0x2000, 16).ok); }).join();
  // One oversized request, four table rows and the foreign thread make 6. The thread asked for
  // kRange + 0x2000, outside the marked range, so it was not counted as excluded.
  EXPECT_EQ(audit.counters().unsupported, 6u);

  // A snapshot over the byte bound drops every snapshot at once.
  GuestMeshWatchAudit fresh(&memory);
  const NativeMeshAuditTicket small = fresh.Begin(kRange, 64);
  RecordNativeMeshAuditObservation(fresh, small, std::vector<std::uint8_t>(64));
  const NativeMeshAuditTicket large = fresh.Begin(kLarge, 0x4000000);
  ASSERT_TRUE(large.ok);
  // The 64 bytes already held plus 0x4000000 exceed the bound, so the small snapshot is dropped
  // and the large one is then stored alone.
  RecordNativeMeshAuditObservation(fresh, large, std::vector<std::uint8_t>(0x4000000));
  EXPECT_EQ(fresh.counters().resets, 1u);
  EXPECT_EQ(fresh.snapshot_count(), 1u);
  EXPECT_EQ(fresh.snapshot_bytes(), 0x4000000u);
}

}  // namespace
}  // namespace qel::native
