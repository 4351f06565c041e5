#pragma once

// The demo title's fence and statistics data: the device words its fence
// records, fence producer and statistics flip use, and the guest routines'
// addresses, shared with the tests.

#include <cstdint>

namespace qel::demo {

// The demo's total of the busy ticks each flip published, in the fence
// range of the image. The device's fence block is the device reset's: a
// device that was never reset has none.
inline constexpr std::uint32_t kDemoBusyTicksTotalAddress = 0x82013010;  // u64

// Device words.
inline constexpr std::uint32_t kDeviceRingCursorOffset = 0x28;
inline constexpr std::uint32_t kDeviceFenceBlockOffset = 0x2A10;
inline constexpr std::uint32_t kDeviceIssuedSequenceOffset = 0x2A1C;
inline constexpr std::uint32_t kDeviceProducedCursorOffset = 0x3298;
inline constexpr std::uint32_t kDeviceProducedEpochOffset = 0x329C;
inline constexpr std::uint32_t kDeviceFenceCallbackOffset = 0x330C;
inline constexpr std::uint32_t kDeviceEpochOffset = 0x34BC;
// The statistics block, past the device words the rest of the demo uses.
inline constexpr std::uint32_t kDeviceStatisticsOffset = 0x4E20;
inline constexpr std::uint32_t kDeviceStatisticsExtent = 0x60;
inline constexpr std::uint32_t kDeviceFlipCountOffset = 0x4E20;
inline constexpr std::uint32_t kDeviceFlipTicksOffset = 0x4E24;
inline constexpr std::uint32_t kDeviceFlipTickLowOffset = 0x4E28;
inline constexpr std::uint32_t kDeviceFlipTickHighOffset = 0x4E2C;
inline constexpr std::uint32_t kDeviceTickScaleOffset = 0x4E34;
inline constexpr std::uint32_t kDeviceBusyTicksOffset = 0x4E38;       // u64, every kind but 3
inline constexpr std::uint32_t kDeviceBusyTicksKind3Offset = 0x4E40;  // u64
inline constexpr std::uint32_t kDevicePublishedBusyOffset = 0x4E48;
inline constexpr std::uint32_t kDevicePublishedBusyKind3Offset = 0x4E4C;
inline constexpr std::uint32_t kDeviceQueueStateOffset = 0x4E70;

// Fence record: the guest's 24 bytes.
inline constexpr std::uint32_t kFenceRecordSize = 24;
inline constexpr std::uint32_t kFenceRecordKindOffset = 4;
inline constexpr std::uint32_t kFenceRecordSeenOffset = 8;
inline constexpr std::uint32_t kFenceRecordKernelBeginOffset = 12;
inline constexpr std::uint32_t kFenceRecordKernelStartOffset = 16;
inline constexpr std::uint32_t kFenceRecordTickOffset = 20;
// The kind the present's swap bracket uses.
inline constexpr std::uint32_t kSwapFenceKind = 3;

// Guest routines.
inline constexpr std::uint32_t kGuestFenceRecordBegin = 0x821394D8;
inline constexpr std::uint32_t kGuestFenceRecordEnd = 0x82139508;
inline constexpr std::uint32_t kGuestFenceProducer = 0x8213C788;
inline constexpr std::uint32_t kGuestStatisticsFlip = 0x82139228;
inline constexpr std::uint32_t kGuestMonitorNotification = 0x82138858;
inline constexpr std::uint32_t kGuestSaveRegisters = 0x821E7F78;
inline constexpr std::uint32_t kGuestRestoreRegisters = 0x821E7FC8;

// Guest variables of the monitor notification: the mode, and the words
// that lead to the monitor record and the start-up record.
inline constexpr std::uint32_t kGuestMonitorMode = 0x82578CF8;
inline constexpr std::uint32_t kGuestMonitorRecordPointer = 0x8200071C;
inline constexpr std::uint32_t kGuestStartupRecordPointer = 0x82000800;
// The demo's monitor mode, one of those (11 to 17) whose notification is the
// guest routine's own: the demo has no monitor or start-up record (their
// words stay 0).
inline constexpr std::uint32_t kDemoMonitorMode = 12;
// The device's mode words of the flip's start-up branch (0: none).
inline constexpr std::uint32_t kDeviceModeOffset = 0x3B28;
inline constexpr std::uint32_t kDeviceModeWordsSize = 8;

}  // namespace qel::demo
