/*
 * Runs a guest wait for a fence sequence on the host and, when asked, compares it with the native
 * completions. The override saves device and target, calls either the guest's own routine or
 * RunNativeFenceWait, and leaves the probe for last. The native wait works on a copy of the
 * registers: it flushes if needed, opens a record, alternates a pending test with one wait step,
 * and hands only r3 back. Probe counters and the set of switched-off devices are shared under the
 * bridge mutex. Errors of the wait are thrown on, while those of the probe end inside it.
 */
#include "native_graphics/hooks/fences/native_fence_wait.h"

#include <exception>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/fences/native_fence_records.h"
#include "native_graphics/hooks/fences/native_fence_waits.h"
#include "native_graphics/hooks/fences/native_submission_dispatch.h"
#include "native_graphics/hooks/fences/native_submission_flush.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_completion_queue.h"

namespace qel::native {
namespace {

constexpr int kPhaseFenceWait = 16;
// The wait takes a 144-byte frame below the caller's r1 and keeps its record inside it. With r1 =
// 0x1000 the frame starts at 0xF70 and the record at 0xFC0, 80 bytes into the frame.
constexpr std::uint32_t kFenceWaitFrame = 144;
constexpr std::uint32_t kRecordBelowCaller = 64;
// Return addresses handed over with the begin, step and end calls. The step passes its LR on to
// the record audit, so each value has to stay paired with its call.
constexpr std::uint32_t kBeginReturn = 0x8213C9A8;
constexpr std::uint32_t kStepReturn = 0x8213C9B4;
constexpr std::uint32_t kEndReturn = 0x8213C9E8;
constexpr std::int64_t kValidationNs = 2'000'000'000;

GuestOverride g_wait{"fence wait", kGuestFenceWait};

// Under the bridge mutex.
NativeFenceProbeCounts g_counts;

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

struct FenceWords {
  std::uint32_t issued = 0;
  std::uint32_t completed = 0;
};

// The fence block address (+0x2A10) and the issued sequence (+0x2A1C) in
// one checked read.
FenceWords ReadFenceWords(const GuestReader& reader, std::uint32_t device) {
  static_assert(kDeviceIssuedSequenceOffset - kDeviceFenceBlockOffset == 12);
  FenceGuestAddress(device, kDeviceIssuedSequenceOffset + 4);
  // Word 0 is the address of the fence block and word 3 the issued sequence. The completed
  // sequence is the block's first word, so it takes a second, slightly later read.
  const std::uint8_t* words = FenceGuestBytes(reader, device + kDeviceFenceBlockOffset, 16);
  return {kuv::LoadBE32(words + 12), FenceGuestWord(reader, kuv::LoadBE32(words))};
}

// Compares distances back from the issued sequence. With issued 10 and completed 7, target 8 gives
// 2 < 3 and is pending; with completed 8 it gives 2 < 2 and is done. Target 11 gives 0xFFFFFFFF
// and is not pending.
bool TargetPending(const FenceWords& words, std::uint32_t target) {
  return FenceTargetPending(words.issued, target, words.completed);
}

// Asked after every wait: the probe option's storage is read in place, and
// first, since it is off unless a probe was asked for.
const bool& g_probe_option = FLAGS_qel_native_fence_probe_storage_();

bool ProbeOn() {
  if (!g_probe_option) return false;
  return FLAGS_qel_native_shader_bridge_storage_() || NativeGateEnabled(NativeGate::kShaderBridge);
}

void ProbeLocked(Bridge& bridge, std::uint8_t* base, std::uint32_t device, std::uint32_t target) {
  const GuestReader reader(base);
  const FenceWords words = ReadFenceWords(reader, device);
  NativeCompletionQueue* queue = FindDeviceCompletionQueueLocked(bridge, device);
  bool native_known = false;
  bool native_pending = false;
  std::uint32_t native_completed = 0;
  if (queue != nullptr) {
    const NativeFenceSequence completed = queue->Poll(false);
    // Without a valid native completion native_pending stays false, so an unknown state is logged
    // as unknown and not counted as pending.
    if (completed.valid) {
      native_known = true;
      native_completed = completed.sequence;
      native_pending = FenceTargetPending(words.issued, target, completed.sequence);
    }
  }
  ++g_counts.probe_waits;
  if (native_pending) ++g_counts.probe_native_pending_waits;
  // Logs the first 16 waits, then each 1000th, and also the first 8 that were pending natively, so
  // wait 17 shows up only in that last case.
  if (g_counts.probe_waits <= 16 || g_counts.probe_waits % 1000 == 0 ||
      (native_pending && g_counts.probe_native_pending_waits <= 8)) {
    Core().info(
        "Native fence wait probe: device={:#x}, target={}, issued={}, guest_completed={}, guest_pending={}, "
        "native_known={}, native_completed={}, native_pending={}, waits={}, native_pending_waits={}; observational "
        "only",
        device, target, words.issued, words.completed, FenceTargetPending(words.issued, target, words.completed),
        native_known, native_completed, native_pending, g_counts.probe_waits, g_counts.probe_native_pending_waits);
  }
  if (!FLAGS_qel_native_validate_wait_storage_() || target == 0) return;
  if (queue == nullptr) throw std::runtime_error("native wait validation has no submitted event queue");
  const NativeWaitClock clock = SteadyWaitClock();
  const std::int64_t start = clock.now();
  // The deadline is absolute and on the same clock as start. Only outcome 0 counts as validated;
  // the others throw, which makes the caller switch the probe off for this device.
  const std::int32_t outcome = queue->WaitFor(words.issued, target, start + kValidationNs);
  if (outcome == 2) throw std::runtime_error("native wait validation target was not submitted");
  if (outcome == 3) throw std::runtime_error("native wait validation timed out");
  if (outcome != 0) throw std::runtime_error("native wait validation cancelled");
  const std::uint64_t count = ++g_counts.validated_waits;
  if (count <= 8 || count % 1000 == 0) {
    const NativeFenceSequence last = queue->LastCompleted();
    Core().info(
        "Native wait validated: device={:#x}, target={}, completed={}, elapsed_ms={}, count={}; guest counters "
        "unchanged",
        device, target, last.valid ? last.sequence : 0, static_cast<double>(clock.now() - start) / 1e6, count);
  }
}

void FenceWaitOverride(PPCContext& ctx, std::uint8_t* base) {
  // Read before the wait runs, because r3 carries the result afterwards and the probe still needs
  // the device.
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t target = ctx.r4.u32;
  if (!NativeFenceTrackingOn()) {
    {
      // The inner scope ends the timing before the probe, so probe time is not booked as fence
      // wait.
      const HookTiming timing(kPhaseFenceWait);
      CallGuestPath(g_wait, ctx, base);
    }
    if (ProbeOn()) ProbeNativeFenceWait(base, device, target);
    return;
  }
  {
    const HookTiming timing(kPhaseFenceWait);
    RunGuestOverride(g_wait, ctx, base, [](OverrideCall& call) {
      call.MarkGuestVisible();
      RunNativeFenceWait(call.ctx(), call.base());
    });
  }
  if (ProbeOn()) ProbeNativeFenceWait(base, device, target);
}

}  // namespace

void RunNativeFenceWait(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  // Must come before the frame is subtracted, since a smaller r1 would wrap around.
  if (ctx.r1.u64 < kFenceWaitFrame) throw std::runtime_error("invalid native fence wait stack");
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t target = ctx.r4.u32;
  // A wait for a fence that already completed, the common case, reads
  // three words and copies nothing.
  if (target == 0 || !TargetPending(ReadFenceWords(reader, device), target)) return;
  alignas(64) PPCContext copy = ctx;
  const std::uint32_t record = ctx.r1.u32 - kRecordBelowCaller;
  copy.r1.u64 -= kFenceWaitFrame;
  const auto pending = [&] { return TargetPending(ReadFenceWords(reader, device), target); };
  bool wait = true;
  // Nothing has submitted this sequence yet, so without the flush the loop would wait for a fence
  // that is not coming. While the hold word is set the function neither flushes nor waits, and r3
  // goes back as it came.
  if (target == ReadFenceWords(reader, device).issued) {
    if (FenceGuestWord(reader, FenceGuestAddress(device, kDeviceHoldOffset)) != 0) {
      wait = false;
    } else {
      copy.r3.u64 = device;
      copy.lr = kFenceWaitFlushReturn;
      RunNativeSubmissionFlush(copy, base);
    }
  }
  // Asked again because the flush may already have completed the target; then no record is opened.
  if (wait && pending()) {
    NativeWaitRecord fence(copy, base, record, device, ctx.r5.u32, kBeginReturn, kEndReturn);
    // Words are read afresh before each step. If a step throws, End is skipped and the record's
    // destructor drops it.
    while (pending() && fence.Step(kStepReturn)) {
    }
    fence.End();
  }
  ctx.r3.u64 = copy.r3.u64;
}

// The inner handler runs with the bridge lock still held, which the insert into the disabled set
// needs. The outer one takes what is left, such as a failure to get the bridge or its state, and
// disables nothing.
void ProbeNativeFenceWait(std::uint8_t* base, std::uint32_t device, std::uint32_t target) {
  try {
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    NativeFenceBridgeState& state = NativeFenceStateLocked(bridge);
    if (state.probe_disabled.contains(device)) return;
    try {
      ProbeLocked(bridge, base, device, target);
    } catch (const std::exception& error) {
      state.probe_disabled.insert(device);
      Core().error("Native fence wait probe disabled for device {:#x}: {}", device, error.what());
    }
  } catch (...) {
    // The probe is observation only: nothing of it reaches the guest.
  }
}

NativeFenceProbeCounts NativeFenceProbeCountsForTest() {
  const BridgeLock lock(BridgeInstance());
  return g_counts;
}

// Clears the disabled devices too; otherwise a device that failed in one test would stay unprobed
// in the next.
void ResetNativeFenceProbeForTest() {
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  g_counts = {};
  NativeFenceStateLocked(bridge).probe_disabled.clear();
  g_wait.failures = 0;
}

bool InstallNativeFenceWaitOverride() { return InstallGuestOverride(g_wait, &FenceWaitOverride); }

}  // namespace qel::native
