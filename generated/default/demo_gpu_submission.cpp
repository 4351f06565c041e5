// The demo title's submission side: the device reset that sets up its
// command ring, and each frame a worker signal (callback 0x8214EBA0, CPUs 0
// and 1) and a fence written into the ring, the flush that submits them and
// the wait for that fence. The demo's worker consumes the delivered
// argument. The routines at the guest's addresses are the demo's own bodies;
// the native renderer replaces most of them. Without it, the demo's
// "GPU" is the fence wait itself: it completes the fence and delivers the
// signal.

#include "demo_gpu_submission.h"

#include <array>
#include <limits>
#include <string>

#include "demo_gpu_worker.h"
#include "demo_guest_calls.h"
#include "guest_records.h"
#include "guest_records_fences.h"
#include "guest_records_gpu_submission.h"
#include "guest_records_gpu_worker.h"
#include "kuv/chrono/clock.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

constexpr std::uint32_t kFrame = 0x70;
constexpr std::uint32_t kResetFrame = 0x140;
constexpr std::uint32_t kStartFrame = 0x80;
constexpr std::uint32_t kDeviceOutOfMemory = 0x8007000E;
constexpr std::uint32_t kGuestDeviceDrainAddress = 0x8213D1C8;
constexpr std::uint32_t kGuestDeviceMemoryAllocate = 0x8212F420;
constexpr std::uint32_t kGuestDeviceMemoryFree = 0x8212F4B8;
constexpr std::uint32_t kGuestDemoFill = 0x821E9BA0;
constexpr std::uint32_t kDeviceSegmentEndOffset = 0x2C;
constexpr std::uint32_t kDeviceSmallBlockOffset = 0x2A14;
constexpr std::uint32_t kDevicePrimaryRingOffset = 0x3468;
constexpr std::uint32_t kDeviceCommandBufferOffset = 0x346C;
constexpr std::uint32_t kDevicePrimaryRingBaseOffset = 0x34A4;
// Its index mask is the ring's words minus one.
constexpr std::uint32_t kDemoPrimaryRingBytes = (kDemoRingMask + 1) * 4;

std::uint32_t Counter(std::uint8_t* base, std::uint32_t offset) {
  return PPC_LOAD_U32(kDemoSubmissionCountersAddress + offset);
}

}  // namespace

// Device reset: r3 = device, r4 = configuration record or 0. Drains a
// device that ever issued a fence, frees the old storage, and with a
// configuration builds the primary ring, the command buffer (the record's
// own when it gives one) and the fence blocks; answers 0 or E_OUTOFMEMORY.
PPC_FUNC_IMPL(sub_8213D298) {
  EnterFrame(ctx, base, kResetFrame);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t config = ctx.r4.u32;
  const auto call = [&](std::uint32_t target, std::uint32_t back, std::uint32_t r3, std::uint32_t r4) {
    ctx.r3.u64 = r3;
    ctx.r4.u64 = r4;
    PPC_CALL_GUEST(target, back);
    return ctx.r3.u32;
  };
  const auto free_word = [&](std::uint32_t offset, std::uint32_t back) {
    if (const std::uint32_t block = PPC_LOAD_U32(device + offset); block != 0) {
      call(kGuestDeviceMemoryFree, back, block, 0xB1800000);
    }
    PPC_STORE_U32(device + offset, 0);
  };
  const auto finish = [&](std::uint32_t result) {
    ctx.r3.u64 = result;
    LeaveFrame(ctx, base, kResetFrame);
  };
  if (PPC_LOAD_U32(device + kDeviceIssuedSequenceOffset) != 0) call(kGuestDeviceDrainAddress, 0x8213D2BC, device, 0);
  free_word(kDevicePrimaryRingOffset, 0x8213D31C);
  free_word(kDeviceCommandBufferOffset, 0x8213D328);
  PPC_STORE_U32(device + kDeviceRingCursorOffset, 0);
  PPC_STORE_U32(device + kDeviceSegmentEndOffset, 0);
  free_word(kDeviceSmallBlockOffset, 0x8213D350);
  free_word(kDeviceFenceBlockOffset, 0x8213D35C);
  if (config == 0) return finish(0);

  const auto field = [&](std::uint32_t offset, std::uint32_t fallback) {
    const std::uint32_t value = PPC_LOAD_U32(config + offset);
    return value != 0 ? value : fallback;
  };
  const std::uint32_t ring_bytes = field(4, 0x8000);
  const std::uint32_t bytes = field(12, 0x200000);
  const std::uint32_t segments = field(20, 32);
  std::uint32_t ring = PPC_LOAD_U32(config + 8);
  if (ring == 0) {
    ring = call(kGuestDeviceMemoryAllocate, 0x8213D3C0, ring_bytes, 0xB5800000);
    if (ring == 0) return finish(kDeviceOutOfMemory);
    PPC_STORE_U32(device + kDevicePrimaryRingOffset, ring);
  }
  std::uint32_t buffer = PPC_LOAD_U32(config + 16);
  if (buffer == 0) {
    buffer = call(kGuestDeviceMemoryAllocate, 0x8213D3F0, bytes, bytes < 0x80000 ? 0xB7800000 : 0x87800000);
    if (buffer == 0) return finish(kDeviceOutOfMemory);
    PPC_STORE_U32(device + kDeviceCommandBufferOffset, buffer);
  }
  const std::uint32_t fence = call(kGuestDeviceMemoryAllocate, 0x8213D414, 96, 0xA5800000);
  if (fence == 0) return finish(kDeviceOutOfMemory);
  PPC_STORE_U32(device + kDeviceFenceBlockOffset, fence);
  const std::uint32_t small = call(kGuestDeviceMemoryAllocate, 0x8213D42C, 32, 0x95800000);
  if (small == 0) return finish(kDeviceOutOfMemory);
  PPC_STORE_U32(device + kDeviceSmallBlockOffset, small);
  for (const auto [block, size, back] :
       {std::array<std::uint32_t, 3>{fence, 96, 0x8213D448}, std::array<std::uint32_t, 3>{small, 32, 0x8213D458}}) {
    ctx.r5.u64 = size;
    call(kGuestDemoFill, back, block, 0);
  }

  const std::uint32_t segment = bytes / segments;
  PPC_STORE_U32(buffer + bytes - 4, 0x0BADF00D);
  PPC_STORE_U32(device + 0x34CC, bytes / 4);
  PPC_STORE_U32(device + kDevicePrimaryRingBaseOffset, ring);
  PPC_STORE_U32(device + 0x34AC, buffer);
  PPC_STORE_U32(device + 0x34C0, buffer);
  PPC_STORE_U32(device + kDeviceRunStartOffset, buffer);
  PPC_STORE_U32(device + 0x34B0, buffer + bytes - 4);
  PPC_STORE_U32(device + 0x34B4, segment);
  PPC_STORE_U32(device + kDeviceRingIndexMaskOffset, ring_bytes / 4 - 1);
  PPC_STORE_U32(fence + 60, 0);
  PPC_STORE_U32(device + kDeviceRingWriteIndexOffset, 0);
  PPC_STORE_U32(device + 0x34B8, 0);
  PPC_STORE_U32(device + kDeviceRingCursorOffset, buffer - 4);
  PPC_STORE_U32(device + kDeviceSegmentEndOffset, buffer + (segment & ~3u));
  PPC_STORE_U32(device + kDeviceRingEndOffset, buffer + (segment & ~3u) - 160);
  if (PPC_LOAD_U32(device + kDeviceIssuedSequenceOffset) == 0) PPC_STORE_U32(device + kDeviceIssuedSequenceOffset, 3);
  const std::uint32_t issued = PPC_LOAD_U32(device + kDeviceIssuedSequenceOffset);
  PPC_STORE_U32(fence, issued - 2);
  PPC_STORE_U32(fence + 4, PPC_LOAD_U32(device + kDeviceRingCursorOffset) | (PPC_LOAD_U32(device + 0x34BC) & 3));
  finish(0);
}

// Ring wrap: r3 = device. The next run starts at the ring's start again.
PPC_FUNC_IMPL(sub_8213CC20) {
  const std::uint32_t device = ctx.r3.u32;
  PPC_STORE_U32(device + kDeviceRingCursorOffset, kDemoRingAddress - 4);
  PPC_STORE_U32(device + kDeviceRunStartOffset, kDemoRingAddress);
}

// Signal command: r3 = device, r4 = cursor, r5 = flags, r6 = callback, r7 =
// argument. Writes the 100-byte packet after the cursor; answers the new
// cursor.
PPC_FUNC_IMPL(sub_8213C9F0) {
  const std::uint32_t cursor = ctx.r4.u32;
  BigEndianWriter packet = GuestRecordWriter(base, cursor + 4, kWorkerSignalPacketSize);
  packet.U32(ctx.r6.u32).U32(ctx.r7.u32).U32(ctx.r5.u32).Zeros(kWorkerSignalPacketSize - 12);
  PPC_STORE_U32(kDemoSubmissionCountersAddress + kSubmissionPendingArgumentOffset, ctx.r7.u32);
  ctx.r3.u64 = cursor + kWorkerSignalPacketSize;
}

// Submission flush: r3 = device. Fences the run and starts the next one at
// the next 32-byte boundary; answers the cursor word.
PPC_FUNC_IMPL(sub_8213CF60) {
  EnterFrame(ctx, base, kFrame);
  const std::uint32_t device = ctx.r3.u32;
  ctx.r4.u64 = PPC_LOAD_U32(device + kDeviceRingCursorOffset) + 4;
  PPC_CALL_GUEST(kGuestFenceProducer, 0x8213CEC8);
  const std::uint32_t aligned = (ctx.r3.u32 + 31) & ~31u;
  if (aligned > PPC_LOAD_U32(device + kDeviceRingEndOffset)) {
    ctx.r3.u64 = device;
    PPC_CALL_GUEST(kGuestRingWrap, 0x8213CF24);
  } else {
    PPC_STORE_U32(device + kDeviceRunStartOffset, aligned);
    PPC_STORE_U32(device + kDeviceRingCursorOffset, aligned - 4);
  }
  ctx.r3.u64 = PPC_LOAD_U32(device + kDeviceRingCursorOffset);
  LeaveFrame(ctx, base, kFrame);
}

// Fence wait: r3 = device, r4 = target. The demo's GPU: completes the
// target and delivers the pending signal's argument.
PPC_FUNC_IMPL(sub_8213C928) {
  const std::uint32_t device = ctx.r3.u32;
  if (ctx.r4.u32 == 0) return;
  PPC_STORE_U32(PPC_LOAD_U32(device + kDeviceFenceBlockOffset), ctx.r4.u32);
  const std::uint32_t pending = kDemoSubmissionCountersAddress + kSubmissionPendingArgumentOffset;
  if (PPC_LOAD_U32(pending) != 0 && PPC_LOAD_U32(device + kDeviceWorkerArgumentOffset) == 0) {
    PPC_STORE_U32(device + kDeviceWorkerArgumentOffset, PPC_LOAD_U32(pending));
    PPC_STORE_U32(pending, 0);
  }
}

// Register save and restore helpers of the cache-range routine's frame.
PPC_FUNC_IMPL(sub_821E7F54) {
  PPC_STORE_U32(ctx.r1.u32 - 8, ctx.r12.u32);
  PPC_STORE_U64(ctx.r1.u32 - 0x10, ctx.r31.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x18, ctx.r30.u64);
}
PPC_FUNC_IMPL(sub_821E7FA4) {
  ctx.r31.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x10);
  ctx.r30.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x18);
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

// Profiling marker: r3 = device, r4 = the marker slot. The demo's GPU
// writes the time stamp at once.
PPC_FUNC_IMPL(sub_821390B8) {
  PPC_STORE_U32(ctx.r4.u32, static_cast<std::uint32_t>(kuv::chrono::Clock::QueryGuestTickCount()));
}

// Profiling result: r3 = device, r4 = kind. The demo's GPU has no timer:
// no result (a quiet NaN in f1).
PPC_FUNC_IMPL(sub_82138158) {
  (void)base;
  ctx.f[1].f64 = std::numeric_limits<double>::quiet_NaN();
}

namespace {

std::uint32_t RingRecord(std::uint32_t offset) { return kDemoRingRecordAddress + offset; }

}  // namespace

// The ring waits, the ring write and the cache ranges of one frame; the
// timer drop every 300th. The GPU has caught up (the read positions are
// the ones the waits are given), so nothing waits.
void qel::demo::DemoRingAndCache(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t frame) {
  const std::uint32_t block = PPC_LOAD_U32(device + kDeviceFenceBlockOffset);
  ctx.r3.u64 = device;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = PPC_LOAD_U32(block + kFenceBlockReadPositionOffset);
  PPC_CALL_GUEST(kGuestRingPositionWait, 0x821A8724);
  ctx.r3.u64 = device;
  ctx.r4.u64 = PPC_LOAD_U32(block + kFenceBlockDrainPositionOffset);
  ctx.r5.u64 = 1;
  PPC_CALL_GUEST(kGuestRingDrainWait, 0x821A8728);
  AddToU32(base, RingRecord(kRingWaitsOffset), 2);

  PPC_STORE_U32(RingRecord(kRingRunWordsOffset), 0x80000000);
  PPC_STORE_U32(RingRecord(kRingRunWordsOffset + 4), 0x80000000);
  ctx.r3.u64 = device;
  ctx.r4.u64 = RingRecord(kRingRunWordsOffset);
  ctx.r5.u64 = kRingRunWords;
  PPC_CALL_GUEST(kGuestRingWrite, 0x821A872C);
  AddToU32(base, RingRecord(kRingWritesOffset), 1);

  if (frame % kTrackedRangeEvery == kTrackedRangeEvery / 2) {
    PPC_STORE_U64(device + kDeviceTrackedRangeOffset, kDemoTrackedRange);
  }
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestDeviceCacheFlush, 0x821A8734);
  if (PPC_LOAD_U32(RingRecord(kCacheCountWordOffset)) == 0) AddToU32(base, RingRecord(kCacheEmptyOffset), 1);

  if (frame % kTimerDropEvery == 0) {
    ctx.r3.u64 = 0;
    ctx.r4.u64 = 0;
    PPC_CALL_GUEST(kGuestProfilingDrop, 0x821A8738);
    AddToU32(base, RingRecord(kTimerDropsOffset), 1);
    DebugPrint(ctx, base,
               "Demo ring: frame " + std::to_string(frame) + ", ring writes " +
                   std::to_string(PPC_LOAD_U32(RingRecord(kRingWritesOffset))) + ", ring waits " +
                   std::to_string(PPC_LOAD_U32(RingRecord(kRingWaitsOffset))) + ", empty cache ranges " +
                   std::to_string(PPC_LOAD_U32(RingRecord(kCacheEmptyOffset))) + ", timer drops " +
                   std::to_string(PPC_LOAD_U32(RingRecord(kTimerDropsOffset))) + ", write index " +
                   std::to_string(PPC_LOAD_U32(device + kDeviceRingWriteIndexOffset)) + "\n",
               0x821A873C, kDemoTextBufferAddress, kDemoTextBufferSize);
  }
}

// Ring position wait: r3 = device, r4 = position, r5 = epoch. The demo's
// GPU is always caught up.
PPC_FUNC_IMPL(sub_8213BC48) { (void)ctx, (void)base; }

// Ring drain wait: r3 = device, r4 = start, r5 = words; answers the target
// index.
PPC_FUNC_IMPL(sub_8213BCE0) {
  ctx.r3.u64 = (ctx.r4.u32 + ctx.r5.u32) & PPC_LOAD_U32(ctx.r3.u32 + kDeviceRingIndexMaskOffset);
}

// Ring write: r3 = device, r4 = the words, r5 = their count. Waits for room,
// copies them at the write index and moves it; answers the index after
// them.
PPC_FUNC_IMPL(sub_8213BD90) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t words = ctx.r4.u32;
  const std::uint32_t count = ctx.r5.u32;
  const std::uint32_t mask = PPC_LOAD_U32(device + kDeviceRingIndexMaskOffset);
  std::uint32_t index = PPC_LOAD_U32(device + kDeviceRingWriteIndexOffset);
  EnterFrame(ctx, base, 0x60);
  ctx.r3.u64 = device;
  ctx.r4.u64 = index;
  ctx.r5.u64 = count;
  PPC_CALL_GUEST(kGuestRingDrainWait, 0x8213BDC0);
  for (std::uint32_t i = 0; i < count; ++i) {
    PPC_STORE_U32(kDemoRingAddress + 4 * index, PPC_LOAD_U32(words + 4 * i));
    index = (index + 1) & mask;
  }
  PPC_STORE_U32(device + kDeviceRingWriteIndexOffset, index);
  LeaveFrame(ctx, base, 0x60);
  ctx.r3.u64 = index;
}

// Cache ranges: r3 = device, r4 = the word that receives the reserved
// space's physical address, r5 = the word that receives its word count.
// One 11-word packet for a tracked range and one for the flag's second
// packet; nothing is reserved when neither is due.
PPC_FUNC_IMPL(sub_8213C5F0) {
  EnterFrame(ctx, base, 0xD0);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t address_word = ctx.r4.u32;
  const std::uint32_t count_word = ctx.r5.u32;
  const bool tracked = PPC_LOAD_U64(device + kDeviceTrackedRangeOffset) != kTrackedRangeNone;
  const std::uint32_t packets = (tracked ? 1u : 0u) + ((PPC_LOAD_U8(device + kDeviceCacheFlagsOffset) >> 2) & 1u);
  std::uint32_t words = 0;
  if (packets != 0) {
    ctx.r3.u64 = device;
    ctx.r4.u64 = kCachePacketWords * packets;
    ctx.r5.u64 = 32;
    PPC_CALL_GUEST(kGuestCommandReserve, 0x8213C65C);
    if (const std::uint32_t space = ctx.r3.u32; space != 0) {
      words = kCachePacketWords * packets;
      for (std::uint32_t i = 0; i < words; ++i)
        PPC_STORE_U32(space + 4 * i, i % kCachePacketWords == 0 ? 0xC0094600u : 0);
      if (tracked) {
        const std::uint32_t frame = ctx.r1.u32;
        ctx.r3.u64 = device + kDeviceTrackedRangeOffset;
        ctx.r4.u64 = frame + 84;
        ctx.r5.u64 = frame + 80;
        PPC_CALL_GUEST(kGuestTrackedRangeFlush, 0x8213C6A0);
      }
      PPC_STORE_U32(address_word, (space & 0x1FFFFFFF) + (space >= 0xE0000000u ? 0x1000 : 0));
    }
  }
  PPC_STORE_U32(count_word, words);
  LeaveFrame(ctx, base, 0xD0);
}

// Command space: r3 = device, r4 = words, r5 = alignment; answers the
// space or 0. The demo's cache packets have a space of their own.
PPC_FUNC_IMPL(sub_8213C328) {
  (void)base;
  const std::uint64_t bytes = std::uint64_t{ctx.r4.u32} * 4;
  const bool fits =
      ctx.r5.u32 != 0 && kDemoCachePacketSpaceAddress % ctx.r5.u32 == 0 && bytes <= kDemoCachePacketSpaceSize;
  ctx.r3.u64 = fits ? kDemoCachePacketSpaceAddress : 0;
}

// Tracked range flush: r3 = the range, r4 and r5 = the words that receive
// its address and length. The device tracks no range afterwards.
PPC_FUNC_IMPL(sub_8213BE68) {
  const std::uint32_t range = ctx.r3.u32;
  const std::uint64_t value = PPC_LOAD_U64(range);
  PPC_STORE_U32(ctx.r4.u32, static_cast<std::uint32_t>(value >> 32));
  PPC_STORE_U32(ctx.r5.u32, static_cast<std::uint32_t>(value));
  PPC_STORE_U32(kDemoRingRecordAddress + kRangeTakenAddressOffset, static_cast<std::uint32_t>(value >> 32));
  PPC_STORE_U32(kDemoRingRecordAddress + kRangeTakenLengthOffset, static_cast<std::uint32_t>(value));
  PPC_STORE_U64(range, kTrackedRangeNone);
}

// The device's cache flush: r3 = device. Asks for the cache ranges into
// the ring record's two result words.
PPC_FUNC_IMPL(sub_8214ECD8) {
  const std::uint32_t device = ctx.r3.u32;
  EnterFrame(ctx, base, 0x60);
  ctx.r3.u64 = device;
  ctx.r4.u64 = kDemoRingRecordAddress + kCacheAddressWordOffset;
  ctx.r5.u64 = kDemoRingRecordAddress + kCacheCountWordOffset;
  PPC_STORE_U32(ctx.r5.u32, 0xFFFFFFFF);
  PPC_CALL_GUEST(kGuestCacheRanges, kDeviceCacheFlushCall);
  LeaveFrame(ctx, base, 0x60);
}

// Present-profiling timer drop: r3, r4 select what is dropped (0, or 16 or
// 17 with kind 6: the present's timer). The results still in flight go
// with the timer, so the current device expects the next pair's result
// next. The demo's GPU keeps no timer; the host's drops the device's.
PPC_FUNC_IMPL(sub_82138E00) {
  const std::uint32_t what = ctx.r3.u32;
  const bool present_timer = what == 0 || ((what == 16 || what == 17) && ctx.r4.u32 == kProfilingQueryKind);
  const std::uint32_t device = PPC_LOAD_U32(PPC_LOAD_U32(kGuestCurrentDeviceGlobal));
  if (!present_timer || device == 0) return;
  PPC_STORE_U32(device + kDeviceConsumerSequenceOffset, PPC_LOAD_U32(device + kDeviceProducerSequenceOffset));
}

// The frame's submission: r3 = device. Signal, flush, wait for the fence;
// then the worker takes the delivered argument.
PPC_FUNC_IMPL(sub_821A8700) {
  EnterFrame(ctx, base, kFrame);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t frames = Counter(base, kSubmissionFramesOffset) + 1;
  PPC_STORE_U32(kDemoSubmissionCountersAddress + kSubmissionFramesOffset, frames);
  SetDemoGpuWorkerRange(base, frames % kGpuWorkerRangeEvery == 1);

  ctx.r3.u64 = device;
  ctx.r4.u64 = PPC_LOAD_U32(device + kDeviceRingCursorOffset);
  ctx.r5.u64 = kWorkerSignalFlags;
  ctx.r6.u64 = kWorkerSignalCallback;
  ctx.r7.u64 = frames;
  PPC_CALL_GUEST(kGuestSignalCommand, 0x821A8720);
  PPC_STORE_U32(device + kDeviceRingCursorOffset, ctx.r3.u32);

  DemoRingAndCache(ctx, base, device, frames);

  const std::uint32_t fence = PPC_LOAD_U32(device + kDeviceIssuedSequenceOffset);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestSubmissionFlush, 0x821A8730);
  ctx.r3.u64 = device;
  ctx.r4.u64 = fence;
  ctx.r5.u64 = 1;
  PPC_CALL_GUEST(kGuestFenceWait, 0x821A8740);
  if (PPC_LOAD_U32(PPC_LOAD_U32(device + kDeviceFenceBlockOffset)) == fence) {
    AddToU32(base, kDemoSubmissionCountersAddress + kSubmissionFenceWaitsOffset, 1);
  }

  // The worker: the argument back to 0 (free for the next signal), the
  // delivered signal counted in the frame record; the worker threads reset
  // their CPUs' events when they run.
  if (PPC_LOAD_U32(device + kDeviceWorkerArgumentOffset) != 0) {
    PPC_STORE_U32(device + kDeviceWorkerArgumentOffset, 0);
    AddToU32(base, kDemoSubmissionCountersAddress + kSubmissionWorkerRunsOffset, 1);
    ctx.r3.u64 = kDemoFrameRecordAddress;
    PPC_CALL_GUEST(kGuestSignalCallback, 0x821A8744);
  }
  LeaveFrame(ctx, base, kFrame);
}

void qel::demo::DemoPresentMarker(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, bool end) {
  const std::uint32_t sequence = PPC_LOAD_U32(device + kDeviceProducerSequenceOffset);
  const std::uint32_t slot = (sequence + (end ? 1u : 0u)) % kMarkerSlots;
  ctx.r3.u64 = device;
  ctx.r4.u64 = PPC_LOAD_U32(device + kDeviceFenceBlockOffset) + kMarkerSlotsOffset + 4 * slot;
  PPC_CALL_GUEST(kGuestProfilingMarker, end ? 0x8215162C : 0x82151544);
  if (!end) return;
  PPC_STORE_U32(device + kDeviceProducerSequenceOffset, sequence + 2);
  ctx.r3.u64 = device;
  ctx.r4.u64 = kProfilingQueryKind;
  PPC_CALL_GUEST(kGuestProfilingQuery, 0x82151640);
}

// Each result delivered advances the consumer sequence by a pair (and a
// timer drop past the results lost with it).
std::uint32_t qel::demo::DemoPresentResults(std::uint8_t* base) {
  return PPC_LOAD_U32(kDemoDeviceAddress + kDeviceConsumerSequenceOffset) / 2;
}

void qel::demo::StartDemoGpuSubmission(PPCContext& ctx, std::uint8_t* base) {
  PPC_STORE_U32(kGuestCurrentDeviceGlobal, kDemoCurrentDeviceAddress);
  PPC_STORE_U32(kDemoCurrentDeviceAddress, kDemoDeviceAddress);
  // The demo's ring in the base file is the command buffer: one segment,
  // a 0x3FF ring mask; the configuration record lives in this frame.
  EnterFrame(ctx, base, kStartFrame);
  const std::uint32_t config = ctx.r1.u32 + 0x50;
  BigEndianWriter record = GuestRecordWriter(base, config, 24);
  record.U32(0).U32(kDemoPrimaryRingBytes).U32(0).U32(kDemoRingSize).U32(kDemoRingAddress).U32(1);
  PPC_STORE_U64(kDemoDeviceAddress + kDeviceTrackedRangeOffset, kTrackedRangeNone);
  AddToU32(base, kDemoDeviceAddress + kDeviceUseCountOffset, 1);
  PPC_STORE_U64(kDemoDeviceAddress + kDeviceSetUpStampOffset, kuv::chrono::Clock::QueryGuestTickCount() | 1);
  ctx.r3.u64 = kDemoDeviceAddress;
  ctx.r4.u64 = config;
  PPC_CALL_GUEST(kGuestDeviceReset, 0x8243A144);
  // The reset device has its render state before its first draw: the one
  // the scene's first frame draws with.
  SetDemoSceneRenderState(ctx, base, kDemoDeviceAddress, 0, 0x8243A150);
  LeaveFrame(ctx, base, kStartFrame);
}

void qel::demo::SetDemoSceneRenderState(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t frame,
                                        std::uint32_t return_base) {
  const std::uint32_t words[6] = {
      0x00010001u + (frame & 1) * 0x0E000000u, 0x00000070u, 0x00000004u, 0x00000000u, 0x0000000Fu, frame & 1};
  for (std::uint32_t field = 0; field < 6; ++field) {
    ctx.r3.u64 = device;
    ctx.r4.u64 = words[field];
    PPC_CALL_GUEST(kGuestRenderStateSetters[field], return_base + 8 * field);
  }
}

std::uint32_t qel::demo::DemoWorkerRuns(std::uint8_t* base) { return Counter(base, kSubmissionWorkerRunsOffset); }
std::uint32_t qel::demo::DemoFenceWaits(std::uint8_t* base) { return Counter(base, kSubmissionFenceWaitsOffset); }
