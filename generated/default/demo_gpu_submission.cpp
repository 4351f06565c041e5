// The demo title's submission side: the device reset that sets up its
// command ring, and each frame a worker signal (callback 0x8214EBA0, CPUs 0
// and 1) and a fence written into the ring, the flush that submits them and
// the wait for that fence. The demo's worker consumes the delivered
// argument. The routines at the guest's addresses are the demo's own bodies;
// the native renderer replaces most of them. Without it, the demo's
// "GPU" is the fence wait itself: it completes the fence and delivers the
// signal.

#include "demo_gpu_submission.h"

#include <cmath>
#include <limits>

#include "demo_guest_calls.h"
#include "guest_records.h"
#include "guest_records_fences.h"
#include "guest_records_gpu_submission.h"
#include "kuv/chrono/clock.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

constexpr std::uint32_t kFrame = 0x70;

std::uint32_t Counter(std::uint8_t* base, std::uint32_t offset) {
  return PPC_LOAD_U32(kDemoSubmissionCountersAddress + offset);
}

}  // namespace

// Device reset: r3 = device, r4 = configuration (0). Sets up the command
// ring and its index mask, with no cache range tracked; answers 0.
PPC_FUNC_IMPL(sub_8213D298) {
  const std::uint32_t device = ctx.r3.u32;
  PPC_STORE_U32(device + kDeviceRingCursorOffset, kDemoRingAddress - 4);
  PPC_STORE_U32(device + kDeviceRunStartOffset, kDemoRingAddress);
  PPC_STORE_U32(device + kDeviceRingEndOffset, kDemoRingEnd);
  PPC_STORE_U32(device + kDeviceRingIndexMaskOffset, kDemoRingMask);
  PPC_STORE_U32(device + kDeviceRingWriteIndexOffset, 0);
  PPC_STORE_U64(device + kDeviceTrackedRangeOffset, kTrackedRangeNone);
  if (PPC_LOAD_U32(device + kDeviceIssuedSequenceOffset) == 0) PPC_STORE_U32(device + kDeviceIssuedSequenceOffset, 2);
  ctx.r3.u64 = 0;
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

// The frame's submission: r3 = device. Signal, flush, wait for the fence;
// then the worker takes the delivered argument.
PPC_FUNC_IMPL(sub_821A8700) {
  EnterFrame(ctx, base, kFrame);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t frames = Counter(base, kSubmissionFramesOffset) + 1;
  PPC_STORE_U32(kDemoSubmissionCountersAddress + kSubmissionFramesOffset, frames);

  ctx.r3.u64 = device;
  ctx.r4.u64 = PPC_LOAD_U32(device + kDeviceRingCursorOffset);
  ctx.r5.u64 = kWorkerSignalFlags;
  ctx.r6.u64 = kWorkerSignalCallback;
  ctx.r7.u64 = frames;
  PPC_CALL_GUEST(kGuestSignalCommand, 0x821A8720);
  PPC_STORE_U32(device + kDeviceRingCursorOffset, ctx.r3.u32);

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

  // The worker: the argument back to 0 (free for the next signal); the
  // worker threads reset their CPUs' events when they run.
  if (PPC_LOAD_U32(device + kDeviceWorkerArgumentOffset) != 0) {
    PPC_STORE_U32(device + kDeviceWorkerArgumentOffset, 0);
    AddToU32(base, kDemoSubmissionCountersAddress + kSubmissionWorkerRunsOffset, 1);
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
  if (!std::isnan(ctx.f[1].f64)) AddToU32(base, kDemoPresentResultsAddress, 1);
}

std::uint32_t qel::demo::DemoPresentResults(std::uint8_t* base) { return PPC_LOAD_U32(kDemoPresentResultsAddress); }

void qel::demo::StartDemoGpuSubmission(PPCContext& ctx, std::uint8_t* base) {
  PPC_STORE_U32(kGuestCurrentDeviceGlobal, kDemoCurrentDeviceAddress);
  PPC_STORE_U32(kDemoCurrentDeviceAddress, kDemoDeviceAddress);
  ctx.r3.u64 = kDemoDeviceAddress;
  ctx.r4.u64 = 0;
  PPC_CALL_GUEST(kGuestDeviceReset, 0x8243A144);
}

std::uint32_t qel::demo::DemoWorkerRuns(std::uint8_t* base) { return Counter(base, kSubmissionWorkerRunsOffset); }
std::uint32_t qel::demo::DemoFenceWaits(std::uint8_t* base) { return Counter(base, kSubmissionFenceWaitsOffset); }
