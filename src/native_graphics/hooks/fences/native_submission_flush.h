#pragma once

// The guest's submission flush (0x8213CF60) and descriptor submission
// (0x8213CDC0) natively: cache ranges without packets, then the run closes
// into descriptor list A or B, or is fenced (captured) and dispatched, and
// the ring cursor moves to the next 32-byte boundary; in the final mode the
// flush waits for the last fence once. Native when qel_native_host or the
// host gate is on.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestSubmissionFlush = 0x8213CF60;
inline constexpr std::uint32_t kGuestDescriptorSubmission = 0x8213CDC0;
// Guest routines the descriptor submission calls.
inline constexpr std::uint32_t kGuestListAGrow = 0x82141500;
inline constexpr std::uint32_t kGuestListBGrow = 0x8213CB30;
inline constexpr std::uint32_t kGuestRingWrap = 0x8213CC20;
// Non-zero: the flush ends with a wait for the last fence.
inline constexpr std::uint32_t kGuestFinalWaitEnable = 0x82578D08;

// Device words.
inline constexpr std::uint32_t kDeviceRingEndOffset = 0x30;
inline constexpr std::uint32_t kDeviceListModeOffset = 0x2A38;
inline constexpr std::uint32_t kDeviceListBHeaderOffset = 0x32C8;
inline constexpr std::uint32_t kDeviceListBPositionOffset = 0x32D0;
inline constexpr std::uint32_t kDeviceListBEndOffset = 0x32D4;
inline constexpr std::uint32_t kDeviceListAOwnerOffset = 0x3354;
inline constexpr std::uint32_t kDeviceListAPositionOffset = 0x3368;
inline constexpr std::uint32_t kDeviceListAEndOffset = 0x336C;
inline constexpr std::uint32_t kDeviceRaisedSizeOffset = 0x34B8;
inline constexpr std::uint32_t kDeviceRunStartOffset = 0x34C4;
inline constexpr std::uint32_t kDeviceRaiseSizeOffset = 0x4DF4;
inline constexpr std::uint32_t kListAOwnerBusyOffset = 0x98;
inline constexpr std::uint8_t kListAModeFlag = 0x80;
inline constexpr std::uint8_t kRunOpenFlag = 0x40;

// The physical address of a guest address as the GPU sees it.
inline std::uint32_t SubmissionPhysicalAddress(std::uint32_t address) {
  return (address & 0x1FFFFFFF) + (address >= 0xE0000000u ? 0x1000 : 0);
}

// The bodies (r3 device) on the caller's context; they throw.
void RunNativeSubmissionFlush(PPCContext& ctx, std::uint8_t* base);
void RunNativeDescriptorSubmission(PPCContext& ctx, std::uint8_t* base);

bool InstallNativeSubmissionFlushOverrides();

}  // namespace qel::native
