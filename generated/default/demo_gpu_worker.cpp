// The demo title's CPU worker at the real title's addresses: the worker
// loop (0x8214E8E0) claims the worker and runs its command list, the
// command interpreter (0x8214E640) runs the commands between jobs, and the
// state application (0x8214E488) counts. The native renderer replaces the
// loop and runs the interpreter's host form.

#include "demo_gpu_worker.h"

#include "demo_guest_calls.h"
#include "demo_worker_startup.h"
#include "guest_records.h"
#include "guest_records_fences.h"
#include "guest_records_gpu_submission.h"
#include "guest_records_gpu_worker.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/thread/global_critical_region.h"

using namespace qel::demo;

namespace {

constexpr std::uint32_t kThreadFrame = 0x60;
constexpr std::uint32_t kIntervalOffset = 0x50;
constexpr std::int64_t kPollInterval = -10000;  // 1 ms, relative
constexpr std::uint32_t kCommandEnd = 0xC0000000;

std::uint32_t Counters(std::uint32_t offset) { return kDemoGpuWorkerCountersAddress + offset; }

}  // namespace

void qel::demo::StartDemoGpuWorker(PPCContext& ctx, std::uint8_t* base) {
  (void)ctx;
  const std::uint32_t device = kDemoDeviceAddress;
  const std::uint32_t worker = device + kDeviceGpuWorkerOffset;
  for (std::uint32_t cpu = 0; cpu < kGpuWorkerServedCpus; ++cpu) {
    const std::uint32_t slot = device + kDeviceGpuWorkerSlotsOffset + kGpuWorkerSlotStride * cpu;
    PPC_STORE_U32(slot + 0, worker);
    PPC_STORE_U32(slot + 4, cpu);
  }
  const std::uint32_t list = kDemoGpuWorkerListAddress;
  const std::uint32_t words[] = {
      0x00010002, kDemoGpuWorkerJob, Counters(0), 1,                                           // job: 2 calls, 1 word
      0x81000000,                                                                              // the worker's wait
      0x83000001, 0,                                                                           // kind 4, 1 payload word
      kGpuWorkerRangeCommand, kDemoGpuWorkerRangesAddress,                                     // one range
      0x8A000000,                                                                              // worker wait
      0x80000000, kDemoGpuWorkerStateSourceAddress, kDemoGpuWorkerStateDestinationAddress,     // state copy
      kCommandEnd,
  };
  static_assert(sizeof(words) <= kDemoGpuWorkerListSize);
  PPC_STORE_U32(kDemoGpuWorkerRangesAddress, 0);
  PPC_STORE_U32(kDemoGpuWorkerRangesAddress + 4, kDemoGpuWorkerRangesAddress);
  for (std::uint32_t i = 0; i < sizeof(words) / sizeof(words[0]); ++i) PPC_STORE_U32(list + 4 * i, words[i]);
  for (std::uint32_t i = 0; i < kDemoGpuWorkerStateSize; i += 4) {
    PPC_STORE_U32(kDemoGpuWorkerStateSourceAddress + i, 0x57000000u + i);
  }
  PPC_STORE_U32(worker + 0x54, list);
  PPC_STORE_U32(Counters(kGpuWorkerReadyOffset), 1);
}

void qel::demo::SetDemoGpuWorkerRange(std::uint8_t* base, bool range) {
  PPC_STORE_U32(kDemoGpuWorkerListAddress + kGpuWorkerRangeSlotOffset,
                range ? kGpuWorkerRangeCommand : kGpuWorkerRangeSkipped);
}

void qel::demo::RunDemoGpuWorkerThread(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t cpu = PPC_LOAD_U32(ctx.r3.u32 + 4);
  EnterFrame(ctx, base, kThreadFrame);
  const std::uint32_t interval = ctx.r1.u32 + kIntervalOffset;
  while (PPC_LOAD_U32(Counters(kGpuWorkerStopOffset)) == 0 &&
         PPC_LOAD_U32(kDemoFrameRecordAddress + kFrameStateOffset) != kFrameStateEnded) {
    if (cpu < kGpuWorkerServedCpus && PPC_LOAD_U32(Counters(kGpuWorkerReadyOffset)) != 0) {
      const std::uint32_t slot = kDemoDeviceAddress + kDeviceGpuWorkerSlotsOffset + kGpuWorkerSlotStride * cpu;
      const std::uint32_t event = slot + kGpuWorkerSlotEventOffset;
      if (PPC_LOAD_U32(event + 4) != 0) {
        PPC_STORE_U32(event + 4, 0);
        ctx.r3.u64 = slot;
        PPC_CALL_GUEST(kGuestWorkerLoop, 0x8214EB40);
        if (ctx.r3.u32 != 0) AddToU32(base, Counters(kGpuWorkerCpuRunsOffset + 4 * cpu), 1);
      }
    }
    PPC_STORE_U64(interval, static_cast<std::uint64_t>(kPollInterval));
    ctx.r3.u64 = 0;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = interval;
    if (!CallExport(ctx, base, kuv::kernel::xboxkrnl::kModuleName, kuv::kernel::xboxkrnl::kOrdinalKeDelayExecutionThread,
                    0x8214EB60)) {
      break;
    }
  }
  {
    const auto region = kuv::thread::global_critical_region::Acquire();
    AddToU32(base, Counters(kGpuWorkerEndedOffset), 1);
  }
  LeaveFrame(ctx, base, kThreadFrame);
  ctx.r3.u64 = 0;
}

void qel::demo::StopDemoGpuWorker(PPCContext& ctx, std::uint8_t* base) {
  std::uint32_t started = 0;
  for (std::uint32_t cpu = 0; cpu < 6; ++cpu) {
    started += PPC_LOAD_U32(kDemoWorkerRecordAddress + kWorkerStartsOffset + 4 * cpu) != 0 ? 1 : 0;
  }
  PPC_STORE_U32(Counters(kGpuWorkerStopOffset), 1);
  EnterFrame(ctx, base, kThreadFrame);
  const std::uint32_t interval = ctx.r1.u32 + kIntervalOffset;
  for (int wait = 0; wait < 2000 && PPC_LOAD_U32(Counters(kGpuWorkerEndedOffset)) < started; ++wait) {
    PPC_STORE_U64(interval, static_cast<std::uint64_t>(kPollInterval));
    ctx.r3.u64 = 0;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = interval;
    if (!CallExport(ctx, base, kuv::kernel::xboxkrnl::kModuleName, kuv::kernel::xboxkrnl::kOrdinalKeDelayExecutionThread,
                    0x821A8C40)) {
      break;
    }
  }
  LeaveFrame(ctx, base, kThreadFrame);
}

// Worker loop: r3 = the worker slot. Answers 1 when it claimed the worker.
PPC_FUNC_IMPL(sub_8214E8E0) {
  const std::uint32_t slot = ctx.r3.u32;
  const std::uint32_t worker = PPC_LOAD_U32(slot);
  {
    const auto region = kuv::thread::global_critical_region::Acquire();
    if (PPC_LOAD_U32(worker) != 0) {
      ctx.r3.u64 = 0;
      return;
    }
    PPC_STORE_U32(worker, slot);
  }
  EnterFrame(ctx, base, 0x80);
  PPC_STORE_U32(worker + 0x30, PPC_LOAD_U32(worker + 0x30) + 1);
  std::uint32_t cursor = PPC_LOAD_U32(worker + 0x50);
  if (cursor == 0) cursor = PPC_LOAD_U32(worker + 0x54);
  while (cursor != 0) {
    const std::uint32_t word = PPC_LOAD_U32(cursor);
    if ((word & 0x80000000u) == 0) {
      const std::uint32_t count = word & 0xFFFF;
      const std::uint32_t callback = PPC_LOAD_U32(cursor + 4);
      const std::uint32_t argument = PPC_LOAD_U32(cursor + 8);
      const std::uint32_t data = cursor + 12;
      PPC_STORE_U32(worker + 0x10, callback);
      PPC_STORE_U32(worker + 0x14, argument);
      PPC_STORE_U32(worker + 0x1C, count);
      PPC_STORE_U32(worker + 0x20, data);
      PPC_STORE_U32(worker + 0x24, data + 4 * ((word >> 16) & 0x7FFF));
      for (std::uint32_t index = 0; index < count; ++index) {
        PPC_STORE_U32(worker + 0x18, index);
        if (callback == 0) continue;
        ctx.r3.u64 = argument;
        ctx.r4.u64 = index;
        ctx.r5.u64 = data;
        PPC_CALL_GUEST(callback, 0x8214E9A0);
      }
      cursor = PPC_LOAD_U32(worker + 0x24);
    } else if (word == kCommandEnd) {
      cursor = 0;
    } else if ((word >> 24) == 0x81) {
      ctx.r3.u64 = worker;
      PPC_CALL_GUEST(kGuestWorkerEventWait, 0x8214E9B0);
      cursor += 4;
    } else {
      ctx.r3.u64 = cursor;
      ctx.r4.u64 = worker;
      PPC_CALL_GUEST(kGuestWorkerCommands, 0x8214E9C0);
      if (ctx.r3.u32 == cursor) break;
      cursor = ctx.r3.u32;
    }
  }
  PPC_STORE_U32(worker + 0x50, cursor);
  PPC_STORE_U32(worker + 0x30, PPC_LOAD_U32(worker + 0x30) - 1);
  {
    const auto region = kuv::thread::global_critical_region::Acquire();
    PPC_STORE_U32(worker, 0);
  }
  LeaveFrame(ctx, base, 0x80);
  AddToU32(base, Counters(kGpuWorkerRunsOffset), 1);
  ctx.r3.u64 = 1;
}

// Worker commands: r3 = cursor, r4 = worker. Runs commands up to the next
// job, the end or a word it does not know; answers the cursor there.
PPC_FUNC_IMPL(sub_8214E640) {
  std::uint32_t cursor = ctx.r3.u32;
  const std::uint32_t worker = ctx.r4.u32;
  EnterFrame(ctx, base, 0x70);
  for (;;) {
    const std::uint32_t word = PPC_LOAD_U32(cursor);
    const std::uint32_t top = word >> 24;
    if (top < 0x80 || top > 0x8C) break;
    if (top == 0x82) {
      ctx.r3.u64 = worker - kDeviceGpuWorkerOffset;
      ctx.r4.u64 = PPC_LOAD_U32(cursor + 4);
      ctx.r5.u64 = word & 0xFFFFFF;
      PPC_CALL_GUEST(0x8213C410, 0x8214E6A0);
      cursor += 8;
    } else if (top == 0x8A) {
      ctx.r3.u64 = worker - kDeviceGpuWorkerOffset;
      PPC_CALL_GUEST(0x8214E5B8, 0x8214E6C0);
      CallExport(ctx, base, kuv::kernel::xboxkrnl::kModuleName, kuv::kernel::xboxkrnl::kOrdinalKeUnlockL2, 0x8214E6C8);
      cursor += 4;
    } else if (top == 0x80) {
      const std::uint32_t source = PPC_LOAD_U32(cursor + 4);
      const std::uint32_t destination = PPC_LOAD_U32(cursor + 8);
      ctx.r3.u64 = destination;
      ctx.r4.u64 = source;
      ctx.r5.u64 = kDemoGpuWorkerStateSize;
      PPC_CALL_GUEST(0x821E8320, 0x8214E6E0);
      ctx.r3.u64 = worker;
      PPC_CALL_GUEST(kGuestWorkerStateApply, 0x8214E6F0);
      cursor += 12;
    } else {
      cursor += 4 + 4 * (word & 0xFF);
    }
  }
  LeaveFrame(ctx, base, 0x70);
  ctx.r3.u64 = cursor;
}

// The worker's wait: r3 = worker. Under the pending-list spin lock it
// takes the worker event's signal; the demo's worker is woken by its slot
// events, so it never blocks here.
PPC_FUNC_IMPL(sub_8214E328) {
  const std::uint32_t worker = ctx.r3.u32;
  EnterFrame(ctx, base, 0x60);
  ctx.r3.u64 = worker + 0x3C;
  const bool locked =
      CallExport(ctx, base, kuv::kernel::xboxkrnl::kModuleName, kuv::kernel::xboxkrnl::kOrdinalKfAcquireSpinLock,
                 0x8214E358);
  const std::uint32_t level = ctx.r3.u32;
  PPC_STORE_U32(worker + 0x40 + 4, 0);
  if (locked) {
    ctx.r3.u64 = worker + 0x3C;
    ctx.r4.u64 = level;
    CallExport(ctx, base, kuv::kernel::xboxkrnl::kModuleName, kuv::kernel::xboxkrnl::kOrdinalKfReleaseSpinLock,
               0x8214E384);
  }
  LeaveFrame(ctx, base, 0x60);
  AddToU32(base, Counters(kGpuWorkerEventWaitsOffset), 1);
  ctx.r3.u64 = 0;
}

// Range submission: r3 = device, r4 = the ranges {words, address}, r5 =
// their count. The demo's GPU has no ring to feed: each range moves the
// ring's write index by its three-word packet.
PPC_FUNC_IMPL(sub_8213C410) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t mask = PPC_LOAD_U32(device + kDeviceRingIndexMaskOffset);
  std::uint32_t cursor = PPC_LOAD_U32(device + kDeviceRingWriteIndexOffset);
  for (std::uint32_t i = 0; i < ctx.r5.u32; ++i) cursor = (cursor + 3) & mask;
  PPC_STORE_U32(device + kDeviceRingWriteIndexOffset, cursor);
  AddToU32(base, Counters(kGpuWorkerRangeSubmitsOffset), 1);
  ctx.r3.u64 = cursor;
}

// Worker wait: r3 = device. The demo's worker slots hold no pending fence,
// so there is nothing to wait for.
PPC_FUNC_IMPL(sub_8214E5B8) {
  (void)ctx;
  AddToU32(base, Counters(kGpuWorkerWorkerWaitsOffset), 1);
}

// State application: r3 = worker. The demo only counts it.
PPC_FUNC_IMPL(sub_8214E488) {
  (void)ctx;
  AddToU32(base, Counters(kGpuWorkerStateAppliesOffset), 1);
}

// The worker's job: r3 = the counters, r4 = index, r5 = its data. Adds the
// data word to the job calls.
PPC_FUNC_IMPL(sub_821A8C00) {
  AddToU32(base, ctx.r3.u32 + kGpuWorkerJobCallsOffset, PPC_LOAD_U32(ctx.r5.u32));
}

// Device drain: r3 = device. Waits for the last issued fence.
PPC_FUNC_IMPL(sub_8213D1C8) {
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t device = ctx.r3.u32;
  ctx.r4.u64 = PPC_LOAD_U32(device + kDeviceIssuedSequenceOffset);
  ctx.r5.u64 = 4;
  ctx.r6.u64 = 0;
  PPC_CALL_GUEST(kGuestFenceWait, 0x8213D21C);
  LeaveFrame(ctx, base, 0x60);
}
