#pragma once

// The device drain (0x8213D1C8) and what a device reset needs of the host
// side: the drain waits for the issued fence through the native fence wait,
// then for the device's worker signals and its idle worker, each wait
// failing naming the device when nothing moves for qel_native_wait_stall_ms;
// the retirement drops the device's native tracking (signal queue,
// completion queue and its last written word, submission cursor, probe
// state, the swap's pacing record, its display gamma and the frame on the
// hand-off) and refuses while anything of it is still in flight. Native when
// qel_native_host or the host gate is on.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestDeviceDrain = 0x8213D1C8;
inline constexpr std::uint32_t kDeviceWorkerBusyOffset = 0x2A74;
inline constexpr std::uint32_t kDevicePrimaryRingBaseOffset = 0x34A4;

// The drain's host copy, r3 = device.
void RunGuestBody8213D1C8(PPCContext& ctx, std::uint8_t* base);

// Polls the worker signals of the device in r31 until none is pending and
// no hand-off waits. Throws "native drain has unsubmitted worker signals"
// and "native drain on device 0x... made no progress for N ms".
void qel_native_drain_worker_signals(PPCContext& ctx, std::uint8_t* base);

// Retires the tracking of the device in r31; takes the bridge gate, the
// bridge mutex and the signal mutex. Throws the refusals of
// RetireNativeWorkerSignalsLocked and "native reset attempted to discard
// unsubmitted fences".
void qel_native_reset_completion_tracking(PPCContext& ctx);

bool InstallNativeDeviceDrainOverride();

}  // namespace qel::native
