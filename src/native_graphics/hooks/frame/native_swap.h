#pragma once

// The native swap at the guest's swap routine (0x821512D8): a host copy of
// the routine whose packet writing is replaced by NativeSwap, which submits
// the scene frame recorded since the last swap, holds the GPU to its frame
// credits and paces the guest at its presentation interval on a 60 Hz host
// clock.

#include <cstdint>
#include <optional>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/resources/native_completion_queue.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestSwapRoutine = 0x821512D8;
inline constexpr std::uint32_t kGuestSwapBracket = 0x82139148;
inline constexpr std::uint32_t kGuestSwapSaveRegisters = 0x821E7F7C;
inline constexpr std::uint32_t kGuestSwapRestoreRegisters = 0x821E7FCC;

// Device words of the swap.
inline constexpr std::uint32_t kDeviceSwapFlagsByte = 0x2A39;
inline constexpr std::uint32_t kDevicePhaseLimitWord = 0x2D3C;
inline constexpr std::uint32_t kDevicePresentIntervalWord = 0x33A4;
inline constexpr std::uint32_t kDeviceFrameBufferWord = 0x3490;
inline constexpr std::uint32_t kDeviceVblankCallbackWord = 0x3B10;
inline constexpr std::uint32_t kDevicePacingWords = 0x3B14;
inline constexpr std::uint32_t kPresentImmediate = 0x80000000;

// In the function table; false without a slot. UI thread at start-up.
bool InstallNativeSwapOverride();

// Guest thread; takes the bridge gate and mutex inside NativeSwap.
void RunGuestBody821512D8(PPCContext& ctx, std::uint8_t* base);
void NativeSwap(PPCContext& ctx, std::uint8_t* base);

// The waits' clock (the steady clock unless a test put one in).
void SetNativeSwapClockForTest(std::optional<NativeWaitClock> clock);
// A device reset: the device's pacing state and frames in flight go.
// Bridge mutex held.
void ForgetNativeSwapDeviceLocked(std::uint32_t device);
// Drops every device's pacing state and frames in flight.
void ResetNativeSwapStateForTest();

}  // namespace qel::native
