#pragma once

// The guest's display gamma without the GPU: the two gamma routines write
// their table into GPU registers on the console; here their overrides keep
// the table as the host's NativeDisplayGamma (which the publication hands to
// the window compositor) and leave r3 as the guest routines do. Native when
// qel_native_host or the host gate is on; otherwise the guest routine runs.

#include <cstdint>
#include <span>

#include "native_graphics/presentation/native_display_layout.h"

namespace qel::native {

struct Bridge;

inline constexpr std::uint32_t kGammaRampAddress = 0x82142050;
inline constexpr std::uint32_t kGammaPiecewiseAddress = 0x82142130;
inline constexpr std::uint64_t kGuestGammaTableBytes = 1536;
// What the guest routines leave in r3.
inline constexpr std::uint64_t kGammaRampResult = 0x1922;
inline constexpr std::uint64_t kGammaPiecewiseResult = ~std::uint64_t{0};

// The big-endian guest table (three channels of 256 u16) in a mode: 0 keeps
// the top ten bits as 0..1023, 1 keeps them left-aligned. std::invalid_argument
// "display gamma table must contain 1536 bytes" / "unknown display gamma mode".
NativeDisplayGamma BuildNativeDisplayGamma(std::span<const std::uint8_t> table, std::uint32_t mode);

// Reads the table at `table_address` and makes it the bridge's gamma, bound
// to `device`. "native gamma update changed display device without reset"
// while another device's gamma is held; every failure leaves the held gamma
// as it was. Guest thread; takes the bridge mutex.
void CaptureNativeDisplayGamma(std::uint8_t* base, std::uint32_t device, std::uint32_t table_address,
                               std::uint32_t mode);

// The device reset of `device`: drops its gamma so that any device may set
// the next. Expects the bridge mutex.
void ForgetNativeDisplayGammaLocked(Bridge& bridge, std::uint32_t device);

// Installs both overrides; false (logged) when one has no slot. UI thread.
bool InstallNativeDisplayGammaOverrides();

}  // namespace qel::native
