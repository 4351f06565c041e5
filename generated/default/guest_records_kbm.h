#pragma once

// The demo title's keyboard-and-mouse records: the game options' player
// blocks (control type and button assignment), an input device with its
// button and axis value records, the soldier's control profile, the step's
// last logged summary and its text. Shared by the demo title and the tests.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kDemoKbmRangeAddress = 0x82024000;
inline constexpr std::uint32_t kDemoKbmRangeSize = 0x1000;

// The game options record. Only its player blocks from +0x934 are ever
// read (control type, then the four assigned buttons at +0x940), so the
// record's address is placed for them, and only them, to fall in range.
inline constexpr std::uint32_t kOptionsPlayerBlocksOffset = 0x934;
inline constexpr std::uint32_t kDemoOptionsAddress = kDemoKbmRangeAddress - kOptionsPlayerBlocksOffset;
inline constexpr std::uint32_t kDemoOptionsPlayerBlocksSize = 0x40;
inline constexpr std::uint32_t kOptionsControlTypeOffset = 0x934;
inline constexpr std::uint32_t kOptionsFireButtonOffset = 0x940;

// The input device the step updates.
inline constexpr std::uint32_t kDemoInputDeviceAddress = 0x82024040;
inline constexpr std::uint32_t kInputDeviceSize = 0x90;
inline constexpr std::uint32_t kDeviceButtonArrayOffset = 0x44;
inline constexpr std::uint32_t kDeviceButtonCountOffset = 0x4C;
// Value record words from here to the end, one per axis.
inline constexpr std::uint32_t kDeviceFirstAxisOffset = 0x50;
inline constexpr std::uint32_t kDeviceAxisCount = 16;
inline constexpr std::uint32_t kDemoButtonArrayAddress = 0x820240D0;
inline constexpr std::uint32_t kDemoDeviceButtons = 14;
// A value record's float is at +0x20.
inline constexpr std::uint32_t kValueRecordSize = 0x24;
inline constexpr std::uint32_t kValueRecordValueOffset = 0x20;
inline constexpr std::uint32_t kDemoButtonRecordsAddress = 0x82024110;
inline constexpr std::uint32_t kDemoAxisRecordsAddress = 0x82024310;

// The soldier's control profile: type 1 (mouse aim), sensitivity 1.
inline constexpr std::uint32_t kDemoControlProfileAddress = 0x82024560;
inline constexpr std::uint32_t kControlProfileSize = 0x40;
inline constexpr std::uint32_t kProfileSensitivityOffset = 0x3C;

// Soldier fields the control update uses.
inline constexpr std::uint32_t kSoldierProfileOffset = 0x190;
inline constexpr std::uint32_t kSoldierLookXOffset = 0x3A8;
inline constexpr std::uint32_t kSoldierLookYOffset = 0x3AC;
inline constexpr std::uint32_t kSoldierPitchOffset = 0x520;
inline constexpr std::uint32_t kSoldierYawOffset = 0x524;

// The step's record: steps so far, then the summary last logged.
inline constexpr std::uint32_t kDemoKbmStepAddress = 0x820245A0;
inline constexpr std::uint32_t kKbmStepSize = 0x40;
inline constexpr std::uint32_t kKbmStepsOffset = 0x00;
inline constexpr std::uint32_t kKbmLoggedOffset = 0x04;
inline constexpr std::uint32_t kKbmSummaryWords = 7;

inline constexpr std::uint32_t kDemoKbmTextAddress = 0x82024600;
inline constexpr std::uint32_t kDemoKbmTextSize = 0x100;

inline constexpr std::uint32_t DemoButtonRecord(std::uint32_t index) {
  return kDemoButtonRecordsAddress + index * kValueRecordSize;
}
inline constexpr std::uint32_t DemoAxisRecord(std::uint32_t device_offset) {
  return kDemoAxisRecordsAddress + (device_offset - kDeviceFirstAxisOffset) / 4 * kValueRecordSize;
}

}  // namespace qel::demo
