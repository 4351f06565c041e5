/*
 * Drives the buffer and model buffer overrides against a demo guest image and checks what they
 * leave in guest memory, the writer registry and the log. The base fixture maps the image, a stack
 * and one physical page, then installs the overrides; the derived one adds guest model objects and
 * a private set of tracking services. Many tests set PowerPC argument registers, call a guest
 * address through the function table and then drain the registry, so a batch holds just the writes
 * made since the previous drain. Others call the native helpers directly. The registry and flags
 * outlive a single test, so setup and teardown put them back to a known state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demo_buffers.h"
#include "guest_records.h"
#include "guest_records_gpu_submission.h"
#include "kuv/byte_order.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/bridge/native_inline_writer.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/buffers/buffer_overrides.h"
#include "native_graphics/hooks/buffers/guest_buffer_routines.h"
#include "native_graphics/hooks/buffers/native_buffer_update.h"
#include "native_graphics/hooks/buffers/native_model_buffers.h"
#include "native_graphics/hooks/buffers/native_tracked_model_objects.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "qelvane_image.h"
#include "resources/mesh_test_fixture.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace qel::demo;
namespace xboxkrnl = kuv::kernel::xboxkrnl;

constexpr std::uint32_t kStackBase = 0x70000000;
constexpr std::uint32_t kStackSize = 0x10000;
constexpr std::uint32_t kPage = 0xA0100000;  // physical 0x100000
constexpr std::uint32_t kPhysicalPage = 0x100000;
constexpr std::uint32_t kRecord = kDemoVertexBufferRecordAddress;

// Counts overlapping hits too, because the search resumes one character after the previous hit:
// "aa" is found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// Reads as the stand-in kernel does: the data and status block are in
// place when the call returns.
void FakeReadFile(PPCContext& ctx, std::uint8_t* base) {
  // r8 is the destination buffer, r9 its length and r7 the status block. The block receives a zero
  // status and then the byte count, both big-endian, so a completed read writes 8 bytes there
  // besides the data itself.
  std::memset(PPCHostAddress(base, ctx.r8.u32), 0x5A, ctx.r9.u32);
  kuv::StoreBE32(PPCHostAddress(base, ctx.r7.u32), 0);
  kuv::StoreBE32(PPCHostAddress(base, ctx.r7.u32 + 4), ctx.r9.u32);
  ctx.r3.u64 = 0;
}

// The demo title's routines in the function table, its image records,
// a stack and one physical page; the buffer overrides installed.
class BufferOverridesTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kReserveCommit =
      kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit;
  static constexpr std::uint32_t kReadWrite = kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite;

  // Each guest range is allocated before it is filled, and the function table exists before the
  // overrides are installed. The ASSERTs leave setup at the first failure, so later steps never
  // touch unmapped memory.
  void SetUp() override {
    ASSERT_TRUE(memory_.LookupHeap(kImageBase)->AllocFixed(kImageBase, kDemoBaseFileSize, kReserveCommit, kReadWrite));
    const std::vector<std::uint8_t> image = BuildDemoBaseFile(kDemoTitleId, kGuestHeartbeat);
    std::memcpy(memory_.TranslateVirtual(kImageBase), image.data(), image.size());
    ASSERT_TRUE(memory_.LookupHeap(kStackBase)->AllocFixed(kStackBase, kStackSize, kReserveCommit, kReadWrite));
    ASSERT_TRUE(memory_.LookupHeap(kPage)->AllocFixed(kPage, 0x10000, kReserveCommit, kReadWrite));
    ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory_, kImageInfo));
    kernel_ = std::make_unique<kuv::system::KernelState>(nullptr, memory_, exports_);
    exports_.RegisterFunction(xboxkrnl::kModuleName, xboxkrnl::kOrdinalNtReadFile, "NtReadFile", &FakeReadFile);
    ASSERT_TRUE(InstallBufferOverrides());
    FLAGS_qel_native_shader_bridge_storage_() = true;
    ResetBufferOverridesForTest();
    ResetNativeOverridesStoppedForTest();
    // The registry is reached through a free function and is not owned by the fixture, so anything
    // still pending from earlier work is discarded here. Without this, a test's first batch could
    // contain ranges it did not write.
    Registry().Drain();
    SetWord(kRecord + kVertexBufferAddressOffset, kPage);
    SetWord(kRecord + kVertexBufferSizeOffset, kDemoQuadVertexBytes);
  }
  void TearDown() override {
    FLAGS_qel_native_shader_bridge_storage_() = false;
    Registry().Drain();
    // The kernel state was constructed from memory_ and exports_, so it is destroyed while both
    // still exist.
    kernel_.reset();
    kuv::runtime::ShutdownFunctionTable();
  }

  static PhysicalWriterRegistry& Registry() { return NativePhysicalWriterRegistry(); }
  std::uint8_t* Host(std::uint32_t address) { return memory_.TranslateVirtual(address); }
  // Guest words are big-endian. Going through Word and SetWord keeps the expected values readable
  // as plain numbers on a little-endian host.
  std::uint32_t Word(std::uint32_t address) { return kuv::LoadBE32(Host(address)); }
  void SetWord(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(Host(address), value); }

  // The stack pointer starts 0x100 below the top, at 0x7000FF00, which leaves mapped space on both
  // sides for frames and saved registers. The link register is a parameter because some overrides
  // behave differently depending on the calling address.
  PPCContext Context(std::uint32_t lr = 0x82000010) {
    PPCContext ctx{};
    ctx.r1.u64 = kStackBase + kStackSize - 0x100;
    ctx.lr = lr;
    return ctx;
  }
  // Looks the address up in the live function table, so an installed override is what runs.
  // Calling a routine's host function directly would bypass it.
  void Call(std::uint32_t address, PPCContext& ctx) {
    kuv::runtime::ResolveIndirectFunction(address)(ctx, memory_.virtual_membase());
  }

  kuv::memory::Memory memory_;
  kuv::runtime::ExportResolver exports_;
  std::unique_ptr<kuv::system::KernelState> kernel_;
};

// r3 is the destination, r4 the source and r5 the length. A destination above the source is copied
// backwards by the move routine, which reports under its own address; a forward move is passed to
// the copy routine, whose override reports instead. Either way there is one report, not two.
TEST_F(BufferOverridesTest, MovesReportOnlyWhenTheyCopyBackwards) {
  struct Case {
    std::uint32_t r3, r4;
    std::vector<std::uint32_t> providers;  // writer of each report
  };
  const Case cases[] = {
      {kPage + 0x200, kPage + 0x100, {0x821EA320}},
      {kPage + 0x100, kPage + 0x200, {0x821E8320}},  // forward: the copy's override reports
      {kPage + 0x100, kPage + 0x100, {}},
      {0x80000000, 0x7FFFFFFF, {}},
  };
  FLAGS_qel_native_retirement_audit_storage_() = true;  // keeps the writer sites
  // Covers physical 0x100000 to 0x100FFF, which contains the source and destination of the rows
  // that move data.
  Registry().Subscribe(1, kPhysicalPage, 0x1000);
  for (const Case& c : cases) {
    PPCContext ctx = Context();
    ctx.r3.u64 = c.r3;
    ctx.r4.u64 = c.r4;
    // The last row has length 0. Its destination is above its source, as in the backward row, but
    // no byte moves and so no report is expected.
    ctx.r5.u64 = c.r3 == 0x80000000 ? 0 : 16;
    Call(0x821EA320, ctx);
    // Draining inside the loop empties the registry, so the counts below belong to this row alone.
    const PhysicalWriteBatch batch = Registry().Drain();
    std::vector<std::uint32_t> providers;
    for (const PhysicalWriterSiteEntry& site : batch.sites) providers.push_back(site.site.provider);
    EXPECT_EQ(providers, c.providers) << std::hex << c.r3;
    EXPECT_EQ(batch.provider_calls, c.providers.size());
    EXPECT_EQ(batch.generated_calls, 0u) << "a writer override's report is never translated code's own";
  }
  // TearDown does not clear this flag, so the test must. The loop uses EXPECT, which does not
  // return early, so a mismatch still reaches this line.
  FLAGS_qel_native_retirement_audit_storage_() = false;
}

// The low two bits of both words are flags and not part of the range, and the size is also cut at
// the top: 0xFFFFFFFF becomes 0x03FFFFFC, and address kPage + 0x41 becomes physical 0x100040.
TEST_F(BufferOverridesTest, AFetchConstantUnlockReportsItsMaskedRange) {
  struct Case {
    std::uint32_t address_word, size_word;
    PhysicalRange reported;
  };
  const Case cases[] = {
      {kPage + 3, 0xFFFFFFFF, {kPhysicalPage, 0x03FFFFFC}},
      {kPage + 0x41, 0x40, {kPhysicalPage + 0x40, 0x40}},
  };
  for (const Case& c : cases) {
    SetWord(kRecord + kVertexBufferAddressOffset, c.address_word);
    SetWord(kRecord + kVertexBufferSizeOffset, c.size_word);
    // The record's first word counts locks in steps of 0x100, so this is one outstanding lock and
    // a single unlock brings it to 0. A second unlock by mistake would not leave 0.
    SetWord(kRecord, 0x100);
    PPCContext ctx = Context();
    ctx.r3.u64 = kRecord;
    Call(kGuestFetchBufferUnlockAddress, ctx);
    EXPECT_EQ(Word(kRecord), 0u) << "the lock count drops once";
    EXPECT_EQ(ctx.r3.u64, 0u);
    const PhysicalWriteBatch batch = Registry().Drain();
    // ASSERT rather than EXPECT, because the next line indexes the vector and must not run when it
    // is empty.
    ASSERT_EQ(batch.dirty_ranges.size(), 1u);
    EXPECT_EQ(batch.dirty_ranges[0], c.reported);
  }
}

// Runs each routine twice from the same starting state, first the function listed in the guest
// mapping table and then the RunGuestBody function, and requires identical registers and memory.
// An override can continue into such a body only if nothing the guest can observe differs.
TEST_F(BufferOverridesTest, EachContinuationHasTheDemoRoutinesEffect) {
  struct Case {
    std::uint32_t address;
    void (*host)(PPCContext&, std::uint8_t*);
  };
  const Case cases[] = {
      {kGuestBufferLockAddress, &RunGuestBody82134408},     {kGuestVertexBufferLockAddress, &RunGuestBody82134958},
      {kGuestIndexBufferLockAddress, &RunGuestBody82134A78}, {kGuestFetchBufferUnlockAddress, &RunGuestBody821349B8},
      {kGuestPlainBufferUnlockAddress, &RunGuestBody82134AD8}, {kGuestBufferUnlockBodyAddress, &RunGuestBody82134640},
  };
  FLAGS_qel_native_shader_bridge_storage_() = false;  // the guest's own routines
  for (const Case& c : cases) {
    std::vector<std::uint8_t> memory_after[2];
    PPCContext after[2];
    for (int host = 0; host < 2; ++host) {
      SetWord(kRecord, 0x300);
      SetWord(kRecord + 4, 0x11);
      SetWord(kRecord + 8, 0x22);
      SetWord(kRecord + kVertexBufferAddressOffset, kPage + 1);
      // Clears what the first pass left on the stack. The stack is part of the comparison, so old
      // frame contents would otherwise hide or cause a difference.
      std::memset(Host(kStackBase), 0, kStackSize);
      PPCContext ctx = Context(0x82345678);
      ctx.r3.u64 = kRecord;
      ctx.r4.u64 = 14;
      ctx.r5.u64 = 7;
      if (host) {
        c.host(ctx, memory_.virtual_membase());
      } else {
        PPCFunc* guest = nullptr;
        // The mapping table ends at an entry whose guest address is zero. An address that is not
        // listed leaves the pointer null, which the ASSERT below catches before the call.
        for (const PPCFuncMapping* m = PPCFuncMappings; m->guest; ++m) {
          if (m->guest == c.address) guest = m->host;
        }
        ASSERT_NE(guest, nullptr);
        guest(ctx, memory_.virtual_membase());
      }
      after[host] = ctx;
      memory_after[host].assign(Host(kRecord), Host(kRecord) + 32);
      // Takes the top 0x200 bytes of the stack. The stack pointer starts 0x100 below the top, so
      // this captures 0x100 bytes of frame area beneath it and 0x100 bytes of the caller's area
      // above.
      memory_after[host].insert(memory_after[host].end(), Host(kStackBase + kStackSize - 0x200),
                                Host(kStackBase + kStackSize));
    }
    EXPECT_EQ(std::memcmp(&after[0], &after[1], sizeof(PPCContext)), 0) << std::hex << c.address;
    EXPECT_EQ(memory_after[0], memory_after[1]) << std::hex << c.address;
  }
}

// A read makes two guest writes, 0x40 bytes of data and the 8-byte status block, and both lie in
// the physical page. That gives two provider calls and two dirty ranges, while the subscription,
// which covers only the start of the data, is notified once.
TEST_F(BufferOverridesTest, AnAsynchronousReadReportsItsBufferOnceCompleted) {
  Registry().Subscribe(2, kPhysicalPage + 0x100, 0x10);
  PPCContext ctx = Context();
  ctx.r5.u64 = 2;  // APC routine and context: asynchronous
  ctx.r6.u64 = 0x1234;
  ctx.r7.u64 = kPage + 0x800;  // the status block, physical too
  ctx.r8.u64 = kPage + 0x100;
  ctx.r9.u64 = 0x40;
  Call(kGuestReadFileImportAddress, ctx);
  // Offset 0x3F is the last byte of the 0x40 requested, so the whole length was filled.
  EXPECT_EQ(Host(kPage + 0x100)[0x3F], 0x5A);
  EXPECT_EQ(Registry().NotificationCount(2), 1u);
  const PhysicalWriteBatch batch = Registry().Drain();
  EXPECT_EQ(batch.provider_calls, 2u);
  EXPECT_EQ(batch.dirty_ranges, (std::vector<PhysicalRange>{{kPhysicalPage + 0x100, 0x40}, {kPhysicalPage + 0x800, 8}}));
}

TEST_F(BufferOverridesTest, TheInlineWriterWritesOnceAndUnwindsItsFrame) {
  SetWord(kRecord + kVertexBufferAddressOffset, kPage);
  PPCContext ctx = Context();
  ctx.r3.u64 = kRecord;
  ctx.r4.u64 = 0x11111111;
  ctx.r5.u64 = 0x22222222;
  ctx.r6.u64 = 0x33333333;
  qel::test::LogCapture log;
  Call(kGuestInlineWriterAddress, ctx);
  // r6 is the third value and lands in the third word, at offset 8.
  EXPECT_EQ(Word(kPage + 8), 0x33333333u);
  EXPECT_EQ(Word(kRecord), 0u) << "locked and unlocked once";
  // The writer publishes a producer frame for its lock and unlock to find. A null pointer and a
  // zero transaction count afterwards show that both were unwound.
  EXPECT_EQ(CurrentInlineWriterProducerFrame(), nullptr);
  EXPECT_EQ(Registry().hub().open_transactions, 0u);
  EXPECT_TRUE(log.Contains("Native buffer update: owner=0x8200b000, model_tracked=false, notification=1")) << log.Text();
  EXPECT_FALSE(log.Contains("failed")) << log.Text();
}

// The lock and unlock overrides recognise the inline writer by its return address and then expect
// its producer frame. When the frame is absent or does not match, they log the reason, still run
// the guest routine, and do not stop the overrides as a whole.
TEST_F(BufferOverridesTest, InlineFailuresAreLoggedAndTheGuestRoutineRunsOnce) {
  struct Case {
    std::uint32_t address, caller;
    std::uint32_t frame_owner;  // 0: no frame
    std::uint32_t lock_word_after;
    std::string message;
  };
  const Case cases[] = {
      {kGuestIndexBufferLockAddress, kInlineWriterLockCaller, 0, 0x200, "native inline writer has no producer frame"},
      {kGuestPlainBufferUnlockAddress, kInlineWriterUnlockCaller, 0, 0, "native inline writer has no producer frame"},
      {kGuestPlainBufferUnlockAddress, kInlineWriterUnlockCaller, 0x8200B020, 0,
       "native inline writer unlock owner changed"},
      {kGuestIndexBufferLockAddress, kInlineWriterLockCaller, 0x8200B020, 0x200,
       "native inline writer lock sequence changed"},
  };
  for (const Case& c : cases) {
    InlineWriterProducerFrame frame;
    // A nonzero row gets a frame with this sequence and defaults elsewhere, so the call finds a
    // frame that does not match its own state. A zero row leaves the pointer null instead.
    frame.sequence = c.frame_owner;
    CurrentInlineWriterProducerFrame() = c.frame_owner ? &frame : nullptr;
    SetWord(kRecord, 0x100);
    PPCContext ctx = Context(c.caller);
    ctx.r3.u64 = kRecord;
    qel::test::LogCapture log;
    Call(c.address, ctx);
    // The frame is local to this iteration, so the shared pointer has to be cleared before it goes
    // out of scope or a later call would read a dead object.
    CurrentInlineWriterProducerFrame() = nullptr;
    // Starting from 0x100, one lock gives 0x200 and one unlock gives 0. Any other value means the
    // guest routine was skipped or ran twice.
    EXPECT_EQ(Word(kRecord), c.lock_word_after) << c.message;
    EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    EXPECT_FALSE(NativeOverridesStopped()) << c.message;
  }
}

// The unlock's transaction cannot open (the hub's counter is full), so the
// guest's own unlock runs and the inline writer returns still locked: both
// are logged, each routine ran once, the frame is gone and the open
// sequence's interrupted write reached every subscription.
TEST_F(BufferOverridesTest, AnInterruptedInlineWriteCountsOnEverySubscription) {
  // The record sits in the physical page too, 0x800 past the data it describes, so the two do not
  // overlap.
  const std::uint32_t record = kPage + 0x800;
  SetWord(record + kVertexBufferAddressOffset, kPage);
  SetWord(record + kVertexBufferSizeOffset, 64);
  Registry().Subscribe(4, 0x7000000, 0x10);  // far from the write
  NativeWriteSubscriptionHub& hub = Registry().hub();
  const std::uint64_t open = hub.open_transactions;
  // One below the largest 64-bit value, so the counter can rise once and no further. The real
  // count is kept in open and put back below, since the hub is shared with later tests.
  hub.open_transactions = ~std::uint64_t{0} - 1;
  PPCContext ctx = Context();
  ctx.r3.u64 = record;
  ctx.r4.u64 = 0x11111111;
  qel::test::LogCapture log;
  Call(kGuestInlineWriterAddress, ctx);
  EXPECT_EQ(hub.open_transactions, ~std::uint64_t{0} - 1);
  hub.open_transactions = open;
  EXPECT_EQ(Word(kPage), 0x11111111u);
  EXPECT_EQ(Word(record), 0u) << "locked once, unlocked once";
  EXPECT_EQ(CurrentInlineWriterProducerFrame(), nullptr);
  // This subscription does not overlap the written address, so matching by range could not have
  // notified it. The single count comes from the interrupted write being applied to every
  // subscription.
  EXPECT_EQ(Registry().NotificationCount(4), 1u);
  EXPECT_TRUE(log.Contains("native writer transaction counter exhausted")) << log.Text();
  EXPECT_TRUE(log.Contains("native inline writer returned without unlock")) << log.Text();
  EXPECT_FALSE(NativeOverridesStopped());
}

// The log lines are capped but the work is not: five texture locks give three lines and ten
// updates give eight, while the lock word and the update counter still reach their full totals.
// These exact numbers need counters that start at zero.
TEST_F(BufferOverridesTest, LogLinesStopAtTheirLimits) {
  qel::test::LogCapture log;
  for (int i = 0; i < 5; ++i) {
    PPCContext ctx = Context(kTextureLockCaller);
    ctx.r3.u64 = kRecord;
    ctx.r4.u64 = kBufferKindTexture;
    Call(kGuestBufferLockAddress, ctx);
  }
  for (int i = 0; i < 10; ++i) NotifyNativeBufferUpdate(memory_.virtual_membase(), kRecord, true);
  // None of the five locks is released, so the word ends at 0x500.
  EXPECT_EQ(Word(kRecord), 5u * 256u);
  EXPECT_EQ(Count(log.Text(), "Native texture lock: preserved CPU lock/fence state; omitted Xbox cache packets"), 3u);
  EXPECT_EQ(Count(log.Text(), "Native buffer update: owner="), 8u);
  EXPECT_TRUE(log.Contains("notification=8")) << log.Text();
  EXPECT_EQ(NativeBufferUpdateCountForTest(), 10u);
}

TEST_F(BufferOverridesTest, TrackedBuffersSharingMemoryAreInvalidatedOnceEach) {
  // Static so that the lambda below can append to it without a capture.
  static std::vector<std::uint32_t> pruned;
  pruned.clear();
  SetNativeBufferMeshPruneForTest([](std::uint32_t word) { pruned.push_back(word); });
  std::mutex bridge;
  for (bool index_usable : {true, false}) {
    pruned.clear();
    NativeWriteSubscriptions buffers;
    const auto track = [&](std::uint32_t key, std::uint32_t start, std::uint32_t bytes, bool physical = true) {
      buffers.Register(key, NativeModelBufferKind::kVertex, 0xA0000000 + start, 4, bytes / 4,
                       physical ? std::optional<std::uint32_t>(start) : std::nullopt);
    };
    // In physical bytes, 0x100 covers 0x1000 to 0x10FF, 0x200 covers 0x1080 to 0x117F and 0x300
    // covers 0x1000 to 0x100F. An update of 0x100 therefore reaches all three, although 0x200 and
    // 0x300 do not touch each other; 0x400 starts at 0x5000 and is left alone.
    track(0x100, 0x1000, 0x100);
    track(0x200, 0x1080, 0x100);
    track(0x300, 0x1000, 0x10);
    track(0x400, 0x5000, 0x10);
    track(0x500, 0x1000, 0x100, false);  // no physical range
    // The second pass leaves the index unrefreshed, and the result must be the same, in the same
    // order. The index may change how the overlaps are found but not which ones.
    if (index_usable) {
      ASSERT_TRUE(RefreshTrackedBufferIndex(buffers));
    }
    NotifyNativeBufferUpdateWith(bridge, buffers, memory_.virtual_membase(), 0x100, false);
    EXPECT_EQ(pruned, (std::vector<std::uint32_t>{0x100, 0x200, 0x300}));
    for (std::uint32_t key : {0x100u, 0x200u, 0x300u}) EXPECT_EQ(buffers.Find(key)->revision, 1u);
    EXPECT_EQ(buffers.Find(0x400)->revision, 0u);
    EXPECT_EQ(buffers.Find(0x500)->revision, 0u);
  }
  // Removes the hook so that later tests do not keep appending to this test's list.
  SetNativeBufferMeshPruneForTest(nullptr);
}

// The overrides remain installed here and only the gate is off. The guest's lock, write and unlock
// must still take effect, with no notification, even though a subscription covers the page, and no
// log line.
TEST_F(BufferOverridesTest, GateOffLeavesOnlyTheGuestRoutine) {
  FLAGS_qel_native_shader_bridge_storage_() = false;
  Registry().Subscribe(3, kPhysicalPage, 0x1000);
  qel::test::LogCapture log;
  PPCContext ctx = Context();
  StepDemoBuffers(ctx, memory_.virtual_membase(), kDemoBufferRewriteFrame);
  EXPECT_EQ(Word(kRecord), 0u);
  EXPECT_EQ(Word(kPage + 12), kDemoRewrittenMeshColour);
  EXPECT_EQ(Registry().NotificationCount(3), 0u);
  EXPECT_FALSE(log.Contains("Native buffer update")) << log.Text();
}


// The model buffer overrides over the demo's routines: its allocator (a
// pool in physical memory), release, copy writer and stream setters.
class ModelBuffersTest : public BufferOverridesTest {
 protected:
  // The tests read a model object by offset: data address at 48, constructed byte at 52, stride at
  // 56, count at 60 and byte size at 64. That ends at 68, so owners 0x80 apart do not overlap.
  // Objects and source data both lie outside the physical window.
  static constexpr std::uint32_t kObjects = 0x70100000;
  static constexpr std::uint32_t kOwner = kObjects;
  static constexpr std::uint32_t kOther = kObjects + 0x80;
  static constexpr std::uint32_t kSource = kObjects + 0x1000;

  void SetUp() override {
    BufferOverridesTest::SetUp();
    ASSERT_TRUE(memory_.LookupHeap(kObjects)->AllocFixed(kObjects, 0x2000, kReserveCommit, kReadWrite));
    ASSERT_TRUE(InstallModelBufferOverrides());
    // The device is reached through two pointers: the global holds the address of a cell, and the
    // cell holds the device address.
    SetWord(kGuestCurrentDeviceGlobal, kDemoCurrentDeviceAddress);
    SetWord(kDemoCurrentDeviceAddress, kDemoDeviceAddress);
    // Fills 2048 bytes, the largest extent a test here constructs successfully, with a changing
    // pattern so that a shifted or short copy shows up in memcmp.
    for (std::uint32_t i = 0; i < 0x800; ++i) Host(kSource)[i] = static_cast<std::uint8_t>(i * 7);
    // Tests that pass local_ work on this fixture's own mutex, records and registry. Tests that go
    // through Call use the process-wide bridge and tracker instead.
    local_.bridge_mutex = &mutex_;
    local_.buffers = &buffers_;
    local_.writes = &writes_;
    local_.memory = &memory_;
  }
  void TearDown() override {
    // The process-wide tracker survives the fixture, so both owners are removed even if a test
    // stopped before its destructor call.
    for (std::uint32_t key : {kOwner, kOther}) TrackedModelBuffers().Remove(key);
    BufferOverridesTest::TearDown();
  }
  PPCContext Vertex(std::uint32_t owner, std::uint32_t stride, std::uint32_t count) {
    PPCContext ctx = Context();
    ctx.r3.u64 = owner;
    ctx.r4.u64 = kSource;
    ctx.r5.u64 = stride;
    ctx.r6.u64 = count;
    return ctx;
  }
  // Index constructors take the count in r5, where vertex constructors take the stride, and need
  // no stride argument.
  PPCContext Index(std::uint32_t owner, std::uint32_t count) {
    PPCContext ctx = Context();
    ctx.r3.u64 = owner;
    ctx.r4.u64 = kSource;
    ctx.r5.u64 = count;
    return ctx;
  }
  // Returns the runtime_error's message, or an empty string on success. The callback sets visible
  // when construction gets that far and nothing here clears it, so the caller must pass it in as
  // false.
  std::string ConstructError(PPCContext ctx, bool index, bool* visible) {
    try {
      ConstructNativeModelBuffer(local_, ctx, memory_.virtual_membase(), index, [&] { *visible = true; });
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "";
  }

  std::mutex mutex_;
  PhysicalWriterRegistry writes_;
  // Built from the hub inside writes_, so writes_ must stay declared above it: members are
  // constructed in order and destroyed in reverse.
  NativeWriteSubscriptions buffers_{&writes_.hub()};
  NativeModelBufferServices local_;
};

TEST_F(ModelBuffersTest, ExtentsThatDoNotFitAreRefusedBeforeAnyGuestCall) {
  struct Case {
    const char* title;
    std::uint32_t stride, count;
    bool refused;
  };
  const Case cases[] = {
      {"stride 2050", 2050, 1, true},
      {"stride 6", 6, 4, true},
      {"stride 0", 0, 4, true},
      {"bytes 0x4000000", 4, 0x1000000, true},
      // 32 bits of stride x count would be 4 bytes and pass.
      {"count 0x40000001 at stride 4", 4, 0x40000001, true},
      {"stride 2048 once", 2048, 1, false},
  };
  // For a refused row visible must stay false, which shows that the extent was rejected before
  // construction reached its callback.
  for (const Case& c : cases) {
    bool visible = false;
    const std::string error = ConstructError(Vertex(kOwner, c.stride, c.count), false, &visible);
    EXPECT_EQ(error, c.refused ? "invalid native model construction extent" : "") << c.title;
    EXPECT_EQ(visible, !c.refused) << c.title;
  }
  // The accepted row comes last, so this is its record: stride 2048 times count 1 gives 2048
  // bytes, all present in the snapshot.
  const NativeTrackedModelBuffer* record = buffers_.Find(kOwner);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->size, 2048u);
  ASSERT_TRUE(record->physical.has_value()) << "the demo's pool is physical memory";
  ASSERT_NE(record->vertex_snapshot, nullptr);
  EXPECT_EQ(std::memcmp(record->vertex_snapshot->data(), Host(kSource), 2048), 0);
}

TEST_F(ModelBuffersTest, TheOverridesBuildTheGuestsObjectAndTrackIt) {
  qel::test::LogCapture log;
  PPCContext ctx = Vertex(kOwner, 16, 4);
  Call(kGuestVertexBufferConstructor, ctx);
  EXPECT_EQ(ctx.r3.u64, 1u);
  // The pool chooses the address, so it is read back from the object and the expected header is
  // built from it.
  const std::uint32_t data = Word(kOwner + 48);
  // The address word has its low two bits set and the size word carries tag bits around the byte
  // size: 16 x 4 = 64, and 64 | 0x10000002 is 0x10000042.
  const std::uint32_t header[8] = {1, 1, 0, 0, 0, 0xFFFF0000, data | 3, 64 | 0x10000002};
  for (std::uint32_t w = 0; w < 8; ++w) EXPECT_EQ(Word(kOwner + 4 * w), header[w]) << w;
  EXPECT_EQ(Word(kOwner + 56), 16u);
  EXPECT_EQ(Word(kOwner + 60), 4u);
  EXPECT_EQ(Word(kOwner + 64), 64u);
  EXPECT_EQ(Host(kOwner + 52)[0], 1);
  EXPECT_EQ(std::memcmp(Host(data), Host(kSource), 64), 0);
  {
    // The tracker is shared, so it is read under the bridge mutex. The block ends the lock before
    // the destructor call below, which changes the same tracker.
    const std::lock_guard lock(BridgeInstance().mutex);
    const NativeTrackedModelBuffer* record = TrackedModelBuffers().Find(kOwner);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->vertex_snapshot, nullptr);
  }
  // The process's tracked-object registry holds the owner while it lives.
  EXPECT_TRUE(IsNativeModelObjectTracked(*BridgeFrameTraceState(), kOwner));
  EXPECT_TRUE(log.Contains("Native model constructor: owner=0x70100000, source=0x70101000, index=false, stride=16, "
                           "count=4"))
      << log.Text();
  EXPECT_TRUE(log.Contains("Native model constructor: copy complete owner=0x70100000")) << log.Text();

  ctx = Context();
  ctx.r3.u64 = kOwner;
  Call(kGuestVertexBufferDestructor, ctx);
  EXPECT_EQ(Host(kOwner + 52)[0], 0);
  EXPECT_EQ(Word(kOwner + 48), 0u) << "released";
  EXPECT_EQ(Word(kOwner + 64), 0u);
  {
    const std::lock_guard lock(BridgeInstance().mutex);
    EXPECT_EQ(TrackedModelBuffers().Find(kOwner), nullptr);
  }
  EXPECT_FALSE(IsNativeModelObjectTracked(*BridgeFrameTraceState(), kOwner));
  EXPECT_TRUE(log.Contains("Native model cleanup completed: owner=0x70100000, index=false, unbound=false")) << log.Text();
  EXPECT_TRUE(log.Contains("Native tracked model objects: forgotten_now=true")) << log.Text();
}

// Stride 6 is refused by the native path, so the call falls back to the guest constructor with the
// same arguments. The guest still sees success in r3, but no tracked record exists.
TEST_F(ModelBuffersTest, ARefusedConstructionRunsTheGuestsConstructor) {
  qel::test::LogCapture log;
  PPCContext ctx = Vertex(kOwner, 6, 4);
  Call(kGuestVertexBufferConstructor, ctx);
  EXPECT_EQ(ctx.r3.u64, 1u);
  EXPECT_EQ(Word(kOwner + 56), 6u) << "the guest's own constructor ran";
  EXPECT_TRUE(log.Contains("invalid native model construction extent")) << log.Text();
  const std::lock_guard lock(BridgeInstance().mutex);
  EXPECT_EQ(TrackedModelBuffers().Find(kOwner), nullptr);
}

// With no indices there is still an allocation and a tracked record, but no bytes to copy, so both
// the snapshot and the host index buffer stay null.
TEST_F(ModelBuffersTest, AnIndexBufferOfNoIndicesIsTrackedAndPublishesNothing) {
  bool visible = false;
  EXPECT_EQ(ConstructError(Index(kOwner, 0), true, &visible), "");
  const std::uint32_t data = Word(kOwner + 48);
  EXPECT_NE(data, 0u);
  // An index header holds the plain data address at offset 24, whereas a vertex header stores its
  // address with the low two bits set.
  EXPECT_EQ(Word(kOwner + 24), data);
  EXPECT_EQ(Word(kOwner + 28), 0u);
  EXPECT_EQ(Word(kOwner), 0x20000002u);
  const NativeTrackedModelBuffer* record = buffers_.Find(kOwner);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->index());
  EXPECT_EQ(record->index_snapshot, nullptr);
  EXPECT_EQ(record->index_buffer, nullptr);
}

TEST_F(ModelBuffersTest, DataOutsideThePhysicalHeapIsTrackedWithoutASubscription) {
  int made = 0;
  // Replaces the creation of the host index buffer, so the test needs no graphics device. It sees
  // 6 indices of 2 bytes, 12 in all, and may return null.
  local_.make_index_buffer = [&](const NativeSnapshotBytes& bytes, std::uint32_t size) {
    ++made;
    EXPECT_EQ(bytes->size(), 12u);
    EXPECT_EQ(size, 2u);
    return std::shared_ptr<const NativeIndexBuffer>();
  };
  // Publication takes the data address from offset 48, so this is the only field the object needs.
  // kSource is not physical memory, hence no range and no subscription.
  SetWord(kOwner + 48, kSource);
  PublishNativeModelBuffer(local_, memory_.virtual_membase(), kOwner, NativeModelBufferKind::kVertex, 16, 4);
  const NativeTrackedModelBuffer* record = buffers_.Find(kOwner);
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(record->physical.has_value());
  ASSERT_NE(record->vertex_snapshot, nullptr) << "published without the hub";
  EXPECT_EQ(writes_.hub().registry.subscriptions.count(kOwner), 0u);
  SetWord(kOther + 48, kSource);
  PublishNativeModelBuffer(local_, memory_.virtual_membase(), kOther, NativeModelBufferKind::kIndex, 2, 6);
  EXPECT_EQ(made, 1);
  // 4 x 0x40000001 is 0x100000004, which would wrap to 4 in 32 bits and look like a valid small
  // buffer.
  EXPECT_THROW(PublishNativeModelBuffer(local_, memory_.virtual_membase(), kOther, NativeModelBufferKind::kVertex, 4,
                                        0x40000001),
               std::runtime_error);
}

// Each buffer is 16 x 8 = 0x80 bytes. The owner ends at 0x10007F and overlaps the second, which
// starts at 0x100040, but not the third at 0x100100. Dropping an overlapped buffer must also
// remove its subscription.
TEST_F(ModelBuffersTest, DestroyingABufferDropsTheBuffersItOverlaps) {
  buffers_.Register(kOwner, NativeModelBufferKind::kVertex, 0xA0100000, 16, 8, 0x100000);
  buffers_.Register(kOther, NativeModelBufferKind::kVertex, 0xA0100040, 16, 8, 0x100040);
  buffers_.Register(kObjects + 0x100, NativeModelBufferKind::kVertex, 0xA0100100, 16, 8, 0x100100);
  DropTrackedModelBuffer(local_, kOwner);
  EXPECT_EQ(buffers_.Find(kOwner), nullptr);
  EXPECT_EQ(buffers_.Find(kOther), nullptr);
  EXPECT_NE(buffers_.Find(kObjects + 0x100), nullptr);
  EXPECT_EQ(writes_.hub().registry.subscriptions.count(kOther), 0u);
}

// The constructed byte at offset 52 is not set, so cleanup clears stride, count and size but
// leaves the data address alone and logs nothing. It must not release 0x1234, which was never
// allocated.
TEST_F(ModelBuffersTest, CleaningUpAnUnconstructedObjectOnlyZeroesItsCounts) {
  qel::test::LogCapture log;
  SetWord(kOwner + 56, 5);
  SetWord(kOwner + 60, 6);
  SetWord(kOwner + 64, 7);
  SetWord(kOwner + 48, 0x1234);
  PPCContext ctx = Context();
  ctx.r3.u64 = kOwner;
  CleanupNativeModelBuffer(local_, ctx, memory_.virtual_membase(), false);
  EXPECT_EQ(Word(kOwner + 56), 0u);
  EXPECT_EQ(Word(kOwner + 60), 0u);
  EXPECT_EQ(Word(kOwner + 64), 0u);
  EXPECT_EQ(Word(kOwner + 48), 0x1234u);
  EXPECT_FALSE(log.Contains("Native model cleanup")) << log.Text();
  // Marking the object as constructed makes cleanup check its type word, and a mismatch with the
  // requested kind throws.
  Host(kOwner + 52)[0] = 1;
  SetWord(kOwner, 2);  // an index buffer's type on a vertex buffer
  EXPECT_THROW(CleanupNativeModelBuffer(local_, ctx, memory_.virtual_membase(), false), std::runtime_error);
}

TEST_F(ModelBuffersTest, ABatchWithAllSetInvalidatesEveryRecordBeforePublication) {
  buffers_.Register(kOther, NativeModelBufferKind::kVertex, kSource, 16, 4, std::nullopt);
  try {
    // The exception leaves this scope before the transaction completes, so what was written is
    // unknown and the hub marks everything as changed. kOther has no physical range, so no range
    // match could reach it.
    NativeWriterTransaction failing(&writes_.hub(), {}, NativeWriterKind::kBulk);
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  qel::test::LogCapture log;
  SetWord(kOwner + 48, kSource);
  // Publishing first accounts for the pending batch. The log's affected=1 is kOther alone, so the
  // new record does not start out invalidated by older writes.
  PublishNativeModelBuffer(local_, memory_.virtual_membase(), kOwner, NativeModelBufferKind::kVertex, 16, 4);
  EXPECT_EQ(buffers_.Find(kOther)->revision, 1u);
  EXPECT_TRUE(log.Contains("Native buffer write batch: ranges=0, all=true, affected=1, all_batches=1")) << log.Text();
}

TEST_F(ModelBuffersTest, AccountingForTheWritesClearsThePendingFlagAndInvalidatesWhatTheyTouched) {
  buffers_.Register(kOwner, NativeModelBufferKind::kVertex, 0xA0100000, 16, 4, 0x100000);
  buffers_.Register(kOther, NativeModelBufferKind::kVertex, 0xA0200000, 16, 4, 0x200000);
  // AccountNativeWriteBatchLocked expects its caller to hold the bridge mutex, which is mutex_ in
  // these services.
  const std::lock_guard lock(mutex_);
  EXPECT_FALSE(AccountNativeWriteBatchLocked(local_)) << "nothing was written";
  // Bytes 0x100010 to 0x100017 fall inside the owner's 64 bytes at 0x100000 and far from the other
  // buffer at 0x200000.
  writes_.Record(0x100010, 8, true, {});
  ASSERT_TRUE(writes_.Written());
  qel::test::LogCapture log;
  EXPECT_TRUE(AccountNativeWriteBatchLocked(local_));
  EXPECT_FALSE(writes_.Written());
  EXPECT_EQ(buffers_.Find(kOwner)->revision, 1u);
  EXPECT_EQ(buffers_.Find(kOther)->revision, 0u);
  EXPECT_TRUE(log.Contains("Native buffer write batch: ranges=1, all=false, affected=1, all_batches=0, pages=0 "
                           "(before group resolution)"))
      << log.Text();
}

// A snapshot is taken outside the registration it will be committed to, so the buffer may be
// registered again in between. Both the generation and the subscription must still match, or stale
// bytes would be published for the new buffer.
TEST_F(ModelBuffersTest, ARegistrationAgainStartsAGenerationThatOldCommitsMiss) {
  buffers_.Register(kOwner, NativeModelBufferKind::kVertex, 0xA0100000, 16, 4, 0x100000);
  const std::uint64_t first = buffers_.Find(kOwner)->generation;
  const auto snapshot = writes_.hub().CaptureSnapshot(kOwner, 0x100000, Host(0xA0100000), 64);
  ASSERT_TRUE(snapshot.has_value());
  buffers_.Register(kOwner, NativeModelBufferKind::kVertex, 0xA0100000, 16, 4, 0x100000);
  EXPECT_NE(buffers_.Find(kOwner)->generation, first);
  EXPECT_FALSE(buffers_.NotifySnapshot(kOwner, first, snapshot->bytes, CommitRequestOf(kOwner, *snapshot), true));
  // The generation is current this time, so the refusal comes from the commit request alone.
  EXPECT_FALSE(buffers_.NotifySnapshot(kOwner, buffers_.Find(kOwner)->generation, snapshot->bytes,
                                       CommitRequestOf(kOwner, *snapshot), true))
      << "the snapshot is of the older subscription";
  EXPECT_EQ(buffers_.Find(kOwner)->vertex_snapshot, nullptr);
}

TEST_F(ModelBuffersTest, TheRegistryRefusesBadMetadata) {
  struct Case {
    const char* title;
    NativeModelBufferKind kind;
    std::uint32_t data, stride, count;
    std::optional<std::uint32_t> physical;
    const char* error;
  };
  // The limits are tested just past the edge: 0xFFFFFFF0 + 32 passes 4 GiB, and 0x1FFFFFF0 + 64
  // passes 0x20000000. The first row's size wraps to 4 in 32 bits, so it is refused only if the
  // product is computed wider.
  const Case cases[] = {
      {"stride 4 count 0x40000001", NativeModelBufferKind::kVertex, 0xA0100000, 4, 0x40000001, std::nullopt,
       "invalid native model buffer metadata"},
      {"index stride 3", NativeModelBufferKind::kIndex, 0xA0100000, 3, 4, std::nullopt,
       "invalid native model buffer metadata"},
      {"data not aligned", NativeModelBufferKind::kVertex, 0xA0100002, 4, 4, std::nullopt,
       "invalid native model buffer metadata"},
      {"data past 4 GiB", NativeModelBufferKind::kVertex, 0xFFFFFFF0, 16, 2, std::nullopt,
       "invalid native model buffer metadata"},
      {"physical past the window", NativeModelBufferKind::kVertex, 0xA0100000, 16, 4, 0x1FFFFFF0,
       "invalid native model physical extent"},
      {"physical with high bits", NativeModelBufferKind::kVertex, 0xA0100000, 16, 4, 0x20000000,
       "invalid native model physical extent"},
  };
  for (const Case& c : cases) {
    try {
      buffers_.Register(kOwner, c.kind, c.data, c.stride, c.count, c.physical);
      ADD_FAILURE() << c.title;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.error) << c.title;
    }
  }
  // A refused registration must leave no partial record behind.
  EXPECT_EQ(buffers_.Find(kOwner), nullptr);
}

}  // namespace
}  // namespace qel::native
