#pragma once

// The device reset (0x8213D298): its host copy drains a device that ever
// issued a fence through 0x8213D1C8, retires its old native tracking
// (refused while anything is in flight) and rebuilds the storage without a
// primary ring; after a reset with a configuration the submission side gets
// a fresh cursor generation over the ring mask the copy left at device +
// 0x34A8. Native when qel_native_host or the host gate is on; otherwise the
// guest routine runs, after the probe forgets the device.

#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kGuestDeviceReset = 0x8213D298;

bool InstallNativeDeviceResetSeam();

}  // namespace qel::native
