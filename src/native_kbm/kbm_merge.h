#pragma once

// The keyboard-and-mouse merge over the guest's update of one input device
// (0x821B09A0): the guest routine fills the device's button and axis value
// records from the pad first, then held keys press buttons, movement keys
// drive the movement axes and the mouse drives the right stick, or is
// handed to the aim injection while that claims it. Only held or moved
// inputs are written, so the pad keeps working.

#include <cstdint>
#include <mutex>

#include "kuv/ppc/ppc_context.h"
#include "native_kbm/key_bindings.h"

namespace qel::kbm {

inline constexpr std::uint32_t kDeviceUpdateAddress = 0x821B09A0;

// Device record fields (big-endian words).
inline constexpr std::uint32_t kDeviceSkip = 0x40;
inline constexpr std::uint32_t kDeviceButtonArray = 0x44;
inline constexpr std::uint32_t kDeviceButtonCount = 0x4C;
inline constexpr std::uint32_t kDeviceLeftTrigger = 0x50;
inline constexpr std::uint32_t kDeviceRightTrigger = 0x54;
inline constexpr std::uint32_t kDeviceTriggerLeftMinusRight = 0x58;
inline constexpr std::uint32_t kDeviceTriggerRightMinusLeft = 0x5C;
inline constexpr std::uint32_t kDeviceMoveX = 0x60;
inline constexpr std::uint32_t kDeviceMoveY = 0x64;
inline constexpr std::uint32_t kDeviceMoveXNegated = 0x68;
inline constexpr std::uint32_t kDeviceMoveYNegated = 0x6C;
inline constexpr std::uint32_t kDeviceStickX = 0x70;
inline constexpr std::uint32_t kDeviceStickY = 0x74;
inline constexpr std::uint32_t kDeviceStickXNegated = 0x78;
inline constexpr std::uint32_t kDeviceStickYNegated = 0x7C;
inline constexpr std::uint32_t kDeviceDirectionX = 0x80;
inline constexpr std::uint32_t kDeviceDirectionY = 0x84;
inline constexpr std::uint32_t kDeviceDirectionXNegated = 0x88;
inline constexpr std::uint32_t kDeviceDirectionYNegated = 0x8C;
inline constexpr std::uint32_t kDeviceRecordEnd = 0x90;
// A value record's float.
inline constexpr std::uint32_t kValueOffset = 0x20;

// Guest button record indexes.
inline constexpr std::uint32_t kGuestButtonA = 0;
inline constexpr std::uint32_t kGuestButtonDpadUp = 4;
inline constexpr std::uint32_t kGuestButtonDpadDown = 5;
inline constexpr std::uint32_t kGuestButtonDpadLeft = 6;
inline constexpr std::uint32_t kGuestButtonDpadRight = 7;
inline constexpr std::uint32_t kGuestButtonStart = 12;
inline constexpr std::uint32_t kGuestButtonBack = 13;

// The game options record (its address in this guest word) names the pad
// buttons of four actions.
inline constexpr std::uint32_t kOptionsRecordPointer = 0x82578640;
inline constexpr std::uint32_t kOptionsFireButton = 0x940;

// Pad-button indexes of the assignment.
enum PadButtonIndex : std::uint32_t {
  kPadA = 0,
  kPadB = 1,
  kPadX = 2,
  kPadY = 3,
  kPadLeftShoulder = 4,
  kPadRightShoulder = 5,
  kPadLeftTrigger = 6,
  kPadRightTrigger = 7,
  kPadLeftStickPress = 8,
  kPadRightStickPress = 9,
  kPadStart = 10,
  kPadBack = 11,
  kPadButtonCount = 12,
};

struct ButtonAssignment {
  std::uint32_t fire = kPadRightTrigger;
  std::uint32_t zoom = kPadLeftShoulder;
  std::uint32_t jump = kPadLeftTrigger;
  std::uint32_t next_weapon = kPadRightShoulder;
};
// The record's four words; a missing record or a value of 10 or more
// gives that action's default.
ButtonAssignment ReadButtonAssignment(std::uint8_t* base);

// Mouse counts handed from the merge to the aim injection (under the merge
// mutex). The counter counts merges since aim last claimed the counts; at 8
// or more the mouse drives the right stick.
struct AimHandoff {
  static constexpr std::uint32_t kStickAfterPolls = 8;
  float pending_x = 0.0f;
  float pending_y = 0.0f;
  std::uint32_t polls = kStickAfterPolls;
  bool pending = false;
};

// Lock order: this, then the keyboard-and-mouse state's.
std::mutex& MergeMutex();
AimHandoff& Handoff();

void MergeIntoDevice(PPCContext& ctx, std::uint8_t* base);
// False (logged) when the routine has no table slot or another owner.
bool InstallMergeOverride();
// The merge after the guest routine; throws for an unreadable device.
void MergeAfterGuestRoutine(std::uint8_t* base, std::uint32_t device);

// For tests: hand-off, binding cache, trace count as at start.
void ResetMergeForTest();

}  // namespace qel::kbm
