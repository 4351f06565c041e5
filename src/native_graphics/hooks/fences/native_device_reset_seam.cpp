#include "native_graphics/hooks/fences/native_device_reset_seam.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/hooks/fences/native_device_reset.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/fences/native_submission_cursor.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

GuestOverride g_reset{"device reset seam", kGuestDeviceReset};

constexpr std::uint32_t kDrainReturn = 0x8213D2BC;

// A device that ever issued a fence drains first; then its old tracking
// retires (or the reset is refused, the old storage untouched).
void DrainAndRetire(OverrideCall& call, std::uint32_t device) {
  PPCContext& ctx = call.ctx();
  const std::uint64_t configuration = ctx.r4.u64;
  const std::uint64_t saved_r31 = ctx.r31.u64;
  const GuestReader reader(call.base());
  if (FenceGuestWord(reader, FenceGuestAddress(device, kDeviceIssuedSequenceOffset)) != 0) {
    ctx.r3.u64 = device;
    CallGuestFunction(ctx, call.base(), LookupGuestFunction(ctx, call.base(), kGuestDeviceDrain), kDrainReturn);
  }
  ctx.r31.u64 = device;
  qel_native_reset_completion_tracking(ctx);
  ctx.r31.u64 = saved_r31;
  ctx.r3.u64 = device;
  ctx.r4.u64 = configuration;
}

void ResetBody(OverrideCall& call) {
  const std::uint32_t device = call.ctx().r3.u32;
  // The drain waits in the guest's sight, so a refusal cannot fall back to
  // the guest's reset, which would drop what is still in flight.
  call.MarkGuestVisible();
  DrainAndRetire(call, device);
  call.CallOriginal();
  const GuestReader reader(call.base());
  const std::uint32_t mask = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceRingIndexMaskOffset));
  std::uint8_t* index = ResolveGuestWriteBytes(reader, FenceGuestAddress(device, kDeviceRingWriteIndexOffset), 4, 4);
  std::uint8_t* ring_base =
      ResolveGuestWriteBytes(reader, FenceGuestAddress(device, kDevicePrimaryRingBaseOffset), 4, 4);
  Bridge& bridge = BridgeInstance();
  LockBridgeGateAndMutexTimed(bridge);
  const std::unique_lock gate(bridge.gate, std::adopt_lock);
  const std::unique_lock mutex(bridge.mutex, std::adopt_lock);
  ResetSubmissionCursor(device, mask);
  ExchangeGuestU32(index, 0);
  ExchangeGuestU32(ring_base, 0);
  kuv::GetLogger("core")->info("Native submission cursor reset: device={:#x}, mask={:#x}, generation={}", device, mask,
                               RequireSubmissionCursor(device).generation);
}

// The guest's reset replaces the fence block the probe watched: its probe
// state goes with it.
void ForgetProbedDevice(std::uint32_t device) {
  const bool bridge_on = FLAGS_qel_native_shader_bridge_storage_() || NativeGateEnabled(NativeGate::kShaderBridge);
  if (!bridge_on || !FLAGS_qel_native_fence_probe_storage_()) return;
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  NativeFenceBridgeState& fences = NativeFenceStateLocked(bridge);
  fences.completion_words.queues.erase(device);
  fences.completion_words.written.erase(device);
  fences.probe_disabled.erase(device);
}

void ResetOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    RunGuestOverride(g_reset, ctx, base, [](OverrideCall& call) {
      ForgetProbedDevice(call.ctx().r3.u32);
      call.CallOriginal();
    });
    return;
  }
  RunGuestOverride(g_reset, ctx, base, &ResetBody);
}

}  // namespace

bool InstallNativeDeviceResetSeam() {
  const bool drain = InstallNativeDeviceDrainOverride();
  return InstallGuestOverride(g_reset, &ResetOverride) && drain;
}

}  // namespace qel::native
