#pragma once

// The device reset's host copy (0x8213D298): every CPU-side effect of the
// guest routine - the drain, the retirement of the native tracking, the
// frees, the allocations and the device fields - without its GPU
// programming. No primary ring is made: its base and write index stay 0.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestDeviceAllocate = 0x8212F420;
inline constexpr std::uint32_t kGuestDeviceFree = 0x8212F4B8;
inline constexpr std::uint32_t kGuestResetSaveRegisters = 0x821E7F68;
inline constexpr std::uint32_t kGuestResetRestoreRegisters = 0x821E7FB8;
inline constexpr std::uint32_t kDeviceResetOutOfMemory = 0x8007000E;

// Device words of the reset.
inline constexpr std::uint32_t kDeviceSegmentEndOffset = 0x2C;
inline constexpr std::uint32_t kDeviceCursorLimitOffset = 0x30;
inline constexpr std::uint32_t kDeviceFenceBlockWord = 0x2A10;
inline constexpr std::uint32_t kDeviceSmallBlockWord = 0x2A14;
inline constexpr std::uint32_t kDevicePrimaryRingWord = 0x3468;
inline constexpr std::uint32_t kDeviceCommandBufferWord = 0x346C;
inline constexpr std::uint32_t kDeviceCommandBaseWord = 0x34AC;
inline constexpr std::uint32_t kDeviceCommandLastWord = 0x34B0;
inline constexpr std::uint32_t kDeviceSegmentBytesWord = 0x34B4;
inline constexpr std::uint32_t kDeviceRingIndexCopyWord = 0x34B8;
inline constexpr std::uint32_t kDeviceEpochWord = 0x34BC;
inline constexpr std::uint32_t kDeviceCommandBaseCopyWord = 0x34C0;
inline constexpr std::uint32_t kDeviceCommandWordsWord = 0x34CC;

// The configuration record (r4) with its defaults applied.
struct DeviceResetConfiguration {
  std::uint32_t ring_bytes = 0x8000;
  std::uint32_t command_bytes = 0x200000;
  std::uint32_t command_buffer = 0;
  std::uint32_t segments = 32;
};
// Throws "invalid native device reset configuration" for a command buffer
// that is smaller than a word or runs past the guest's 4 GiB.
DeviceResetConfiguration ReadDeviceResetConfiguration(const std::uint8_t* base, std::uint32_t record);

// r3 = device, r4 = configuration or 0; leaves r3 = 0 or E_OUTOFMEMORY.
// A bad configuration throws before anything changes.
void RunGuestBody8213D298(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::native
