/*
 * Counts a device's flips, publishes the tick and busy totals of the period that just ended, and
 * drives the device's four-entry service queue and the monitor callbacks. With fence tracking on,
 * RunGuestBody82139228 rebuilds the guest's frame, runs the startup step and FlipStatistics, sets
 * up or services the queue according to the state word, and ends with the monitor routines. With
 * tracking off, both overrides go straight to the guest. The steps share the big-endian device
 * words in guest memory and also r30, which the body sets to 0 and the helpers store as their
 * zero.
 */
#include "native_graphics/hooks/fences/native_device_statistics.h"

#include <atomic>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "kuv/runtime/function_table.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::native {
namespace {

GuestOverride g_flip{"device statistics flip", kGuestStatisticsFlip};
GuestOverride g_monitor{"monitor notification", kGuestMonitorNotification};

// The parameter record lives inside this frame: 0x60 + 240 = 336 bytes, within 384. A larger
// record or offset must keep that sum inside the frame.
constexpr std::uint32_t kFlipFrame = 384;
constexpr std::uint32_t kParameterRecordOffset = 0x60;
constexpr std::uint32_t kParameterRecordSize = 240;
constexpr std::uint32_t kStartupConfigWord = 0x820097D8;

// Guest routines the flip calls, and the return addresses inside the flip.
constexpr std::uint32_t kGuestFill = 0x821E9BA0;
constexpr std::uint32_t kGuestQueueSetup = 0x82142398;
constexpr std::uint32_t kGuestQueueEntryCreate = 0x82142480;
constexpr std::uint32_t kGuestQueueStart = 0x82142518;
constexpr std::uint32_t kGuestBufferAllocate = 0x8212F420;
constexpr std::uint32_t kGuestQueueKick = 0x8252B718;
constexpr std::uint32_t kGuestQueueSubmit = 0x82142B38;
constexpr std::uint32_t kReturnFromSave = 0x82139230;
constexpr std::uint32_t kReturnFromStartupRun = 0x82139274;
constexpr std::uint32_t kReturnFromStartupConfigure = 0x82139420;
constexpr std::uint32_t kReturnFromFill = 0x821392F4;
constexpr std::uint32_t kReturnFromQueueSetup = 0x82139350;
constexpr std::uint32_t kReturnFromQueueEntryCreate = 0x82139378;
constexpr std::uint32_t kReturnFromQueueStart = 0x82139394;
constexpr std::uint32_t kReturnFromBufferAllocate = 0x821393C0;
constexpr std::uint32_t kReturnFromQueueKick = 0x821393F0;
constexpr std::uint32_t kReturnFromQueueSubmit = 0x82139418;
constexpr std::uint32_t kReturnFromMonitor = 0x821394A4;
constexpr std::uint32_t kReturnFromMonitorTail = 0x821394D0;

constexpr std::uint32_t kStartupRunOffset = 0x10;
constexpr std::uint32_t kStartupConfigureOffset = 0x0C;
constexpr std::uint32_t kStartupRecordOffset = 0x20;
constexpr std::uint32_t kFallbackMonitorOffset = 0x18;
constexpr std::uint32_t kMonitorTailOffset = 4;
constexpr std::uint32_t kQueueStateSetUp = 1;
constexpr std::uint32_t kQueueStateRunning = 2;

// What the set-up stores into the parameter record: (offset, value).
constexpr std::pair<std::uint32_t, std::uint32_t> kParameterWords[] = {
    {4, 1}, {44, 30}, {60, 8}, {64, 13}, {68, 37}, {116, 200}, {216, 19}, {220, 19}, {224, 6}, {228, 25}, {232, 26}};

std::uint32_t Word(const GuestReader& reader, std::uint32_t device, std::uint32_t offset) {
  return FenceGuestWord(reader, FenceGuestAddress(device, offset));
}

// Guest registers are 64 bits wide and the guest loads such constants sign-extended: 0xA2800000
// becomes 0xFFFFFFFFA2800000.
std::int64_t SignExtend(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// A two-step startup driven by the mode word, at most one step per flip. Bit 0x100 alone
// configures; on success the mode trades it for 0x400, so the next flip takes the run step, which
// clears the mode. Mode 0x110 configures with r4 = 0x10 << 20 = 0x01000000 and becomes 0x410.
void StartupBranch(PPCContext& ctx, std::uint8_t* base, const GuestReader& reader, std::uint32_t device) {
  const std::uint32_t mode = Word(reader, device, kDeviceModeOffset);
  if ((mode & 0x500) == 0) return;
  const std::uint32_t holder = FenceGuestWordThrough(reader, kGuestStartupRecordPointer);
  const std::uint32_t record =
      holder == 0 ? 0 : FenceGuestWord(reader, FenceGuestAddress(holder, kStartupRecordOffset));
  // Tested first, so a mode with both bits set runs and does not configure again.
  if ((mode & 0x400) != 0) {
    CallGuestIndirect(ctx, base, FenceGuestWord(reader, FenceGuestAddress(record, kStartupRunOffset)),
                      kReturnFromStartupRun);
    WriteTrackedGuestWord(base, FenceGuestAddress(device, kDeviceStartupResultOffset), ctx.r3.u32);
    // r30 is the 0 the flip body loaded; a zero mode ends the startup whatever the call returned.
    WriteTrackedGuestWord(base, FenceGuestAddress(device, kDeviceModeOffset), ctx.r30.u32);
    return;
  }
  ctx.r3.s64 = SignExtend(kStartupConfigWord);
  ctx.r4.s64 = SignExtend((mode & 0xFF) << 20);
  CallGuestIndirect(ctx, base, FenceGuestWord(reader, FenceGuestAddress(record, kStartupConfigureOffset)),
                    kReturnFromStartupConfigure);
  const std::uint32_t result = ctx.r3.u32;
  WriteTrackedGuestWord(base, FenceGuestAddress(device, kDeviceStartupResultOffset), result);
  // The result is read as a signed status: a negative one clears the mode and abandons the
  // startup, anything else keeps the low bits for the run step.
  const std::uint32_t next_mode = static_cast<std::int32_t>(result) < 0 ? ctx.r30.u32 : ((mode & ~0x500u) | 0x400u);
  WriteTrackedGuestWord(base, FenceGuestAddress(device, kDeviceModeOffset), next_mode);
}

// The flip proper; answers the queue state.
std::uint32_t FlipStatistics(std::uint8_t* base, const GuestReader& reader, std::uint32_t device) {
  // Opened before the first store and closed when the function returns, so it is no longer open
  // when the queue steps call guest routines and open transactions of their own.
  std::optional<NativeWriterTransaction> transaction;
  OpenDeviceStatisticsTransaction(transaction, base, device);
  // The plain sum cannot wrap, because opening the transaction already checked the whole block
  // against 2^32. The element size of 8 is for the 64-bit exchanges below.
  std::uint8_t* block = ResolveGuestWriteBytes(reader, device + kDeviceStatisticsOffset, kDeviceStatisticsSize, 8);
  const auto at = [block](std::uint32_t offset) { return block + (offset - kDeviceStatisticsOffset); };
  const std::uint32_t previous_low = kuv::LoadBE32(at(kDeviceFlipTickLowOffset));
  const std::uint32_t previous_high = kuv::LoadBE32(at(kDeviceFlipTickHighOffset));
  kuv::StoreBE32(at(kDeviceFlipCountOffset), kuv::LoadBE32(at(kDeviceFlipCountOffset)) + 1);
  const std::uint64_t now = NativeFenceGuestTicks();
  // A zero stored tick means no earlier flip, so the first flip publishes no period. The
  // subtraction is modulo 2^32 and survives a wrap of the low word: from 0xFFFFFFF0 to 0x00000010
  // gives 0x20.
  if (previous_low != 0 || previous_high != 0) {
    kuv::StoreBE32(at(kDeviceFlipTicksOffset), static_cast<std::uint32_t>(now) - previous_low);
  }
  // Taken with an exchange: a fence record ending meanwhile counts in the
  // next period instead of being lost.
  const auto take = [&](std::uint32_t offset) {
    // The counter is big-endian in guest memory, so the old value is swapped before its low 32
    // bits are published. Zero needs no swap.
    const std::uint64_t old = std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(at(offset))).exchange(0);
    return static_cast<std::uint32_t>(kuv::ByteSwap(old));
  };
  kuv::StoreBE32(at(kDevicePublishedBusyKind3Offset), take(0x4E40));
  kuv::StoreBE32(at(kDevicePublishedBusyOffset), take(0x4E38));
  kuv::StoreBE32(at(kDeviceFlipTickLowOffset), static_cast<std::uint32_t>(now));
  kuv::StoreBE32(at(kDeviceFlipTickHighOffset), static_cast<std::uint32_t>(now >> 32));
  const std::uint32_t state = Word(reader, device, kDeviceQueueStateOffset);
  // Reported after the last store of the block, while the transaction is still open.
  NoteDeviceStatisticsWrite(base, device);
  return state;
}

// Fills a parameter record on the guest stack, creates what the device lacks, starts the queue and
// moves it to the running state. Needs the flip's frame pushed, since the record is addressed from
// r1.
void SetUpQueue(PPCContext& ctx, std::uint8_t* base, const GuestReader& reader, std::uint32_t device) {
  const std::uint32_t parameters = FenceGuestAddress(ctx.r1.u32, kParameterRecordOffset);
  // Called for its check alone: it throws if the record's end would reach 2^32.
  FenceGuestAddress(parameters, kParameterRecordSize);
  ctx.r3.u64 = parameters;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = kParameterRecordSize;
  CallGuestAddress(ctx, base, kGuestFill, kReturnFromFill);
  std::uint8_t* record = ResolveGuestWriteBytes(reader, parameters, kParameterRecordSize, 4);
  kuv::StoreBE32(record, ctx.r30.u32);
  // The loop has no bounds check. The highest offset, 232, ends at byte 236 of the 240.
  for (const auto& [offset, value] : kParameterWords) kuv::StoreBE32(record + offset, value);

  const bool flag = (reader.Bytes(FenceGuestAddress(device, kDeviceFlagsByteOffset), 1)[0] & 1) != 0;
  if (!flag) {
    ctx.r3.u64 = device;
    ctx.r4.u64 = 1;
    CallGuestAddress(ctx, base, kGuestQueueSetup, kReturnFromQueueSetup);
  }
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t entry = FenceGuestAddress(device, kDeviceQueueEntriesOffset + 4 * i);
    // Entries that already exist are kept, so a repeated set-up creates just the missing ones. The
    // buffer below follows the same rule.
    if (FenceGuestWord(reader, entry) != 0) continue;
    ctx.r3.u64 = device;
    ctx.r4.u64 = 1;
    CallGuestAddress(ctx, base, kGuestQueueEntryCreate, kReturnFromQueueEntryCreate);
    WriteTrackedGuestWord(base, entry, ctx.r3.u32);
  }
  ctx.r3.u64 = device;
  ctx.r4.u64 = parameters;
  ctx.r5.u64 = 0;
  CallGuestAddress(ctx, base, kGuestQueueStart, kReturnFromQueueStart);
  // Equal indices mean an empty queue to ServiceQueue.
  WriteTrackedGuestWord(base, FenceGuestAddress(device, kDeviceQueueConsumedOffset), ctx.r30.u32);
  WriteTrackedGuestWord(base, FenceGuestAddress(device, kDeviceQueueProducedOffset), ctx.r30.u32);
  if (Word(reader, device, kDeviceQueueBufferOffset) == 0) {
    ctx.r3.u64 = 32;
    ctx.r4.s64 = SignExtend(0xA2800000);
    CallGuestAddress(ctx, base, kGuestBufferAllocate, kReturnFromBufferAllocate);
    WriteTrackedGuestWord(base, FenceGuestAddress(device, kDeviceQueueBufferOffset), ctx.r3.u32);
  }
  // Stored last: if an earlier step throws, the queue is not marked running with entries or a
  // buffer missing.
  WriteTrackedGuestWord(base, FenceGuestAddress(device, kDeviceQueueStateOffset), kQueueStateRunning);
}

// Submits at most one entry per flip. Indices run 0 to 3, and one slot stays unused to tell full
// from empty: from produced = consumed = 0 it submits entries 1, 2 and 3 on successive flips, then
// next is 0, equals consumed, and nothing is submitted until consumed moves.
void ServiceQueue(PPCContext& ctx, std::uint8_t* base, const GuestReader& reader, std::uint32_t device) {
  const bool flag = (reader.Bytes(FenceGuestAddress(device, kDeviceFlagsByteOffset), 1)[0] & 1) != 0;
  if (!flag) {
    ctx.r3.u64 = device;
    ctx.r4.u64 = 1;
    CallGuestAddress(ctx, base, kGuestQueueKick, kReturnFromQueueKick);
  }
  // Read after the kick call, so any change that call made to the indices is seen.
  const std::uint32_t produced = Word(reader, device, kDeviceQueueProducedOffset);
  const std::uint32_t next = produced == 3 ? 0 : produced + 1;
  if (next == Word(reader, device, kDeviceQueueConsumedOffset)) return;
  ctx.r3.u64 = device;
  // The mask keeps the lookup inside the four entry words whatever the produced word holds.
  ctx.r4.u64 = Word(reader, device, kDeviceQueueEntriesOffset + 4 * (next & 3));
  ctx.r5.u64 = 0;
  CallGuestAddress(ctx, base, kGuestQueueSubmit, kReturnFromQueueSubmit);
  // Advanced once the submit call has returned, so a submit that throws does not use up the slot.
  WriteTrackedGuestWord(base, FenceGuestAddress(device, kDeviceQueueProducedOffset), next);
}

void FlipOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_flip, ctx, base);
    return;
  }
  RunGuestOverride(g_flip, ctx, base, [](OverrideCall& call) {
    const GuestReader reader(call.base());
    // Marked before the body runs, because the body stores to the device and calls guest routines.
    // Falling back to the guest's flip after that would count the same flip twice.
    call.MarkGuestVisible();
    RunGuestBody82139228(call.ctx(), call.base());
  });
}

void MonitorOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_monitor, ctx, base);
    return;
  }
  RunGuestOverride(g_monitor, ctx, base, [](OverrideCall& call) {
    // A false answer comes before any register or memory changes, so the guest routine starts from
    // the untouched call.
    if (!NotifyNativeMonitor(call.ctx(), call.base())) call.CallOriginal();
  });
}

}  // namespace

bool InstallNativeDeviceStatisticsOverrides() {
  // Both installs are attempted before the results are combined, so a failed first one does not
  // skip the second.
  const bool flip = InstallGuestOverride(g_flip, &FlipOverride);
  const bool monitor = InstallGuestOverride(g_monitor, &MonitorOverride);
  return flip && monitor;
}

// The order matters: the transaction opens before the store, and the write is reported before the
// transaction closes at the end of the scope. The store is tagged with the flip's address,
// whichever step makes it.
void WriteTrackedGuestWord(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  const GuestReader reader(base);
  std::optional<NativeWriterTransaction> transaction;
  OpenTrackedGuestWrite(transaction, base, address, 4, kGuestStatisticsFlip);
  ExchangeGuestU32(ResolveGuestWriteBytes(reader, address, 4, 4), value);
  NoteTrackedGuestWrite(base, address, 4, kGuestStatisticsFlip);
}

void OpenDeviceStatisticsTransaction(std::optional<NativeWriterTransaction>& transaction, std::uint8_t* base,
                                     std::uint32_t device) {
  const GuestReader reader(base);
  const std::uint32_t block = FenceGuestAddress(device, kDeviceStatisticsOffset);
  // Checks the end of the block as well as its start; the sum is not needed.
  FenceGuestAddress(block, kDeviceStatisticsSize);
  OpenTrackedGuestWrite(transaction, base, block, kDeviceStatisticsSize, kGuestStatisticsFlip);
}

void NoteDeviceStatisticsWrite(std::uint8_t* base, std::uint32_t device) {
  const GuestReader reader(base);
  const std::uint32_t block = FenceGuestAddress(device, kDeviceStatisticsOffset);
  FenceGuestAddress(block, kDeviceStatisticsSize);
  NoteTrackedGuestWrite(base, block, kDeviceStatisticsSize, kGuestStatisticsFlip);
}

// The save helper runs before the frame is pushed, so the frame must be popped before the restore
// helper runs, with r1 back where the registers were saved.
void RunGuestBody82139228(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t device = ctx.r3.u32;
  EnterGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGuestSaveRegisters), kReturnFromSave);
  PushGuestFrame(ctx, base, kFlipFrame);
  ctx.r31.u64 = device;
  ctx.r30.u64 = 0;

  StartupBranch(ctx, base, reader, device);
  // The state is sampled once per flip: a set-up that moves it to running is first serviced on the
  // next flip. States other than 1 and 2 leave the queue alone.
  const std::uint32_t state = FlipStatistics(base, reader, device);
  if (state == kQueueStateSetUp) {
    SetUpQueue(ctx, base, reader, device);
  } else if (state == kQueueStateRunning) {
    ServiceQueue(ctx, base, reader, device);
  }

  ctx.r3.u64 = device;
  CallGuestAddress(ctx, base, kGuestMonitorNotification, kReturnFromMonitor);
  // Read after the notification, so a record changed by that call is honoured.
  const std::uint32_t monitor = FenceGuestWordThrough(reader, kGuestMonitorRecordPointer);
  if (monitor != 0) {
    const std::uint32_t tail = FenceGuestWord(reader, FenceGuestAddress(monitor, kMonitorTailOffset));
    if (tail != 0) {
      ctx.r3.u64 = 0;
      CallGuestIndirect(ctx, base, tail, kReturnFromMonitorTail);
    }
  }

  PopGuestFrame(ctx, kFlipFrame);
  LeaveGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGuestRestoreRegisters));
}

// Picks a callback and calls it with the flip message and the flip count, which already includes
// the current flip when the flip body makes the call. True also covers having no callback to call.
bool NotifyNativeMonitor(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t mode = FenceGuestWord(reader, kGuestMonitorMode);
  if (mode >= 11 && mode <= 17) return false;
  const std::uint32_t device = ctx.r3.u32;
  std::uint32_t callback = 0;
  const std::uint32_t monitor = FenceGuestWordThrough(reader, kGuestMonitorRecordPointer);
  if (monitor != 0) {
    // An existing monitor record decides alone: if its first word is 0, the fallback below is not
    // tried.
    callback = FenceGuestWord(reader, monitor);
  } else {
    const std::uint32_t holder = FenceGuestWordThrough(reader, kGuestStartupRecordPointer);
    if (holder != 0) callback = FenceGuestWord(reader, FenceGuestAddress(holder, kFallbackMonitorOffset));
  }
  if (callback == 0) return true;
  // Rejects a device whose flip count word would end at or past 2^32.
  FenceGuestAddress(device, kDeviceFlipCountOffset + 4);
  const std::uint32_t flips = Word(reader, device, kDeviceFlipCountOffset);

  // The callback runs on a copy of the registers, so whatever it changes there is dropped except
  // r3, its result.
  alignas(64) PPCContext copy = ctx;
  // Without this check, subtracting the frame from a smaller r1 would wrap to a huge stack
  // address.
  if (copy.r1.u64 < kMonitorCallbackFrame) throw std::runtime_error("invalid native monitor callback stack");
  copy.r1.u64 -= kMonitorCallbackFrame;
  copy.r27.s64 = SignExtend(0x82000000);
  copy.r28.s64 = SignExtend(0x82000000);
  copy.r29.s64 = SignExtend(0x82578BF8);
  copy.r30.u64 = device;
  copy.r3.u64 = kMonitorFlipMessage;
  copy.r4.u64 = flips;
  copy.lr = kMonitorCallbackReturnAddress;
  copy.ctr = callback;
  copy.indirect_call_target = callback;
  kuv::runtime::ResolveIndirectFunction(callback)(copy, base);
  ctx.r3.u64 = copy.r3.u64;
  return true;
}

}  // namespace qel::native
