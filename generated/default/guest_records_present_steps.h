#pragma once

// The demo title's present-path records: the ring space its steps
// reserve, and the device words the present reads, writes and counts its
// GPU work in. Shared by the demo title, the host variants'
// tests and the program.

#include <cstdint>

#include "guest_records.h"

namespace qel::demo {

// Seven u32 the register-setup step (0x82151050) reads: the present
// copies them from the device into its frame.
inline constexpr std::uint32_t kDemoPresentSetupWordCount = 7;
inline constexpr std::uint32_t kDeviceSetupSourceWordsOffset = 0x3460;
// The device's first 40 bytes, which the command step (0x821377E8) sets.
inline constexpr std::uint32_t kDevicePresentCommandBlockSize = 40;
// Ring space the steps reserve (0x8213D160 answers it).
inline constexpr std::uint32_t kDemoPresentRingAddress = 0x82022100;
inline constexpr std::uint32_t kDemoPresentRingSize = 0x100;
// Scaler setups counted by 0x821507F8 (u32).
inline constexpr std::uint32_t kDemoScalerSetupsAddress = 0x82022200;

// The device's observer word, which the present only reads: without an
// observer (0) it swaps through the ring.
inline constexpr std::uint32_t kDeviceRingSwapOffOffset = 0x4DF4;
// Device words past the device record, a region of their own.
inline constexpr std::uint32_t kDevicePresentWordsOffset = 0x4DF8;
inline constexpr std::uint32_t kDevicePresentWordsSize = 0x20;
// GPU steps the guest present made (u32): ring reservations, swaps,
// packets, display calls. The host variants make none.
inline constexpr std::uint32_t kDeviceGpuStepsOffset = 0x4DF8;
// A gamma change for the present to make (u32 kind, 0 none) and its ramp
// (u32 address, 0: the current ramp).
inline constexpr std::uint32_t kDeviceGammaRequestKindOffset = 0x4E00;
inline constexpr std::uint32_t kDeviceGammaRequestRampOffset = 0x4E04;
// The present's stack word it keeps.
inline constexpr std::uint32_t kDevicePresentStackWordOffset = 0x4E0C;
// The front buffer (u32 0 or 1) 0x82147028 flips, the frame's transient
// allocation cursor (u32) 0x821475C8 resets, and the presents 0x8214F1D8
// saw finished (u32).
inline constexpr std::uint32_t kDeviceFrontBufferOffset = 0x4DFC;
inline constexpr std::uint32_t kDeviceFrameAllocationsOffset = 0x4E08;
inline constexpr std::uint32_t kDevicePresentsDoneOffset = 0x4E10;
// The fence the last present's submission produced (u32), which the next
// present waits for.
inline constexpr std::uint32_t kDevicePresentFenceOffset = 0x4E14;
// Register words the setup step writes (14 u32) and the flag byte it sets.
inline constexpr std::uint32_t kDeviceSetupRegistersOffset = 0x3424;
inline constexpr std::uint32_t kDeviceSetupFlagsOffset = 0x2A3A;
inline constexpr std::uint8_t kDeviceSetupDoneFlag = 0x10;
// The gamma kind that takes the piecewise ramp.
inline constexpr std::uint32_t kGammaKindPiecewise = 0x28280136;

// Guest routines of the present path.
inline constexpr std::uint32_t kGuestGammaRampRoutine = 0x82151168;
inline constexpr std::uint32_t kGuestPresentSetup = 0x82151050;
inline constexpr std::uint32_t kGuestScalerUpdate = 0x82150D60;
inline constexpr std::uint32_t kGuestScalerSetup = 0x821507F8;
inline constexpr std::uint32_t kGuestEdramRetrain = 0x82151080;
inline constexpr std::uint32_t kGuestPresentCommands = 0x821377E8;
inline constexpr std::uint32_t kGuestRingReserve = 0x8213D160;
inline constexpr std::uint32_t kGuestReadGammaRamp = 0x82142220;
inline constexpr std::uint32_t kGuestReadPiecewiseGamma = 0x82142278;
inline constexpr std::uint32_t kGuestFrontBufferFlip = 0x82147028;
inline constexpr std::uint32_t kGuestFrameAllocationsReset = 0x821475C8;
inline constexpr std::uint32_t kGuestPresentDone = 0x8214F1D8;
// The fill and copy the present's stack records go through.
inline constexpr std::uint32_t kGuestPresentFill = 0x821E9BA0;
inline constexpr std::uint32_t kGuestPresentCopy = 0x821E8320;
// The register save and restore helpers of the present's frame (the link
// register and r25 to r31).
inline constexpr std::uint32_t kGuestPresentSaveRegisters = 0x821E7F6C;
inline constexpr std::uint32_t kGuestPresentRestoreRegisters = 0x821E7FBC;

// The present's frame and its stack words.
inline constexpr std::uint32_t kPresentFrameSize = 0x1A0;
inline constexpr std::uint32_t kPresentKeptWordOffset = 96;
inline constexpr std::uint32_t kPresentSwapWordOffset = 116;
inline constexpr std::uint32_t kPresentSetupWordsOffset = 120;
inline constexpr std::uint32_t kPresentSwapBlockOffset = 160;
inline constexpr std::uint32_t kPresentSwapBlockSize = 148;
inline constexpr std::uint32_t kPresentFenceOffset = 0x140;
// The gamma routine's frame and the ramp buffer in it.
inline constexpr std::uint32_t kGammaRoutineFrameSize = 0x680;
inline constexpr std::uint32_t kGammaRoutineRampOffset = 80;

// The setup step's fourteen register words from its seven input words.
inline void WritePresentSetupRegisters(const std::uint32_t (&in)[kDemoPresentSetupWordCount],
                                       std::uint32_t (&out)[14]) {
  for (int i = 0; i < 6; ++i) out[i] = in[i];
  const std::uint32_t enabled = in[6] != 0 ? 3 : 0;
  out[6] = enabled;
  out[7] = out[8] = out[9] = 0;
  out[10] = enabled;
  out[11] = out[12] = out[13] = 0;
}

}  // namespace qel::demo
