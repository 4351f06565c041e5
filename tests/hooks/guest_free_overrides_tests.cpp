// The guest's memory releases over stand-in guest routines: what each
// release retires before the guest routine runs, the release transactions
// open across it, the pool block reads, and refusals that forget every
// tracked buffer's products and still let the guest release.

#include "native_graphics/hooks/buffers/native_guest_free_overrides.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/buffers/native_model_buffers.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/world/native_model_motion_map.h"
#include "native_graphics/world/native_model_publications.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// Two physical allocations of one 64 KiB page each, and a virtual page for
// the pool records.
constexpr std::uint32_t kBacking = 0xA0200000;
// The address kBacking maps to, its low 29 bits: 0xA0200000 gives 0x00200000. Track adds a
// buffer's offset in the backing to it, and BackingCovered looks here for an open transaction.
constexpr std::uint32_t kBackingPhysical = 0x00200000;
constexpr std::uint32_t kSecondBacking = 0xA0210000;
// The second backing begins exactly where the first ends, 0xA0200000 + 0x10000 = 0xA0210000. They
// count as two allocations because SetUp commits them separately.
constexpr std::uint32_t kBackingSize = 0x10000;
constexpr std::uint32_t kRecords = 0x70100000;
constexpr std::uint32_t kPool = kRecords;
// The list nodes sit clear of the pool's own words and below the buffer keys at 0x800, so writing
// a pool never touches an address used as a key.
constexpr std::uint32_t kNodes = kRecords + 0x100;
constexpr std::uint32_t kNodeSize = 16;
constexpr std::uint32_t kBufferA = kRecords + 0x800;
constexpr std::uint32_t kBufferB = kRecords + 0x880;
constexpr std::uint32_t kBufferC = kRecords + 0x900;

struct GuestCall {
  std::uint32_t routine = 0;
  std::uint32_t r3 = 0;
  // Whether an open writer transaction covered the first backing's start
  // while the guest routine ran.
  bool covered = false;
};
std::vector<GuestCall>* g_calls = nullptr;

// Asks about the first 16 bytes of the first backing, under the hub's mutex, which the Locked
// query needs. A transaction over the second backing alone therefore reads as not covered.
bool BackingCovered() {
  NativeWriteSubscriptionHub& hub = NativePhysicalWriterRegistry().hub();
  const std::lock_guard lock(hub.mutex);
  return !hub.NoWriterInTheWayLocked(kBackingPhysical, 16);
}

// Each routine address gets its own instantiation, so the recorded number tells which guest
// routine was reached. Coverage is sampled inside the guest call, the one moment that shows
// whether a transaction spans it.
template <std::uint32_t Routine>
void StandIn(PPCContext& ctx, std::uint8_t*) {
  if (g_calls) g_calls->push_back({Routine, ctx.r3.u32, BackingCovered()});
}

// The guest side of the six releases under test. The entry with address 0 and a null function ends
// the table.
const PPCFuncMapping kStandIns[] = {
    {kGuestFreeDelete, &StandIn<kGuestFreeDelete>},
    {kGuestAttributedFree, &StandIn<kGuestAttributedFree>},
    {kGuestPhysicalFree, &StandIn<kGuestPhysicalFree>},
    {kGuestPoolBlockRelease, &StandIn<kGuestPoolBlockRelease>},
    {kGuestPoolRelease, &StandIn<kGuestPoolRelease>},
    {kGuestPoolRecordAssign, &StandIn<kGuestPoolRecordAssign>},
    {0, nullptr},
};

class GuestFrees : public ::testing::Test, public qel::test::GuestTestWorld {
 protected:
  void SetUp() override {
    Start(qel::test::GuestTestImage(kStandIns));
    Commit(kBacking, kBackingSize);
    Commit(kSecondBacking, kBackingSize);
    Commit(kRecords, 0x1000);
    ResetNativeOverridesStoppedForTest();
    ASSERT_TRUE(InstallGuestFreeOverrides());
    FLAGS_qel_native_shader_bridge_storage_() = true;
    ResetGuestFreeOverridesForTest();
    g_calls = &calls;
  }
  // The pointer is cleared before the fixture's list dies. The tracked buffers and both flags
  // belong to the process, so they are put back here, where a test that left early on a failed
  // assertion is covered too.
  void TearDown() override {
    g_calls = nullptr;
    Forget();
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_unlock_framerate_storage_() = false;
    Stop();
  }

  // Removes the three keys whether or not they are tracked: the cases call it before registering
  // anything, and a release may already have taken some of them.
  static void Forget() {
    NativeModelBufferServices& services = ProcessModelBufferServices();
    const std::lock_guard lock(*services.bridge_mutex);
    for (const std::uint32_t key : {kBufferA, kBufferB, kBufferC}) services.buffers->Remove(key);
  }
  // A tracked vertex buffer over `bytes` at `data` in the first backing.
  static void Track(std::uint32_t key, std::uint32_t data, std::uint32_t bytes) {
    NativeModelBufferServices& services = ProcessModelBufferServices();
    const std::lock_guard lock(*services.bridge_mutex);
    // The size goes in as 4 times bytes / 4, so 0x100 bytes become 4 and 64. The physical address
    // keeps the offset: data 0xA0200080 gives 0x00200080, and data in the second backing works as
    // well, 0xA0210100 giving 0x00210100.
    services.buffers->Register(key, NativeModelBufferKind::kVertex, data, 4, bytes / 4,
                               kBackingPhysical + (data - kBacking));
  }
  // No value means the buffer was retired. A value means it is still tracked, and the number tells
  // an untouched buffer, 0, from an invalidated one, 1. The revision is copied out while the lock
  // is held, so no pointer into the registry escapes.
  static std::optional<std::uint64_t> Revision(std::uint32_t key) {
    NativeModelBufferServices& services = ProcessModelBufferServices();
    const std::lock_guard lock(*services.bridge_mutex);
    const NativeTrackedModelBuffer* found = services.buffers->Find(key);
    if (found == nullptr) return std::nullopt;
    return found->revision;
  }
  // Keys come back in the fixed order A, B, C, so a test can compare the result directly with a
  // written-out vector.
  static std::vector<std::uint32_t> Tracked() {
    std::vector<std::uint32_t> keys;
    for (const std::uint32_t key : {kBufferA, kBufferB, kBufferC}) {
      if (Revision(key)) keys.push_back(key);
    }
    return keys;
  }
  // The pool's block list: sentinel at kNodes, then one node per block.
  void WritePool(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& blocks) {
    // Both words name the sentinel. The iterators built below carry kPool + 8 as their list, whose
    // second word is the one at kPool + 12.
    SetWord(kPool + 4, kNodes);
    SetWord(kPool + 12, kNodes);
    std::uint32_t previous = kNodes;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // Node i lies at kNodes + 16 * (i + 1), as slot 0 is the sentinel: the first block's node is
      // 0x70100110, the second's 0x70100120. A node holds the next node at +0, the block's address
      // at +8 and its size at +12.
      const std::uint32_t node = kNodes + kNodeSize * static_cast<std::uint32_t>(i + 1);
      SetWord(previous, node);
      SetWord(node + 8, blocks[i].first);
      SetWord(node + 12, blocks[i].second);
      previous = node;
    }
    // The last node points back to the sentinel and closes the ring. With no blocks, previous is
    // still the sentinel, which then points to itself.
    SetWord(previous, kNodes);
  }
  // The high word names the list and the low word the node, both in one 64-bit register. For the
  // first block this gives 0x7010000870100110.
  static std::uint64_t Iterator(std::uint32_t node) { return (std::uint64_t{kPool + 8} << 32) | node; }

  // Calls a release as guest code would. r4 is taken at 64 bits because a block iterator fills
  // both halves, and lr matters because some releases retire by their caller's return address.
  PPCContext Release(std::uint32_t routine, std::uint32_t r3, std::uint64_t r4, std::uint32_t lr) {
    PPCContext ctx{};
    ctx.r3.u64 = r3;
    ctx.r4.u64 = r4;
    ctx.lr = lr;
    return Call(routine, ctx);
  }

  std::vector<GuestCall> calls;
};

// Every case tracks the same three buffers, makes one release and checks four things: the guest
// routine ran once, whether a transaction was open during it, that none is open afterwards, and
// which buffers are left.
TEST_F(GuestFrees, ReleasesRetireTheBuffersOfTheirBackingAndHoldTheirTransactionAcrossTheGuestCall) {
  struct Case {
    const char* name;
    std::uint32_t routine;
    std::uint32_t r3;
    std::uint64_t r4;
    std::uint32_t lr;
    std::vector<std::uint32_t> left;
    bool covered;
    // Part of a line the release must log. Null means more than "not checked": the log must then
    // hold no retirement at all.
    const char* log;
  };
  const std::vector<std::uint32_t> all = {kBufferA, kBufferB, kBufferC};
  // An attributed free counts as physical by the top bit of r4, set in both 0x80000000 and
  // 0xB1800000. The pool record cases find the buffer 32 bytes below r4: kBufferA + 32 names A, 31
  // has no address 32 below it, and kRecords + 0x20 leads to kRecords, which is not tracked. They
  // open no transaction over the backing.
  const Case cases[] = {
      {"physical attribute, address 0", kGuestAttributedFree, 0, 0x80000000, 0x82000010, all, false, nullptr},
      {"no physical attribute", kGuestAttributedFree, kBacking, 0x00000000, 0x82000010, all, false, nullptr},
      {"physical backing of two buffers", kGuestAttributedFree, kBacking, 0x80000000, 0x82000010, {kBufferC}, true,
       "Native physical backing retirement: allocations=1, model_owners=2, sequence=1 (before guest free; successful "
       "completion not implied)"},
      {"a backing nothing is built on", kGuestAttributedFree, kSecondBacking, 0xB1800000, 0x82000010, all, false,
       "allocations=1, model_owners=0, sequence=1"},
      {"physical free from a listed caller", kGuestPhysicalFree, kBacking, 0, 0x821D190C, {kBufferC}, true,
       "model_owners=2"},
      {"physical free from any other caller", kGuestPhysicalFree, kBacking, 0, 0x821D1900, all, false, nullptr},
      {"pool record of buffer A", kGuestPoolRecordAssign, 0, kBufferA + 32, 0x821D4700, {kBufferC}, false, nullptr},
      {"pool record below 32", kGuestPoolRecordAssign, 0, 31, 0x821D4700, all, false, nullptr},
      {"pool record of nothing tracked", kGuestPoolRecordAssign, 0, kRecords + 0x20, 0x821D4700, all, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    // Restarts the release sequence, which the expected lines give as 1 in each case.
    ResetGuestFreeOverridesForTest();
    // A and B overlap in the first backing; C has no physical range.
    Track(kBufferA, kBacking, 0x100);
    // B covers 0x80 to 0x180 and A covers 0 to 0x100, so they share 0x80 to 0x100. That overlap is
    // why retiring A through its pool record is expected to take B along.
    Track(kBufferB, kBacking + 0x80, 0x100);
    {
      NativeModelBufferServices& services = ProcessModelBufferServices();
      const std::lock_guard lock(*services.bridge_mutex);
      // Registered directly, since Track gives every buffer a physical address. Without one, C
      // lies in no backing and must outlive every case.
      services.buffers->Register(kBufferC, NativeModelBufferKind::kVertex, 0x70000000, 4, 16, std::nullopt);
    }
    calls.clear();
    const qel::test::LogCapture log;
    Release(c.routine, c.r3, c.r4, c.lr);
    // Holds for retiring and skipped releases alike: the override must neither swallow the guest's
    // free nor make it twice.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].routine, c.routine);
    EXPECT_EQ(calls[0].covered, c.covered);
    EXPECT_FALSE(BackingCovered()) << "closed after the guest call";
    EXPECT_EQ(Tracked(), c.left);
    if (c.log) {
      EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    }
    if (!c.log) {
      EXPECT_FALSE(log.Contains("retirement")) << log.Text();
    }
  }
}

// Three outcomes are told apart here: the block's buffer is retired, the release passes through
// untouched, or the iterator or block is refused and both buffers stay tracked but are
// invalidated.
TEST_F(GuestFrees, PoolBlocksAreReadFromTheirIteratorAndRetiredOnlyFromTheirOneCaller) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    std::uint64_t iterator;
    std::uint32_t lr;
    std::vector<std::uint32_t> left;
    bool covered;
    bool invalidated;
    const char* log;
  };
  const std::vector<std::uint32_t> both = {kBufferA, kBufferB};
  // A covers the first 0x40 bytes and B starts at 0x1000, so a block of 0x40 bytes takes A alone.
  // Size 0 is skipped and is no refusal. The last block ends at 0xFFFFFF00 + 0x200 = 0x100000100,
  // past 32 bits, and is refused for its extent before any physical address matters.
  const Case cases[] = {
      {"a block under buffer A", {{kBacking, 0x40}}, Iterator(kNodes + kNodeSize), kGuestPoolBlockReleaseCaller,
       {kBufferB}, true, false,
       "Native pool block retirement: physical=0x200000, bytes=64, owners=1, sequence=1 (before block reuse; "
       "completion not implied)"},
      {"another caller", {{kBacking, 0x40}}, Iterator(kNodes + kNodeSize), 0x821D3E34, both, false, false, nullptr},
      {"a block of size 0", {{kBacking, 0}}, Iterator(kNodes + kNodeSize), kGuestPoolBlockReleaseCaller, both, false,
       false, nullptr},
      {"the sentinel iterator", {{kBacking, 0x40}}, Iterator(kNodes), kGuestPoolBlockReleaseCaller, both, false, true,
       "invalid native pool block iterator"},
      {"an iterator of another pool", {{kBacking, 0x40}}, (std::uint64_t{kPool + 12} << 32) | (kNodes + kNodeSize),
       kGuestPoolBlockReleaseCaller, both, false, true, "invalid native pool block iterator"},
      {"a block outside the physical heap", {{kRecords + 0x800, 0x40}}, Iterator(kNodes + kNodeSize),
       kGuestPoolBlockReleaseCaller, both, false, true, "invalid native pool block physical extent"},
      {"a block past the address space", {{0xFFFFFF00, 0x200}}, Iterator(kNodes + kNodeSize),
       kGuestPoolBlockReleaseCaller, both, false, true, "invalid native pool block extent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    ResetGuestFreeOverridesForTest();
    Track(kBufferA, kBacking, 0x40);
    Track(kBufferB, kBacking + 0x1000, 0x40);
    WritePool(c.blocks);
    calls.clear();
    const qel::test::LogCapture log;
    Release(kGuestPoolBlockRelease, kPool, c.iterator, c.lr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].covered, c.covered);
    EXPECT_EQ(Tracked(), c.left);
    // Being tracked is not enough to tell a refusal from a pass-through. A fresh registration has
    // revision 0, and a refusal raises it to 1.
    for (const std::uint32_t key : c.left) EXPECT_EQ(*Revision(key), c.invalidated ? 1u : 0u) << key;
    if (c.log) {
      EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    }
  }
}

TEST_F(GuestFrees, AWholePoolRetiresEveryBlockOfItsList) {
  Track(kBufferA, kBacking, 0x40);
  Track(kBufferB, kSecondBacking + 0x100, 0x40);
  // The two blocks span both backings in full, so both buffers fall to one release: a single
  // sequence number with two allocations, not one per block.
  WritePool({{kBacking, kBackingSize}, {kSecondBacking, kBackingSize}});
  const qel::test::LogCapture log;
  Release(kGuestPoolRelease, kPool, 0, 0x82000010);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].covered);
  EXPECT_TRUE(Tracked().empty());
  EXPECT_TRUE(log.Contains("allocations=2, model_owners=2, sequence=1")) << log.Text();
}

// A backing that cannot be established must not leave products of memory
// the guest is about to release: every tracked buffer is invalidated as for
// an all-set write batch, and the guest releases it all the same.
TEST_F(GuestFrees, ARefusedBackingInvalidatesEveryTrackedBufferAndTheGuestStillReleases) {
  struct Case {
    const char* name;
    std::uint32_t routine;
    std::uint32_t r3;
    std::uint32_t lr;
    const char* error;
  };
  // The second address lies in a committed backing but is not its start, and the third was never
  // committed. The third also comes from a caller whose physical frees are examined; from others
  // the release would pass through without a refusal.
  const Case cases[] = {
      {"a virtual address", kGuestAttributedFree, kRecords, 0x82000010, "invalid native pool backing allocation"},
      {"inside an allocation", kGuestAttributedFree, kBacking + 0x100, 0x82000010,
       "invalid native pool backing allocation"},
      {"a free page", kGuestPhysicalFree, 0xA0400000, 0x821D4404, "invalid native pool backing allocation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    Track(kBufferA, kBacking, 0x40);
    Track(kBufferB, kBacking + 0x1000, 0x40);
    calls.clear();
    const qel::test::LogCapture log;
    PPCContext ctx{};
    ctx.r3.u64 = c.r3;
    // Marks the attributed frees as physical. Without the top bit they would pass through before
    // the address is examined.
    ctx.r4.u64 = 0x80000000;
    ctx.lr = c.lr;
    Call(c.routine, ctx);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Tracked(), (std::vector<std::uint32_t>{kBufferA, kBufferB}));
    EXPECT_EQ(*Revision(kBufferA), 1u);
    EXPECT_EQ(*Revision(kBufferB), 1u);
    EXPECT_TRUE(log.Contains(c.error)) << log.Text();
    // A refusal is an ordinary outcome of one release and must not stop the overrides as a whole.
    EXPECT_FALSE(NativeOverridesStopped());
  }
  // One refusal per case. The count adds up because this loop, unlike the ones above, does not
  // reset the release state between cases.
  EXPECT_EQ(CurrentNativeReleaseSequencesForTest().refused, 3u);
}

TEST_F(GuestFrees, TheFreeWrapperForgetsMotionAndPublicationsOfItsAddressOnly) {
  NativeTrackedModelRegistry& registry = NativeTrackedModelRegistryInstance();
  // The registry is shared by the process, so it is emptied here and again at the end. Otherwise
  // publications would pass between tests.
  ResetNativeTrackedModels(registry);
  NativeModelLayout layout;
  layout.instance = kRecords + 0x400;
  layout.resource = kRecords + 0x500;
  const std::uint64_t token = BeginNativeModelCapture(registry);
  ASSERT_TRUE(PublishNativeModelCapture(registry, layout, token));
  EndNativeModelCapture(registry, token);
  NativeModelMotionMap& motion = ProcessModelMotionMap();
  ResetNativeModelMotionMapForTest(motion);
  {
    const std::lock_guard lock(motion.mutex);
    // The map keeps a total beside its entries, so the two are set to the same 100. Freeing the
    // address must drop the entry and take its bytes off the total, back to 0.
    motion.states[kRecords + 0x600].bytes = 100;
    motion.bytes = 100;
  }
  FLAGS_qel_native_unlock_framerate_storage_() = true;
  const std::uint64_t frees = registry.statistics.freeSerial;

  Release(kGuestFreeDelete, 0, 0, 0x82000010);
  EXPECT_EQ(registry.statistics.freeSerial, frees) << "address 0 leaves the registry alone";
  Release(kGuestFreeDelete, kRecords + 0x600, 0, 0x82000010);
  EXPECT_TRUE(motion.states.empty());
  EXPECT_EQ(motion.bytes, 0u);
  // The address just freed had motion state but belongs to no publication, so the model published
  // above must still be found.
  EXPECT_TRUE(FindNativeModelPublication(registry, layout.instance));
  // The resource is freed, not the instance, yet the lookup by instance must fail afterwards: a
  // publication goes when either part's memory does.
  Release(kGuestFreeDelete, layout.resource, 0, 0x82000010);
  EXPECT_FALSE(FindNativeModelPublication(registry, layout.instance));
  EXPECT_EQ(calls.size(), 3u);
  ResetNativeTrackedModels(registry);
}

TEST_F(GuestFrees, WithTheNativeRendererOffOnlyTheGuestReleases) {
  // Undoes the flag set in SetUp. The five releases below name A's backing, its block, its pool
  // and its record, so A stays tracked because of the flag and not for want of a match.
  FLAGS_qel_native_shader_bridge_storage_() = false;
  Track(kBufferA, kBacking, 0x40);
  WritePool({{kBacking, 0x40}});
  const qel::test::LogCapture log;
  Release(kGuestAttributedFree, kBacking, 0x80000000, 0x82000010);
  Release(kGuestPhysicalFree, kBacking, 0, 0x821D18B4);
  Release(kGuestPoolBlockRelease, kPool, Iterator(kNodes + kNodeSize), kGuestPoolBlockReleaseCaller);
  Release(kGuestPoolRelease, kPool, 0, 0x82000010);
  Release(kGuestPoolRecordAssign, 0, kBufferA + 32, 0x82000010);
  EXPECT_EQ(calls.size(), 5u);
  EXPECT_EQ(Tracked(), std::vector<std::uint32_t>{kBufferA});
  EXPECT_FALSE(log.Contains("retirement")) << log.Text();
}

TEST_F(GuestFrees, RandomGuestWordsNeverLeaveTheOverrides) {
  // The fixed seed makes a failure repeat at the same round, which the assertion below prints.
  std::mt19937 random(62);
  const std::uint32_t routines[] = {kGuestFreeDelete,       kGuestAttributedFree, kGuestPhysicalFree,
                                    kGuestPoolBlockRelease, kGuestPoolRelease,    kGuestPoolRecordAssign};
  const std::uint32_t callers[] = {0x821D18B4, 0x821D3E30, 0x821D4404, 0x82000010};
  for (int i = 0; i < 2000; ++i) {
    // Random words over the pool and the first nodes give broken links, foreign sentinels and wild
    // block sizes. Every third round then lays a well-formed list of one block over them, with a
    // size up to 0x1FFFF, which can exceed the 64 KiB backing.
    for (std::uint32_t at = kRecords; at < kRecords + 0x200; at += 4) SetWord(at, random());
    if (i % 3 == 0) WritePool({{random() % 2 ? kBacking : random(), random() % 0x20000}});
    const std::uint32_t r3 = i % 2 ? kPool : random();
    const std::uint64_t r4 = i % 4 == 0 ? Iterator(kNodes + kNodeSize * (random() % 3)) : random();
    calls.clear();
    // Every fifth round forces the top bit of r4, so that attributed frees take the physical path
    // more often than chance alone would give.
    Release(routines[random() % 6], r3, r4 | (i % 5 == 0 ? 0x80000000u : 0u), callers[random() % 4]);
    ASSERT_EQ(calls.size(), 1u) << i;
  }
  EXPECT_FALSE(NativeOverridesStopped());
}

}  // namespace
}  // namespace qel::native
