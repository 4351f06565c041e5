#pragma once

// The device reset (0x8213D298): a device that ever issued a fence drains
// through 0x8213D1C8, its old native tracking retires (refused while
// anything is in flight), then the guest routine builds the storage and the
// submission side gets what it needs: a fresh cursor generation over the
// ring mask the routine left at device + 0x34A8, the ring write index and
// the primary ring base back at 0 (no primary ring exists natively). Native
// when qel_native_host or the host gate is on.

#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kGuestDeviceReset = 0x8213D298;

bool InstallNativeDeviceResetSeam();

}  // namespace qel::native
