#include "native_graphics/hooks/fences/native_device_reset_seam.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_submission_cursor.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"

namespace qel::native {
namespace {

GuestOverride g_reset{"device reset seam", kGuestDeviceReset};

void ResetBody(OverrideCall& call) {
  const std::uint32_t device = call.ctx().r3.u32;
  call.CallOriginal();
  const GuestReader reader(call.base());
  const std::uint32_t mask = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceRingIndexMaskOffset));
  std::uint8_t* index = ResolveGuestWriteBytes(reader, FenceGuestAddress(device, kDeviceRingWriteIndexOffset), 4, 4);
  Bridge& bridge = BridgeInstance();
  LockBridgeGateAndMutexTimed(bridge);
  const std::unique_lock gate(bridge.gate, std::adopt_lock);
  const std::unique_lock mutex(bridge.mutex, std::adopt_lock);
  ResetSubmissionCursor(device, mask);
  ExchangeGuestU32(index, 0);
  kuv::GetLogger("core")->info("Native submission cursor reset: device={:#x}, mask={:#x}, generation={}", device, mask,
                               RequireSubmissionCursor(device).generation);
}

void ResetOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_reset, ctx, base);
    return;
  }
  RunGuestOverride(g_reset, ctx, base, &ResetBody);
}

}  // namespace

bool InstallNativeDeviceResetSeam() { return InstallGuestOverride(g_reset, &ResetOverride); }

}  // namespace qel::native
