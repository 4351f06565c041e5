#pragma once

// The guest's two other writers of GPU command words, without the words:
// 0x8213BD90 copies a run of words into the primary ring (here only the
// ring write index moves, in the submission cursor), and 0x8213C5F0
// reserves command space for cache-flush packets (here the tracked range
// is still handed to the guest and 0 words are reported). 0x8213C5F0 knows
// only its two callers, the submission flush and 0x8214ECD8.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestRingWrite = 0x8213BD90;
inline constexpr std::uint32_t kGuestCacheRanges = 0x8213C5F0;
inline constexpr std::uint32_t kCacheRangesFlushCaller = 0x8213CF9C;
inline constexpr std::uint32_t kCacheRangesWorkerCaller = 0x8214ED04;
// The routines the copies call.
inline constexpr std::uint32_t kGuestCommandReserve = 0x8213C328;
inline constexpr std::uint32_t kGuestTrackedRangeFlush = 0x8213BE68;
inline constexpr std::uint32_t kGuestCacheSaveRegisters = 0x821E7F54;
inline constexpr std::uint32_t kGuestCacheRestoreRegisters = 0x821E7FA4;

// Device words.
inline constexpr std::uint32_t kDeviceCacheFlagsOffset = 0x2A3A;
inline constexpr std::uint32_t kDeviceTrackedRangeOffset = 0x2D18;
inline constexpr std::uint64_t kTrackedRangeEmpty = 0xFFFFFFFF;

// The packet-free host copies of 0x8213C5F0 (r3 device, r4 and r5 the
// result words), one per caller: registers and frame as the guest leaves
// them, 0 stored at r5.
void RunGuestBody8213C5F0A(PPCContext& ctx, std::uint8_t* base);
void RunGuestBody8213C5F0B(PPCContext& ctx, std::uint8_t* base);

bool InstallNativeRingWriteOverrides();

}  // namespace qel::native
