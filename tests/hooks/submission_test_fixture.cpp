#include "hooks/submission_test_fixture.h"

#include <mutex>

#include "kuv/byte_order.h"
#include "test_support/guest_register_routines.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"

namespace qel::native::submission_test {
namespace {

void Displaced(PPCContext&, std::uint8_t*) { ++Seen::guest_calls; }
void ObserverRange(PPCContext& ctx, std::uint8_t*) {
  ++Seen::observer_ranges;
  Seen::last_range = ctx;
}
void ObserverEnd(PPCContext&, std::uint8_t*) { ++Seen::observer_ends; }
// The context is copied before the hook runs, so last_callback holds the registers as they arrived
// even when the hook changes them.
void SubmitCallback(PPCContext& ctx, std::uint8_t*) {
  ++Seen::callbacks;
  Seen::last_callback = ctx;
  if (Seen::on_callback) Seen::on_callback(ctx);
}
void Append(PPCContext& ctx, std::uint8_t*) {
  ++Seen::appends;
  Seen::last_append = ctx;
  if (Seen::on_append) Seen::on_append(ctx);
  // Set after the hook, so whatever the hook leaves in r3 is replaced by this fixed answer.
  ctx.r3.u64 = 0xA11E;
}
void ListAGrow(PPCContext& ctx, std::uint8_t*) {
  ++Seen::list_a_grows;
  ctx.r3.u64 = 0x82130000;
}
void ListBGrow(PPCContext& ctx, std::uint8_t*) {
  ++Seen::list_b_grows;
  ctx.r3.u64 = 0x82130100;
}
void RingWrap(PPCContext&, std::uint8_t*) { ++Seen::wraps; }
void RangeFlush(PPCContext&, std::uint8_t*) { ++Seen::range_flushes; }
void Reserve(PPCContext& ctx, std::uint8_t*) {
  ++Seen::reserves;
  ctx.r3.u64 = Seen::reserve_answer;
}
// Keeps the low 32 bits of r12 in the word at r1 - 8 and leaves r1 alone. Restore reads the same
// word back into lr, so the pair agrees only when r1 is equal at both calls.
void Save(PPCContext& ctx, std::uint8_t* base) {
  ++Seen::saves;
  kuv::StoreBE32(PPCHostAddress(base, ctx.r1.u32 - 8), ctx.r12.u32);
}
void Restore(PPCContext& ctx, std::uint8_t* base) {
  ++Seen::restores;
  ctx.lr = kuv::LoadBE32(PPCHostAddress(base, ctx.r1.u32 - 8));
}
// The demo's register helpers are the fence records' end routine's callers.
void GuestSignalCommand(PPCContext& ctx, std::uint8_t*) {
  ++Seen::guest_calls;
  ctx.r3.u64 = ctx.r4.u32 + 100;
}

void GuestWorkerLoop(PPCContext& ctx, std::uint8_t*) {
  ++Seen::guest_calls;
  ctx.r3.u64 = 1;
}
void StateApply(PPCContext&, std::uint8_t*) { ++Seen::state_applies; }
// A copy the command interpreter reaches through random words may name any
// address; outside the committed image it fails as a guest fault would.
void CopyMemory(PPCContext& ctx, std::uint8_t* base) {
  // The end is summed in 64 bits because a 32-bit sum could wrap: 0xFFFFFFF0 plus 0x20 would
  // become 0x10 and pass the upper bound. A zero-length copy still needs both addresses inside the
  // image or at its end.
  const auto inside = [](std::uint32_t address, std::uint32_t bytes) {
    return address >= test::kGuestImageBase &&
           std::uint64_t{address} + bytes <= std::uint64_t{test::kGuestImageBase} + test::kGuestImageSize;
  };
  if (!inside(ctx.r3.u32, ctx.r5.u32) || !inside(ctx.r4.u32, ctx.r5.u32)) {
    throw std::runtime_error("guest copy outside the test image");
  }
  for (std::uint32_t i = 0; i < ctx.r5.u32; ++i) {
    *PPCHostAddress(base, ctx.r3.u32 + i) = *PPCHostAddress(base, ctx.r4.u32 + i);
  }
}
// The request is recorded before the failure check, so the count includes the current call. With
// allocate_fails_at = 2 the first call succeeds, and the second and later ones answer 0 without
// moving the heap.
void DeviceAllocate(PPCContext& ctx, std::uint8_t*) {
  Seen::allocations.emplace_back(ctx.r3.u32, ctx.r4.u32);
  if (Seen::allocate_fails_at != 0 && Seen::allocations.size() >= Seen::allocate_fails_at) {
    ctx.r3.u64 = 0;
    return;
  }
  const std::uint32_t block = kDeviceHeap + Seen::heap_next;
  // Sizes round up to 32 bytes, so 33 bytes take 64. A request for 0 bytes takes no space, and the
  // next block gets the same address.
  Seen::heap_next += (ctx.r3.u32 + 31) & ~31u;
  ctx.r3.u64 = block;
}
// Only records the address; the bump allocator never hands a freed block out again.
void DeviceFree(PPCContext& ctx, std::uint8_t*) { Seen::frees.push_back(ctx.r3.u32); }
void DeviceFill(PPCContext& ctx, std::uint8_t* base) {
  for (std::uint32_t i = 0; i < ctx.r5.u32; ++i) *PPCHostAddress(base, ctx.r3.u32 + i) = ctx.r4.u8;
}
void CacheFlush(PPCContext&, std::uint8_t*) { ++Seen::cache_flushes; }
void EventWait(PPCContext& ctx, std::uint8_t*) {
  ++Seen::event_waits;
  Seen::last_event_wait = ctx;
  // Read during the call because the value belongs to this moment on this thread; a test looking
  // after the return could find another hook.
  Seen::event_wait_hook = ThisThreadHookState().current_hook;
}
void WorkerJob(PPCContext& ctx, std::uint8_t*) {
  ++Seen::jobs;
  Seen::last_job = ctx;
}

}  // namespace

kuv::PPCImageInfo SubmissionTestImage() {
  // Static storage keeps the table valid after this function returns. Routines that tests expect
  // to be overridden share Displaced, so one counter covers them, and the cache and reset register
  // helpers share Save and Restore.
  static const PPCFuncMapping kFunctions[] = {
      {kGuestFenceRecordBegin, &Displaced},
      {kGuestFenceRecordEnd, &Displaced},
      {kGuestWaitStep, &Displaced},
      {kGuestRingPositionWait, &Displaced},
      {kGuestRingDrainWait, &Displaced},
      {kGuestRingWrite, &Displaced},
      {kGuestPendingListAppend, &Append},
      {kGuestCommandReserve, &Reserve},
      {kGuestSubmitRanges, &Displaced},
      {kGuestCacheRanges, &Displaced},
      {kGuestFenceProducer, &Displaced},
      {kGuestDispatchRange, &Displaced},
      {kGuestFenceWait, &Displaced},
      {kSignalCommandAddress, &GuestSignalCommand},
      {kGuestListBGrow, &ListBGrow},
      {kGuestRingWrap, &RingWrap},
      {kGuestDescriptorSubmission, &Displaced},
      {kGuestTrackedRangeFlush, &RangeFlush},
      {kGuestSubmissionFlush, &Displaced},
      {kGuestDeviceReset, &Displaced},
      {kGuestDeviceDrain, &Displaced},
      {kGuestListAGrow, &ListAGrow},
      {kGuestWorkerWait, &Displaced},
      {kGuestWorkerEventWait, &EventWait},
      {kGuestSignalSaveRegisters, &test::GuestRegisterSave<kGuestSignalSaveRegisters>},
      {kGuestSignalRestoreRegisters, &test::GuestRegisterRestore<kGuestSignalRestoreRegisters>},
      {kGuestWorkerLoop, &GuestWorkerLoop},
      {kGuestWorkerCommands, &Displaced},
      {kGuestWorkerStateApply, &StateApply},
      {kGuestCopyMemory, &CopyMemory},
      {kWorkerJob, &WorkerJob},
      {kObserverRange, &ObserverRange},
      {kObserverEnd, &ObserverEnd},
      {kSubmitCallback, &SubmitCallback},
      {kGuestCacheSaveRegisters, &Save},
      {kGuestDeviceAllocate, &DeviceAllocate},
      {kGuestDeviceFree, &DeviceFree},
      {kGuestResetSaveRegisters, &Save},
      {kGuestResetRestoreRegisters, &Restore},
      {0x821E9BA0, &DeviceFill},
      {0x82141AB8, &CacheFlush},
      {kGuestCacheRestoreRegisters, &Restore},
      {0, nullptr}};
  return test::GuestTestImage(kFunctions);
}

void SubmissionTest::SetUp() {
  Seen::Reset();
  Start(SubmissionTestImage());
  kuv::kernel::InitializeKernel(nullptr, kernel.get());
  FLAGS_qel_native_host_storage_() = true;
  ResetNativeOverridesStoppedForTest();
  ResetNativeWorkerSignalsForTest();
  ResetNativeDispatchAuditForTest();
  ResetNativeFenceProbeForTest();
  ASSERT_TRUE(InstallNativeFenceOverrides());
  ASSERT_TRUE(InstallNativeWorkerSignalOverrides());
  ASSERT_TRUE(InstallNativeSubmissionOverrides());
  {
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    bridge.scene_backend = backend;
    ResetSubmissionCursorsForTest();
  }
  // The factory captures this fixture and reads its backend when called, so TearDown has to remove
  // it before the fixture is destroyed.
  SetNativeSignalQueueFactoryForTest([this](Bridge&) {
    return std::make_unique<NativeSignalQueue>(NativeSignalQueue::ConstructOnBackend(*backend, 4096));
  });
  SetWord(kPcr + kPcrThreadOffset, kThread);
  SetWord(kThread + kThreadIdOffset, kThreadId);
  SetWord(kDevice + kDeviceFenceBlockOffset, kFenceBlock);
  SetWord(kDevice + kDeviceRingIndexMaskOffset, kMask);
  SetWord(kCurrentDeviceGlobal, kDeviceHolder);
  SetWord(kDeviceHolder, kDevice);
  // The cursor names the last word written, so a run's length is cursor + 4 - run start. One word
  // below kRing therefore means an empty run.
  SetWord(kDevice + kDeviceRingCursorOffset, kRing - 4);
  SetWord(kDevice + kDeviceRunStartOffset, kRing);
  SetWord(kDevice + kDeviceRingEndOffset, kRing + 0x10000);
  SetU64(kDevice + kDeviceTrackedRangeOffset, kTrackedRangeEmpty);
  SetWord(kObserver, kObserverTable);
  SetWord(kObserverTable + 24, kObserverRange);
  SetWord(kObserverTable + 28, kObserverEnd);
  // Both link words of an event hold the address of the first one, the form of an empty circular
  // list, so no slot starts with a waiter.
  for (std::uint32_t slot = 0; slot < kWorkerSlots; ++slot) {
    const std::uint32_t event = kDevice + kWorkerEventsOffset + kWorkerEventStride * slot;
    SetWord(event + 8, event + 8);
    SetWord(event + 12, event + 8);
  }
}

void SubmissionTest::TearDown() {
  {
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    // Completions refer to their backend by plain reference, so the queues are released while the
    // fixture still owns it.
    ReleaseNativeFenceQueuesLocked(bridge);
    NativeFenceStateLocked(bridge).fence_producer_calls = 0;
    ResetSubmissionCursorsForTest();
  }
  ResetNativeWorkerSignalsForTest();
  SetNativeSignalQueueFactoryForTest(nullptr);
  {
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    bridge.scene_backend.reset();
  }
  // Some tests open a record and never end it. This clears the table of the thread running
  // TearDown, so the next test can use the same record address.
  ThisThreadFenceTable().clear();
  ResetNativeOverridesStoppedForTest();
  // The flags outlive the fixture, so each goes back to a fixed value whatever the test set.
  FLAGS_qel_native_wait_stall_ms_storage_() = 5000;
  FLAGS_qel_native_hook_timings_storage_() = false;
  FLAGS_qel_native_fence_probe_storage_() = false;
  FLAGS_qel_native_validate_wait_storage_() = false;
  FLAGS_qel_native_shader_bridge_storage_() = false;
  FLAGS_qel_native_host_storage_() = false;
  Stop();
}

// Points r13 at the block from which SetUp's words lead to kThread and kThreadId, so the call
// appears to come from that guest thread. Registers not set here are zero.
PPCContext SubmissionTest::Context(std::uint32_t r3, std::uint32_t r4, std::uint32_t r5) {
  PPCContext ctx{};
  ctx.r1.u64 = test::kGuestStackTop;
  ctx.r13.u64 = kPcr;
  ctx.r3.u64 = r3;
  ctx.r4.u64 = r4;
  ctx.r5.u64 = r5;
  ctx.lr = 0x82151500;
  return ctx;
}

// The reset comes first to set up the record with its mask; the cursor is stored under the same
// lock, so no other lock holder sees the state between.
void SubmissionTest::ResetCursor(std::uint32_t cursor, std::uint32_t mask) {
  const BridgeLock lock(BridgeInstance());
  ResetSubmissionCursor(kDevice, mask);
  StoreSubmissionCursor(kDevice, cursor);
}

std::uint32_t SubmissionTest::HostCursor() {
  const BridgeLock lock(BridgeInstance());
  return RequireSubmissionCursor(kDevice).cursor;
}

// Each descriptor takes 8 bytes, the word count before the address, so a second range starts at
// address + 8. No end marker is written.
void SubmissionTest::SetRanges(std::uint32_t address, std::initializer_list<NativeSignalRange> ranges) {
  for (const NativeSignalRange& range : ranges) {
    SetWord(address, range.words);
    SetWord(address + 4, range.address);
    address += 8;
  }
}

// The lock covers only the lookup, which creates the queue if needed, and is released before the
// caller uses the reference.
NativeCompletionQueue& SubmissionTest::Queue() {
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  return EnsureDeviceCompletionQueueLocked(bridge, kDevice);
}

}  // namespace qel::native::submission_test
