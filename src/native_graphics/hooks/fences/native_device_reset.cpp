/*
 * Brings a guest device to rest and drops the host's records of it. The drain calls the guest's
 * fence wait, then alternates between polling worker signals and reading the busy word until both
 * are clear, with a StallClock bounding each loop. The tracking reset belongs after a drain, since
 * it throws while fences are still unsubmitted. The drain body takes the device from r3 and moves
 * it to r31, where the signal poll and the tracking reset look for it.
 */
#include "native_graphics/hooks/fences/native_device_reset.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/fences/native_fence_wait.h"
#include "native_graphics/hooks/fences/native_fence_waits.h"
#include "native_graphics/hooks/fences/native_submission_cursor.h"
#include "native_graphics/hooks/fences/native_worker_signals.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/frame/native_display_gamma_capture.h"
#include "native_graphics/hooks/frame/native_swap.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/resources/native_completion_queue.h"

#if defined(_WIN32)
#include "native_graphics/native_bridge_handoff.h"
#endif

namespace qel::native {
namespace {

constexpr std::uint32_t kDrainFrameSize = 96;
constexpr std::uint32_t kDrainWaitReturn = 0x8213D21C;
constexpr std::uint32_t kDrainWaitFlags = 4;

GuestOverride g_drain{"device drain", kGuestDeviceDrain};

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

// Tells when a wait has seen nothing move for the stall limit.
class StallClock final {
 public:
  // The limit is read once, so one wait keeps the same limit throughout.
  StallClock() : limit_ms_(NativeWaitStallLimitMs()), last_(std::chrono::steady_clock::now()) {}
  // True once `token` stayed the same for the limit.
  bool Stalled(std::uint64_t token) {
    const auto now = std::chrono::steady_clock::now();
    // `first_` is needed because 0 is a valid token and would otherwise match the initial value.
    // With a limit of 1000 ms, token 5 seen at 0 and 999 ms is not stalled, at 1000 ms it is, and
    // a 6 at any point restarts the time.
    if (first_ || token != token_) {
      first_ = false;
      token_ = token;
      last_ = now;
      return false;
    }
    return now - last_ >= std::chrono::milliseconds(limit_ms_);
  }
  std::int64_t limit_ms() const { return limit_ms_; }

 private:
  std::int64_t limit_ms_;
  std::chrono::steady_clock::time_point last_;
  std::uint64_t token_ = 0;
  bool first_ = true;
};

[[noreturn]] void FailDrain(std::uint32_t device, const char* what, std::int64_t limit_ms) {
  Core().error("Native device drain stalled: device={:08X} waiting for {} limit_ms={}", device, what, limit_ms);
  throw std::runtime_error(fmt::format("native drain on device {:#x} made no progress for {} ms", device, limit_ms));
}

std::uint32_t BusyWord(std::uint8_t* base, std::uint32_t device) {
  return FenceGuestWord(GuestReader(base), FenceGuestAddress(device, kDeviceWorkerBusyOffset));
}

void DrainOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_drain, ctx, base);
    return;
  }
  RunGuestOverride(g_drain, ctx, base, [](OverrideCall& call) {
    // Marked before the body starts, because the body pushes a guest frame and calls guest code,
    // neither of which can be undone.
    call.MarkGuestVisible();
    RunGuestBody8213D1C8(call.ctx(), call.base());
  });
}

}  // namespace

void qel_native_drain_worker_signals(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t device = ctx.r31.u32;
  StallClock clock;
  for (;;) {
    PollNativeWorkerSignals(ctx, base, device, true);
    const NativeWorkerSignalsInFlight now = QueryNativeWorkerSignalsInFlight(device);
    // Fails at once instead of sitting out the stall limit.
    if (now.captured != 0) throw std::runtime_error("native drain has unsubmitted worker signals");
    if (now.pending == 0 && !now.handoff) break;
    // Packs three values into one progress token: 3 pending, a hand-off and 2 deliveries give 6 +
    // 1 + 2097152 = 2097159. The delivery count is there so that signals arriving as fast as they
    // are handled still count as movement.
    if (clock.Stalled(now.pending * 2 + (now.handoff ? 1 : 0) + (now.deliveries << 20))) {
      FailDrain(device, "worker signals", clock.limit_ms());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Returns even if the worker is still busy; the drain's loop tests the word again, and this
  // sleep keeps that loop from spinning.
  if (BusyWord(base, device) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void RunGuestBody8213D1C8(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t device = ctx.r3.u32;
  // Read before the frame is pushed, so a bad device address throws with the guest stack and
  // registers unchanged. The wait covers what was issued up to this point.
  const std::uint32_t issued = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceIssuedSequenceOffset));
  const std::uint64_t saved_r31 = ctx.r31.u64;
  const std::uint64_t saved_lr = ctx.lr;
  PushGuestFrame(ctx, base, kDrainFrameSize);
  ctx.r31.u64 = device;
  ctx.r3.u64 = device;
  ctx.r4.u64 = issued;
  ctx.r5.u64 = kDrainWaitFlags;
  ctx.r6.u64 = 0;
  CallGuestFunction(ctx, base, LookupGuestFunction(ctx, base, kGuestFenceWait), kDrainWaitReturn);
  // Started after the fence wait, so that time spent there does not count against the worker.
  StallClock clock;
  for (;;) {
    // Set on each pass because the callee finds the device here and the calls before it were given
    // the same context.
    ctx.r31.u64 = device;
    qel_native_drain_worker_signals(ctx, base);
    const std::uint32_t busy = BusyWord(base, device);
    if (busy == 0) break;
    // The busy word is its own token, so a change from one non-zero value to another counts as
    // progress.
    if (clock.Stalled(busy)) FailDrain(device, "an idle worker", clock.limit_ms());
  }
  PopGuestFrame(ctx, kDrainFrameSize);
  ctx.r31.u64 = saved_r31;
  ctx.lr = saved_lr;
}

void qel_native_reset_completion_tracking(PPCContext& ctx) {
  const std::uint32_t device = ctx.r31.u32;
  Bridge& bridge = BridgeInstance();
  // Held to the end of the function, so that other holders of these locks see the tracking either
  // before or after the whole retirement.
  const BridgeGateAndMutex locks(bridge);
  RetireNativeWorkerSignalsLocked(bridge, device);
  // Checked before the drop, so a refusal leaves the completion queue in place. A device without a
  // queue passes.
  if (NativeCompletionQueue* queue = FindDeviceCompletionQueueLocked(bridge, device);
      queue != nullptr && queue->CountUnsubmitted() != 0) {
    throw std::runtime_error("native reset attempted to discard unsubmitted fences");
  }
  DropDeviceCompletionQueueLocked(bridge, device);
  NativeFenceStateLocked(bridge).probe_disabled.erase(device);
  RetireSubmissionCursor(device);
  ForgetNativeSwapDeviceLocked(device);
  // The gamma and the frame on display belong to the storage being replaced.
  ForgetNativeDisplayGammaLocked(bridge, device);
#if defined(_WIN32)
  if (NativeFrameHandoff* handoff = BridgeFrameHandoffLocked(bridge)) handoff->Empty();
#endif
  Core().info("Native device reset: retired old completion tracking after drain, before storage replacement");
}

bool InstallNativeDeviceDrainOverride() { return InstallGuestOverride(g_drain, &DrainOverride); }

}  // namespace qel::native
