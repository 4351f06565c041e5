#pragma once

// Until the device reset runs natively, its guest routine (0x8213D298)
// runs as it is and is followed by what the submission side needs of a
// reset: a fresh submission cursor over the ring mask the routine left at
// device + 0x34A8, and the guest ring write index back at 0. Native when
// qel_native_host or the host gate is on.

#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kGuestDeviceReset = 0x8213D298;

bool InstallNativeDeviceResetSeam();

}  // namespace qel::native
