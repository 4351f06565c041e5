/*
 * The routines here take the place of guest code around the fence overrides: they count their
 * calls in Seen, and some also copy registers or change guest memory so that a test can check what
 * an override passed on. FenceTestImage binds them to guest addresses, and SetUp loads that image
 * into the function table before installing the overrides. Tests then build a register set with
 * Context and enter through Call, which looks the address up in the same table. Seen, Ticks and
 * the option flags are process-wide, so SetUp resets the first two and TearDown puts the flags
 * back.
 */
#include "hooks/fence_test_fixture.h"

#include <xmmintrin.h>

#include <memory>

#include "native_graphics/hooks/fences/native_device_statistics.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/fences/native_fence_records.h"
#include "native_graphics/hooks/fences/native_fence_table.h"
#include "native_graphics/hooks/frame/native_swap.h"
#include "native_graphics/native_bridge.h"
#include "test_support/guest_test_image.h"

namespace qel::native::fence_test {

void GuestBegin(PPCContext&, std::uint8_t*) { ++Seen::begins; }
void GuestEnd(PPCContext& ctx, std::uint8_t* base) {
  ++Seen::ends;
  // Copies six consecutive words starting at r3 at the moment of the call, so later changes to the
  // record do not show in the copy.
  for (std::uint32_t word = 0; word < Seen::end_words.size(); ++word) {
    Seen::end_words[word] = LoadWord(base, ctx.r3.u32 + 4 * word);
  }
}
void GuestProducer(PPCContext& ctx, std::uint8_t* base) {
  ++Seen::producers;
  // The address must be worked out before r3 is overwritten with the result. With the default step
  // of 2, a sequence of 10 becomes 12, and r3 returns r4 plus kFenceCommandSize.
  const std::uint32_t word = ctx.r3.u32 + kDeviceIssuedSequenceOffset;
  StoreWord(base, word, LoadWord(base, word) + Seen::producer_step);
  ctx.r3.u64 = ctx.r4.u32 + kFenceCommandSize;
}
void GuestFlip(PPCContext&, std::uint8_t*) { ++Seen::flips; }
void GuestMonitor(PPCContext&, std::uint8_t*) { ++Seen::monitors; }
// Saves below r1 without moving it. With r1 at 0x7000FC00, the low word of r12 goes to 0x7000FBF8,
// r31 to 0x7000FBF0 and r30 to 0x7000FBE8.
void SaveRegisters(PPCContext& ctx, std::uint8_t* base) {
  ++Seen::saves;
  StoreWord(base, ctx.r1.u32 - 8, ctx.r12.u32);
  kuv::StoreBE64(PPCHostAddress(base, ctx.r1.u32 - 0x10), ctx.r31.u64);
  kuv::StoreBE64(PPCHostAddress(base, ctx.r1.u32 - 0x18), ctx.r30.u64);
}
// Mirrors SaveRegisters, so r1 must hold the same value as at the save. The word that came from
// r12 returns in lr, not in r12.
void RestoreRegisters(PPCContext& ctx, std::uint8_t* base) {
  ++Seen::restores;
  ctx.r31.u64 = kuv::LoadBE64(PPCHostAddress(base, ctx.r1.u32 - 0x10));
  ctx.r30.u64 = kuv::LoadBE64(PPCHostAddress(base, ctx.r1.u32 - 0x18));
  ctx.lr = LoadWord(base, ctx.r1.u32 - 8);
}
void FenceCallback(PPCContext& ctx, std::uint8_t*) {
  ++Seen::fence_callbacks;
  Seen::callback_context = ctx;
  // MXCSR is a host register outside PPCContext, so it is read separately to show the
  // floating-point mode the callback ran under.
  Seen::callback_mxcsr = _mm_getcsr();
  // The snapshot above is complete before these registers are overwritten. Zeroing r1 and lr
  // exposes a caller that relies on the callback to preserve them.
  ctx.r3.u64 = 0x1234;
  ctx.r1.u64 = 0;
  ctx.lr = 0;
}
void MonitorCallback(PPCContext& ctx, std::uint8_t*) {
  ++Seen::monitor_callbacks;
  Seen::monitor_context = ctx;
  ctx.r3.u64 = 0x77;
}
void MonitorTail(PPCContext&, std::uint8_t*) { ++Seen::tails; }
void QueueKick(PPCContext&, std::uint8_t*) { ++Seen::kicks; }
void QueueSubmit(PPCContext&, std::uint8_t*) { ++Seen::submits; }
void SwapBracket(PPCContext&, std::uint8_t*) { ++Seen::brackets; }
void GuestSwap(PPCContext&, std::uint8_t*) { ++Seen::guest_swaps; }

// The mapping is static, so pointers to it stay valid after the return. The zero entry ends it,
// and the save and restore routines are each bound at two addresses.
kuv::PPCImageInfo FenceTestImage() {
  static const PPCFuncMapping kFunctions[] = {{kGuestMonitorNotification, &GuestMonitor},
                                              {kGuestStatisticsFlip, &GuestFlip},
                                              {kGuestFenceRecordBegin, &GuestBegin},
                                              {kGuestFenceRecordEnd, &GuestEnd},
                                              {kGuestFenceProducer, &GuestProducer},
                                              {kQueueSubmit, &QueueSubmit},
                                              {kFenceCallback, &FenceCallback},
                                              {kMonitorCallback, &MonitorCallback},
                                              {kMonitorTail, &MonitorTail},
                                              {kGuestSaveRegisters, &SaveRegisters},
                                              {kGuestRestoreRegisters, &RestoreRegisters},
                                              {kQueueKick, &QueueKick},
                                              {kGuestSwapBracket, &SwapBracket},
                                              {kGuestSwapRoutine, &GuestSwap},
                                              {kGuestSwapSaveRegisters, &SaveRegisters},
                                              {kGuestSwapRestoreRegisters, &RestoreRegisters},
                                              {0, nullptr}};
  const kuv::PPCImageInfo info = qel::test::GuestTestImage(kFunctions);
  return info;
}

void FenceHooksTest::SetUp() {
  Seen::Reset();
  Ticks::next = 1000;
  // With a step of 0 the tick source keeps answering 1000 until a test changes it.
  Ticks::step = 0;
  SetNativeFenceTickSourceForTest(&Ticks::Read);
  FLAGS_qel_native_host_storage_() = true;
  for (const auto& [address, size] :
       {std::pair{0x82000000u, 0x20000u}, std::pair{0x82578000u, 0x1000u}, std::pair{0x70000000u, 0x10000u}}) {
    kuv::memory::BaseHeap* heap = memory.LookupHeap(address);
    ASSERT_NE(heap, nullptr);
    ASSERT_TRUE(heap->AllocFixed(address, size, kReserveCommit, kReadWrite)) << std::hex << address;
  }
  ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, FenceTestImage()));
  kernel = std::make_unique<kuv::system::KernelState>(nullptr, memory, exports);
  ASSERT_TRUE(InstallNativeFenceOverrides());
  // The word at offset 0x100 of a control block points to its thread record: 0x70000100 receives
  // 0x70000200 for thread A.
  StoreWord(base(), kPcrA + 0x100, kThreadA);
  StoreWord(base(), kPcrB + 0x100, kThreadB);
  StoreWord(base(), kDevice + kDeviceFenceBlockOffset, kFenceBlock);
}

void FenceHooksTest::TearDown() {
  {
    Bridge& bridge = BridgeInstance();
    // The functions named Locked below need this lock. The inner block releases it before the
    // kernel state and the function table are taken down.
    BridgeLock lock(bridge);
    ReleaseNativeFenceQueuesLocked(bridge);
    NativeFenceStateLocked(bridge).probe_disabled.clear();
    NativeFenceStateLocked(bridge).fence_producer_calls = 0;
    bridge.scene_backend.reset();
  }
  ThisThreadFenceTable().clear();
  ResetNativeOverridesStoppedForTest();
  SetNativeFenceTickSourceForTest(nullptr);
  FLAGS_qel_native_retirement_audit_storage_() = false;
  FLAGS_qel_native_shader_bridge_storage_() = false;
  FLAGS_qel_native_fence_probe_storage_() = false;
  FLAGS_qel_native_host_storage_() = true;
  kernel.reset();
  kuv::runtime::ShutdownFunctionTable();
}

PPCContext FenceHooksTest::Context(std::uint32_t pcr, std::uint32_t r3, std::uint32_t r4, std::uint32_t r5) {
  PPCContext ctx{};
  // r1 becomes 0x7000FC00, which is 0x300 below kRecord, so frames growing downwards stay clear of
  // the record.
  ctx.r1.u64 = kStackTop - 0x400;
  ctx.r13.u64 = pcr;
  ctx.r3.u64 = r3;
  ctx.r4.u64 = r4;
  ctx.r5.u64 = r5;
  ctx.lr = 0x82151500;
  ctx.fpscr = 0x1F80;
  return ctx;
}

// The context is taken by value, so the caller's copy stays as it was and the registers after the
// call are in the return value.
PPCContext FenceHooksTest::Call(std::uint32_t address, PPCContext ctx) {
  kuv::runtime::ResolveIndirectFunction(address)(ctx, base());
  return ctx;
}

}  // namespace qel::native::fence_test
