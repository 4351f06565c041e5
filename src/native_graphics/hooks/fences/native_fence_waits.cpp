/*
 * Replaces the guest's wait step and the ring and worker waits built around it, and supplies the
 * record object that other native waits use. Each override takes the guest path while fence
 * tracking is off. Otherwise the wait copies the registers, opens a NativeWaitRecord, alternates
 * Step with its own pending test, and calls End. A step publishes the newest completion, looks for
 * device failure and lack of progress, and sleeps. The progress time lives in the calling thread's
 * active record, so a begin has to come before the first step.
 */
#include "native_graphics/hooks/fences/native_fence_waits.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_completion_words.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/fences/native_fence_records.h"
#include "native_graphics/hooks/fences/native_fence_table.h"
#include "native_graphics/hooks/fences/native_submission_cursor.h"
#include "native_graphics/hooks/fences/native_worker_signals.h"
#include "native_graphics/hooks/frame/native_loop_trace.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_count_log.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

constexpr int kPhaseCompletionPoll = 11;
constexpr std::int64_t kMaxStallMs = 600000;
constexpr std::uint32_t kRecordBelowCaller = 64;
// Byte offsets inside one worker slot. The word at offset 0 is the position, which is combined
// with the epoch word to form the wait target.
constexpr std::uint32_t kWorkerSlotPendingOffset = 8;
constexpr std::uint32_t kWorkerSlotEpochOffset = 4;
constexpr std::uint32_t kWorkerSlotCompletionOffset = 20;

// What sets one guest wait apart from another: the kind passed in r5 at begin, and the return
// addresses for the begin, step and end calls.
struct WaitAddresses {
  std::uint32_t kind;
  std::uint32_t begin_return;
  std::uint32_t step_return;
  std::uint32_t end_return;
};
constexpr WaitAddresses kPositionWait{2, 0x8213BC98, 0x8213BCA0, 0x8213BCD8};
constexpr WaitAddresses kDrainWait{1, 0x8213BD3C, 0x8213BD44, 0x8213BD80};
constexpr WaitAddresses kWorkerWait{0, 0x8214E600, 0x8214E608, 0x8214E628};

GuestOverride g_step{"wait step", kGuestWaitStep};
GuestOverride g_position_wait{"ring position wait", kGuestRingPositionWait};
GuestOverride g_drain_wait{"ring drain wait", kGuestRingDrainWait};
GuestOverride g_worker_wait{"worker wait", kGuestWorkerWait};

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

// The ring waits, and those that found the ring behind and stepped.
struct RingWaitCounts {
  std::atomic<std::uint64_t> position{0};
  std::atomic<std::uint64_t> drain{0};
  std::atomic<std::uint64_t> waited{0};
  std::atomic<std::uint64_t> steps{0};
};
RingWaitCounts g_ring_waits;

// Adds this call first, so a sampled log line includes it. The sum comes from two separate loads,
// so with several threads waiting two calls may see the same total or a value may be skipped;
// sampling is approximate, the counters are not.
void CountRingWait(bool position, bool waited, std::uint64_t steps) {
  if (waited) g_ring_waits.waited.fetch_add(1, std::memory_order_relaxed);
  g_ring_waits.steps.fetch_add(steps, std::memory_order_relaxed);
  std::atomic<std::uint64_t>& own = position ? g_ring_waits.position : g_ring_waits.drain;
  own.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t calls = g_ring_waits.position.load() + g_ring_waits.drain.load();
  if (!OverrideCountSampled(calls)) return;
  Core().info("Native ring waits: position={} drain={} waited={} steps={}", g_ring_waits.position.load(),
              g_ring_waits.drain.load(), g_ring_waits.waited.load(), g_ring_waits.steps.load());
}

// Logs before throwing, so the device and record are on file even if a caller absorbs the
// exception. The flag picks between the stall text and the device failure text.
[[noreturn]] void FailWait(std::uint32_t device, std::uint32_t record, bool stalled, std::int64_t limit_ms) {
  Core().error("Native wait failed: device={:08X} record={:08X} stalled={} limit_ms={}; no completion fabricated",
               device, record, stalled, limit_ms);
  throw std::runtime_error(stalled ? "native GPU/worker wait made no progress"
                                   : "native wait encountered device failure");
}

void SleepOneMillisecond() {
  if (!FrameTraceOn()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  // Measures the real sleep, because sleep_for may last longer than the millisecond asked for. The
  // clock is read only while tracing.
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto slept = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  FrameLoopTotals().guest_fence_sleep_ns.fetch_add(static_cast<std::uint64_t>(slept.count()));
}

// The caller's frame below r1, and the record 64 bytes below the caller's r1.
PPCContext WaitCopy(const PPCContext& ctx, const char* stack_message, std::uint32_t& record) {
  PPCContext copy = ctx;
  // The check precedes the subtraction, which would wrap for an r1 below the frame size.
  if (copy.r1.u64 < kNativeWaitFrame) throw std::runtime_error(stack_message);
  record = ctx.r1.u32 - kRecordBelowCaller;
  copy.r1.u64 -= kNativeWaitFrame;
  return copy;
}

std::uint32_t FenceBlock(const GuestReader& reader, std::uint32_t device) {
  return FenceGuestWord(reader, FenceGuestAddress(device, kDeviceFenceBlockOffset));
}

void StepOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_step, ctx, base);
    return;
  }
  RunGuestOverride(g_step, ctx, base, [](OverrideCall& call) {
    // The step's completion copy and r3 are the guest's to see; a failure
    // after them cannot be handed to the guest's own step.
    call.MarkGuestVisible();
    RunNativeWaitStep(call.ctx(), call.base());
  });
}

void PositionWaitOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_position_wait, ctx, base);
    return;
  }
  RunGuestOverride(g_position_wait, ctx, base, [](OverrideCall& call) {
    // Set before the wait starts, for the same reason as in the step: its inner steps already
    // write completion words the guest can see.
    call.MarkGuestVisible();
    RunNativeAllocatorWait(call.ctx(), call.base(), NativeAllocatorWait::position);
  });
}

void DrainWaitOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_drain_wait, ctx, base);
    return;
  }
  RunGuestOverride(g_drain_wait, ctx, base, [](OverrideCall& call) {
    call.MarkGuestVisible();
    RunNativeAllocatorWait(call.ctx(), call.base(), NativeAllocatorWait::drain);
  });
}

void WorkerWaitOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_worker_wait, ctx, base);
    return;
  }
  RunGuestOverride(g_worker_wait, ctx, base, [](OverrideCall& call) {
    call.MarkGuestVisible();
    RunNativeWorkerWait(call.ctx(), call.base());
  });
}

}  // namespace

// Read on each step. The upper bound also keeps the conversion to nanoseconds small: 600000 ms is
// 6e11 ns, far inside 64 bits.
std::int64_t NativeWaitStallLimitMs() {
  const std::int64_t limit = FLAGS_qel_native_wait_stall_ms_storage_();
  if (limit < 1 || limit > kMaxStallMs) throw std::runtime_error("invalid native wait stall deadline");
  return limit;
}

void RunNativeWaitStep(PPCContext& ctx, std::uint8_t* base) {
  const HookTiming timing(kPhaseCompletionPoll);
  const GuestReader reader(base);
  const std::uint32_t address = ctx.r3.u32;
  const std::uint32_t r13 = ctx.r13.u32;
  // Held by reference, so the seen sequence and progress time changed below are still there at
  // this thread's next step.
  NativeFenceRecord& record = FindActiveFenceRecord(ThisThreadFenceTable(), r13, address);
  CheckNativeFenceToken(address);
  const NativeFenceRecordView view(reader, address, record.words);
  const std::uint32_t device = record.words[kFenceWordDevice];
  AuditNativeFenceRecord(view, address, r13, static_cast<std::uint32_t>(ctx.lr), 1);

  // Signals and the completion word are brought up to date before the progress check, so a
  // completion that arrived since the last step counts in this one.
  PollNativeWorkerSignals(ctx, base, device, true);
  {
    // The lock covers only this write. It is released before the sleep at the end, so other
    // threads can use the bridge meanwhile.
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    WriteCompletionWordLocked(reader, NativeFenceStateLocked(bridge).completion_words, device, true);
  }
  const std::int64_t limit_ms = NativeWaitStallLimitMs();
  const std::int64_t now = NativeFenceSteadyNanoseconds();

  const std::uint32_t flags_address = FenceGuestAddress(device, kDeviceFlagsOffset);
  // Rejects a flag byte lying inside the record, as it is read straight from guest memory and not
  // through the view. The subtraction is unsigned: an address one byte below the record gives
  // 0xFFFFFFFF and passes.
  if (flags_address - address < kFenceRecordSize) throw std::runtime_error("unsupported native fence record access");
  // Fails at once, however recent the last progress was.
  if ((*reader.Bytes(flags_address, 1) & kDeviceFinalWaitFlag) != 0) FailWait(device, address, false, limit_ms);

  // The inner read fetches the block address, the outer one its first word. Any change of that
  // word counts as progress, not just an increase.
  const std::uint32_t completed = view.Read(view.Read(FenceGuestAddress(device, kDeviceFenceBlockOffset)));
  if (completed != record.words[kFenceWordSeenSequence]) {
    record.words[kFenceWordSeenSequence] = completed;
    record.last_progress_ns = now;
  }
  const std::uint32_t thread = view.Read(FenceGuestAddress(r13, kPcrThreadOffset));
  const std::uint32_t thread_id = view.Read(FenceGuestAddress(thread, kThreadIdOffset));
  const std::uint32_t owner = view.Read(FenceGuestAddress(device, kDeviceOwnerThreadOffset));
  // While the waiting thread is itself the device's owner and the busy word is set, the stall
  // clock restarts at each step, so such a wait cannot time out.
  if (thread_id == owner && view.Read(FenceGuestAddress(device, kDeviceOwnerBusyOffset)) != 0) {
    record.last_progress_ns = now;
  }
  // A limit of 5000 ms fails once 5,000,000,000 ns have passed since the last progress.
  if (now - record.last_progress_ns >= limit_ms * 1'000'000) FailWait(device, address, true, limit_ms);
  // A step that returns leaves 1, meaning go on; failures throw instead. Whether the wait is over
  // is for the caller's pending test to decide.
  ctx.r3.u64 = 1;
  SleepOneMillisecond();
}

// The low two bits of both values hold a wrapping counter. For epoch 2 and position 0x100, a read
// position of 0x81 is one behind and 0x80 < 0x100, so it is pending; 0x101 has reached the
// position and 0x82 has the same epoch, so both are done. Two or three behind is pending whatever
// the position.
bool RingPositionPending(std::uint32_t read_position, std::uint32_t position, std::uint32_t epoch) {
  const std::uint32_t distance = (epoch - read_position) & 3;
  return distance != 0 && (distance != 1 || (read_position & ~3u) < position);
}

// Pending while the read position lies after start and up to target, going round the ring. From
// 0x10 to 0x20, 0x18 is pending and 0x10 is not. From 0xF0 to 0x08 the span wraps, so 0xF8 and
// 0x04 are pending and 0x40 is not. Equal start and target make every read position pending.
bool RingDrainPending(std::uint32_t read_position, std::uint32_t start, std::uint32_t target) {
  if (start < target) return start < read_position && read_position <= target;
  return start < read_position || read_position <= target;
}

// Keeps a reference to the copy, which must outlive this object. If the begin call throws, the
// destructor does not run, so nothing is discarded here.
NativeWaitRecord::NativeWaitRecord(PPCContext& copy, std::uint8_t* base, std::uint32_t record, std::uint32_t device,
                                   std::uint32_t kind, std::uint32_t begin_return, std::uint32_t end_return)
    : copy_(copy), base_(base), record_(record), end_return_(end_return) {
  copy_.r3.u64 = record;
  copy_.r4.u64 = device;
  copy_.r5.u64 = kind;
  copy_.lr = begin_return;
  BeginNativeFenceRecord(copy_, base_);
}

NativeWaitRecord::~NativeWaitRecord() {
  if (open_) DiscardNativeFenceRecord(copy_.r13.u32, record_);
}

bool NativeWaitRecord::Step(std::uint32_t step_return) {
  // Set again each time, because the previous step left its result in r3.
  copy_.r3.u64 = record_;
  copy_.lr = step_return;
  RunNativeWaitStep(copy_, base_);
  return copy_.r3.u32 != 0;
}

void NativeWaitRecord::End() {
  // Cleared first, so a throw from the end routine does not make the destructor discard the record
  // as well.
  open_ = false;
  copy_.r3.u64 = record_;
  CallGuestAddress(copy_, base_, kGuestFenceRecordEnd, end_return_);
}

void RunNativeAllocatorWait(PPCContext& ctx, std::uint8_t* base, NativeAllocatorWait variant) {
  const GuestReader reader(base);
  std::uint32_t record = 0;
  alignas(64) PPCContext copy = WaitCopy(ctx, "invalid native allocator wait stack", record);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t block = FenceBlock(reader, device);
  const bool position = variant == NativeAllocatorWait::position;
  std::uint32_t target = 0;
  if (!position) {
    const std::uint32_t mask = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceRingIndexMaskOffset));
    // r4 is the start and r5 the length. With mask 0xFFF, start 0xFF0 and length 0x20 give 0x1010,
    // which wraps to 0x010.
    target = (ctx.r4.u32 + ctx.r5.u32) & mask;
  }
  // Takes r4 and r5 from the caller's context, because opening the record overwrites them in the
  // copy. The block address is read once, the position in it at each test.
  const auto pending = [&] {
    if (position) {
      return RingPositionPending(FenceGuestWord(reader, FenceGuestAddress(block, kFenceBlockPositionOffset)),
                                 ctx.r4.u32, ctx.r5.u32);
    }
    return RingDrainPending(FenceGuestWord(reader, FenceGuestAddress(block, kFenceBlockDrainOffset)), ctx.r4.u32,
                            target);
  };
  const bool waited = pending();
  std::uint64_t steps = 0;
  if (waited) {
    const WaitAddresses& at = position ? kPositionWait : kDrainWait;
    NativeWaitRecord wait(copy, base, record, device, at.kind, at.begin_return, at.end_return);
    // The first test was made above, so the loop steps first and tests afterwards.
    do {
      ++steps;
    } while (wait.Step(at.step_return) && pending());
    wait.End();
    if (position) ctx.r3.u64 = copy.r3.u64;
  }
  // The drain wait returns its target whether or not it had to wait; the position wait changes r3
  // only if it waited.
  if (!position) ctx.r3.u64 = target;
  CountRingWait(position, waited, steps);
}

void RunNativeWorkerWait(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  std::uint32_t record = 0;
  alignas(64) PPCContext copy = WaitCopy(ctx, "invalid native worker wait stack", record);
  const std::uint32_t device = FenceGuestWordThrough(reader, kCurrentDeviceGlobal);
  bool waited = false;
  for (std::uint32_t slot = 0; slot < kWorkerSlots; ++slot) {
    const std::uint32_t at = FenceGuestAddress(device, kDeviceWorkerSlotsOffset + kWorkerSlotStride * slot);
    if (FenceGuestWord(reader, FenceGuestAddress(at, kWorkerSlotPendingOffset)) == 0) continue;
    // Joins the position with the low two bits of the epoch: 0x1237 and 6 give 0x1234 | 2 =
    // 0x1236.
    const std::uint32_t target = (FenceGuestWord(reader, at) & ~3u) |
                                 (FenceGuestWord(reader, FenceGuestAddress(at, kWorkerSlotEpochOffset)) & 3u);
    const std::uint32_t completion = FenceGuestWord(reader, FenceGuestAddress(at, kWorkerSlotCompletionOffset));
    // Slots share one record address, so each record has to end before the next slot opens its
    // own.
    NativeWaitRecord wait(copy, base, record, device, kWorkerWait.kind, kWorkerWait.begin_return,
                          kWorkerWait.end_return);
    // Takes at least one step per pending slot, even if the completion word already matches. The
    // test is for equality, not for having passed the target.
    while (wait.Step(kWorkerWait.step_return) && FenceGuestWord(reader, completion) != target) {
    }
    wait.End();
    waited = true;
  }
  if (waited) ctx.r3.u64 = copy.r3.u64;
}

bool InstallNativeFenceWaitOverrides() {
  // Each result is stored first, so one failed install does not keep the others from being tried.
  const bool step = InstallGuestOverride(g_step, &StepOverride);
  const bool position = InstallGuestOverride(g_position_wait, &PositionWaitOverride);
  const bool drain = InstallGuestOverride(g_drain_wait, &DrainWaitOverride);
  const bool worker = InstallGuestOverride(g_worker_wait, &WorkerWaitOverride);
  return step && position && drain && worker;
}

}  // namespace qel::native
