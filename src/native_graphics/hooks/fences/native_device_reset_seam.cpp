#include "native_graphics/hooks/fences/native_device_reset_seam.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/hooks/fences/native_device_reset.h"
#include "native_graphics/hooks/fences/native_device_reset_body.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/fences/native_submission_cursor.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

GuestOverride g_reset{"device reset seam", kGuestDeviceReset};

// The host copy drains, retires and rebuilds the storage; a reset with a
// configuration that succeeded gives the device a fresh cursor generation
// over the ring mask the copy left.
void ResetBody(OverrideCall& call) {
  const std::uint32_t device = call.ctx().r3.u32;
  const std::uint32_t configuration = call.ctx().r4.u32;
  // A configuration the copy cannot use takes the guest's routine.
  if (configuration != 0) ReadDeviceResetConfiguration(call.base(), configuration);
  // The drain waits in the guest's sight, so a refusal cannot fall back to
  // the guest's reset, which would drop what is still in flight.
  call.MarkGuestVisible();
  RunGuestBody8213D298(call.ctx(), call.base());
  if (configuration == 0 || call.ctx().r3.u32 != 0) return;
  const GuestReader reader(call.base());
  const std::uint32_t mask = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceRingIndexMaskOffset));
  Bridge& bridge = BridgeInstance();
  const BridgeGateAndMutex locks(bridge);
  ResetSubmissionCursor(device, mask);
  kuv::GetLogger("core")->info("Native submission cursor reset: device={:#x}, mask={:#x}, generation={}", device, mask,
                               RequireSubmissionCursor(device).generation);
}

// The guest's reset replaces the fence block the probe watched: its probe
// state goes with it.
void ForgetProbedDevice(std::uint32_t device) {
  const bool bridge_on = NativeGateEnabled(NativeGate::kShaderBridge);
  if (!bridge_on || !FLAGS_qel_native_fence_probe_storage_()) return;
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  DropDeviceCompletionQueueLocked(bridge, device);
  NativeFenceStateLocked(bridge).probe_disabled.erase(device);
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
