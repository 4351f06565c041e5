#pragma once

// Overrides of the guest's device statistics flip (0x82139228) and monitor
// notification (0x82138858). With fence tracking on, the flip runs as a host
// copy of the guest body whose device stores are tracked writes, and the
// monitor callback is called natively (the guest routine keeps monitor modes
// 11 to 17); with it off the guest routines run.

#include <cstdint>
#include <optional>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/bridge/native_write_subscriptions.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestStatisticsFlip = 0x82139228;
inline constexpr std::uint32_t kGuestMonitorNotification = 0x82138858;
// The guest's register save and restore helpers the flip's frame uses.
inline constexpr std::uint32_t kGuestSaveRegisters = 0x821E7F78;
inline constexpr std::uint32_t kGuestRestoreRegisters = 0x821E7FC8;

// The statistics block: 48 bytes at device + 0x4E20.
inline constexpr std::uint32_t kDeviceStatisticsOffset = 0x4E20;
inline constexpr std::uint32_t kDeviceStatisticsSize = 48;
inline constexpr std::uint32_t kDeviceFlipCountOffset = 0x4E20;
inline constexpr std::uint32_t kDeviceFlipTicksOffset = 0x4E24;
inline constexpr std::uint32_t kDeviceFlipTickLowOffset = 0x4E28;
inline constexpr std::uint32_t kDeviceFlipTickHighOffset = 0x4E2C;
inline constexpr std::uint32_t kDevicePublishedBusyOffset = 0x4E48;
inline constexpr std::uint32_t kDevicePublishedBusyKind3Offset = 0x4E4C;
// The service queue after the block.
inline constexpr std::uint32_t kDeviceModeOffset = 0x3B28;
inline constexpr std::uint32_t kDeviceStartupResultOffset = 0x3B2C;
inline constexpr std::uint32_t kDeviceFlagsByteOffset = 0x2A3A;
inline constexpr std::uint32_t kDeviceQueueEntriesOffset = 0x4E5C;
inline constexpr std::uint32_t kDeviceQueueBufferOffset = 0x4E6C;
inline constexpr std::uint32_t kDeviceQueueStateOffset = 0x4E70;
inline constexpr std::uint32_t kDeviceQueueConsumedOffset = 0x4E74;
inline constexpr std::uint32_t kDeviceQueueProducedOffset = 0x4E78;

// Guest variables of the monitor.
inline constexpr std::uint32_t kGuestMonitorMode = 0x82578CF8;
inline constexpr std::uint32_t kGuestMonitorRecordPointer = 0x8200071C;
inline constexpr std::uint32_t kGuestStartupRecordPointer = 0x82000800;
// The monitor callback's message and the guest's return address after it.
inline constexpr std::uint32_t kMonitorFlipMessage = 46;
inline constexpr std::uint32_t kMonitorCallbackReturnAddress = 0x82138B8C;
inline constexpr std::uint32_t kMonitorCallbackFrame = 128;

bool InstallNativeDeviceStatisticsOverrides();

// A tracked 4-byte store. Throws the guest write's errors.
void WriteTrackedGuestWord(std::uint8_t* base, std::uint32_t address, std::uint32_t value);
// The writer transaction over the device's statistics block, and the report
// of a write of all of it; "native bridge guest memory mismatch" and "guest
// shader reference overflow".
void OpenDeviceStatisticsTransaction(std::optional<NativeWriterTransaction>& transaction, std::uint8_t* base,
                                     std::uint32_t device);
void NoteDeviceStatisticsWrite(std::uint8_t* base, std::uint32_t device);

// The host copy of the guest flip (r3 device). Guest thread, no lock.
void RunGuestBody82139228(PPCContext& ctx, std::uint8_t* base);
// The native monitor notification (r3 device). False, with nothing done,
// for monitor modes 11 to 17, which stay with the guest routine.
bool NotifyNativeMonitor(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::native
