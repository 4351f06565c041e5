// The demo title's fence and statistics routines: fence records that
// bracket a GPU-bound stretch and count its busy ticks into the device, the
// fence producer, the per-present statistics flip and the monitor
// notification, with the register save and restore helpers of their frames.

#include <bit>

#include "guest_records.h"
#include "guest_records_fences.h"
#include "kuv/chrono/clock.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

constexpr std::uint32_t kPcrThreadOffset = 0x100;
constexpr std::uint32_t kThreadKernelTimeOffset = 0x58;
constexpr std::uint32_t kFenceScaleConstant = 0x82002170;
constexpr std::uint32_t kFenceEndFrame = 96;
constexpr std::uint32_t kFlipFrame = 384;
constexpr std::uint32_t kMonitorFrame = 128;
constexpr std::uint32_t kFenceCommandSize = 40;
// The fence command the GPU would execute: type, fence block, sequence, value.
constexpr std::uint32_t kFenceCommandType = 0xC0044600;

std::uint32_t GuestTicks() { return static_cast<std::uint32_t>(kuv::chrono::Clock::QueryGuestTickCount()); }

std::uint32_t KernelTime(PPCContext& ctx, std::uint8_t* base) {
  return PPC_LOAD_U32(PPC_LOAD_U32(ctx.r13.u32 + kPcrThreadOffset) + kThreadKernelTimeOffset);
}

// The word at the word at `pointer`; 0 for a null pointer.
std::uint32_t Through(std::uint8_t* base, std::uint32_t pointer) {
  const std::uint32_t variable = PPC_LOAD_U32(pointer);
  return variable == 0 ? 0 : PPC_LOAD_U32(variable);
}

}  // namespace

// Register save helper: r12 (the caller's LR) at r1 - 8, r28 to r31 below.
PPC_FUNC_IMPL(sub_821E7F78) {
  PPC_STORE_U32(ctx.r1.u32 - 8, ctx.r12.u32);
  PPC_STORE_U64(ctx.r1.u32 - 0x10, ctx.r31.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x18, ctx.r30.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x20, ctx.r29.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x28, ctx.r28.u64);
}

// Register restore helper: the saved registers and LR back.
PPC_FUNC_IMPL(sub_821E7FC8) {
  ctx.r31.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x10);
  ctx.r30.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x18);
  ctx.r29.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x20);
  ctx.r28.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x28);
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

// Fence record begin: r3 = record (24 bytes), r4 = device, r5 = kind.
PPC_FUNC_IMPL(sub_821394D8) {
  const std::uint32_t record = ctx.r3.u32;
  const std::uint32_t kernel_time = KernelTime(ctx, base);
  PPC_STORE_U32(record, ctx.r4.u32);
  PPC_STORE_U32(record + kFenceRecordKindOffset, ctx.r5.u32);
  PPC_STORE_U32(record + kFenceRecordSeenOffset, PPC_LOAD_U32(PPC_LOAD_U32(ctx.r4.u32 + kDeviceFenceBlockOffset)));
  PPC_STORE_U32(record + kFenceRecordKernelBeginOffset, kernel_time);
  PPC_STORE_U32(record + kFenceRecordKernelStartOffset, kernel_time);
  PPC_STORE_U32(record + kFenceRecordTickOffset, GuestTicks());
}

// Fence record end: r3 = record. Adds the ticks since the begin to the
// device's busy ticks (kind 3 apart, kind 0 not at all) and tells the
// device callback, if any.
PPC_FUNC_IMPL(sub_82139508) {
  const std::uint32_t record = ctx.r3.u32;
  const std::uint32_t kind = PPC_LOAD_U32(record + kFenceRecordKindOffset);
  if (kind == 0) return;
  const std::uint32_t ticks = GuestTicks() - PPC_LOAD_U32(record + kFenceRecordTickOffset);
  const std::uint32_t device = PPC_LOAD_U32(record);
  const std::uint32_t counter =
      device + (kind == kSwapFenceKind ? kDeviceBusyTicksKind3Offset : kDeviceBusyTicksOffset);
  PPC_STORE_U64(counter, PPC_LOAD_U64(counter) + ticks);
  const std::uint32_t callback = PPC_LOAD_U32(device + kDeviceFenceCallbackOffset);
  if (callback == 0) return;
  const std::uint64_t lr = ctx.lr;
  const std::uint32_t kernel_start = PPC_LOAD_U32(record + kFenceRecordKernelStartOffset);
  ctx.r1.u64 -= kFenceEndFrame;
  ctx.r3.u64 = 0;
  ctx.r4.u64 = kind;
  ctx.r6.s64 = static_cast<std::int64_t>(KernelTime(ctx, base)) - static_cast<std::int64_t>(kernel_start);
  const float scale = std::bit_cast<float>(PPC_LOAD_U32(device + kDeviceTickScaleOffset));
  const float constant = std::bit_cast<float>(PPC_LOAD_U32(kFenceScaleConstant));
  const float product = static_cast<float>(ticks) * scale;
  ctx.f[1].f64 = static_cast<double>(product * constant);
  PPC_CALL_INDIRECT(callback, 0x821395B8);
  ctx.r1.u64 += kFenceEndFrame;
  ctx.lr = lr;
}

// Fence producer: r3 = device, r4 = 40 bytes of command space. Writes the
// fence command, keeps the cursor and epoch it carries and advances the
// issued sequence by 2; answers the end of the command.
PPC_FUNC_IMPL(sub_8213C788) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t command = ctx.r4.u32;
  const std::uint32_t issued = PPC_LOAD_U32(device + kDeviceIssuedSequenceOffset);
  const std::uint32_t cursor = PPC_LOAD_U32(device + kDeviceRingCursorOffset);
  const std::uint32_t epoch = PPC_LOAD_U32(device + kDeviceEpochOffset);
  GuestRecordWriter(base, command, kFenceCommandSize)
      .U32(kFenceCommandType)
      .U32(PPC_LOAD_U32(device + kDeviceFenceBlockOffset))
      .U32(issued)
      .U32(cursor | (epoch & 3))
      .Zeros(kFenceCommandSize - 16);
  PPC_STORE_U32(device + kDeviceProducedEpochOffset, epoch);
  PPC_STORE_U32(device + kDeviceProducedCursorOffset, cursor);
  PPC_STORE_U32(device + kDeviceIssuedSequenceOffset, issued + 2);
  ctx.r3.u64 = command + kFenceCommandSize;
}

// Statistics flip: r3 = device. Counts the flip, keeps the ticks since the
// previous one, publishes the busy ticks of the period and starts the next,
// then notifies the monitor. (The demo's device never sets up the service
// queue.)
PPC_FUNC_IMPL(sub_82139228) {
  const std::uint32_t device = ctx.r3.u32;
  ctx.r12.u64 = ctx.lr;
  PPC_CALL_GUEST(kGuestSaveRegisters, 0x82139230);
  PPC_STORE_U32(ctx.r1.u32 - kFlipFrame, ctx.r1.u32);
  ctx.r1.u64 = ctx.r1.u32 - kFlipFrame;
  ctx.r31.u64 = device;
  ctx.r30.u64 = 0;

  const std::uint32_t previous_low = PPC_LOAD_U32(device + kDeviceFlipTickLowOffset);
  const std::uint32_t previous_high = PPC_LOAD_U32(device + kDeviceFlipTickHighOffset);
  PPC_STORE_U32(device + kDeviceFlipCountOffset, PPC_LOAD_U32(device + kDeviceFlipCountOffset) + 1);
  const std::uint64_t now = kuv::chrono::Clock::QueryGuestTickCount();
  if (previous_low != 0 || previous_high != 0) {
    PPC_STORE_U32(device + kDeviceFlipTicksOffset, static_cast<std::uint32_t>(now) - previous_low);
  }
  PPC_STORE_U32(device + kDevicePublishedBusyKind3Offset,
                static_cast<std::uint32_t>(PPC_LOAD_U64(device + kDeviceBusyTicksKind3Offset)));
  PPC_STORE_U32(device + kDevicePublishedBusyOffset,
                static_cast<std::uint32_t>(PPC_LOAD_U64(device + kDeviceBusyTicksOffset)));
  PPC_STORE_U64(device + kDeviceBusyTicksKind3Offset, 0);
  PPC_STORE_U64(device + kDeviceBusyTicksOffset, 0);
  PPC_STORE_U32(device + kDeviceFlipTickLowOffset, static_cast<std::uint32_t>(now));
  PPC_STORE_U32(device + kDeviceFlipTickHighOffset, static_cast<std::uint32_t>(now >> 32));

  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestMonitorNotification, 0x821394A4);
  const std::uint32_t monitor = Through(base, kGuestMonitorRecordPointer);
  if (monitor != 0 && PPC_LOAD_U32(monitor + 4) != 0) {
    ctx.r3.u64 = 0;
    PPC_CALL_INDIRECT(PPC_LOAD_U32(monitor + 4), 0x821394D0);
  }

  ctx.r1.u64 = ctx.r1.u32 + kFlipFrame;
  PPC_CALL_GUEST(kGuestRestoreRegisters, static_cast<std::uint32_t>(ctx.lr));
}

// Monitor notification: r3 = device. Outside monitor modes 11 to 17, tells
// the monitor callback (the monitor record's, else the start-up record's) of
// the flip: message 46 and the flip count.
PPC_FUNC_IMPL(sub_82138858) {
  const std::uint32_t device = ctx.r3.u32;
  // Modes 11 to 17 have branches of their own, none of which the demo needs.
  const std::uint32_t mode = PPC_LOAD_U32(kGuestMonitorMode);
  if (mode >= 11 && mode <= 17) return;
  std::uint32_t callback = 0;
  if (const std::uint32_t monitor = Through(base, kGuestMonitorRecordPointer)) {
    callback = PPC_LOAD_U32(monitor);
  } else if (const std::uint32_t startup = Through(base, kGuestStartupRecordPointer)) {
    callback = PPC_LOAD_U32(startup + 0x18);
  }
  if (callback == 0) return;
  const std::uint64_t lr = ctx.lr;
  const std::uint64_t r30 = ctx.r30.u64;
  ctx.r1.u64 -= kMonitorFrame;
  ctx.r30.u64 = device;
  ctx.r3.u64 = 46;
  ctx.r4.u64 = PPC_LOAD_U32(device + kDeviceFlipCountOffset);
  PPC_CALL_INDIRECT(callback, 0x82138B8C);
  ctx.r1.u64 += kMonitorFrame;
  ctx.r30.u64 = r30;
  ctx.lr = lr;
}
