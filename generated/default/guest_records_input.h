#pragma once

// The demo title's controller records: the input step's record (the pads of
// users 1 to 3, the last logged pad of player 1, the vibration record, the
// notification id), a player soldier and its weapon as the weapon update
// reads them. Shared by the demo title and the tests.

#include <cstdint>

#include "guest_records.h"

namespace qel::demo {

// Input record.
inline constexpr std::uint32_t kDemoInputRecordAddress = 0x82018000;
inline constexpr std::uint32_t kDemoInputRecordSize = 0x100;
// XINPUT_STATE of users 1, 2 and 3, 16 bytes each.
inline constexpr std::uint32_t kInputOtherPadsOffset = 0x00;
// Player 1's pad as last logged, and whether it was connected (u32:
// 0 never logged, 1 connected, 2 not connected).
inline constexpr std::uint32_t kInputLoggedPadOffset = 0x30;
inline constexpr std::uint32_t kInputLoggedStateOffset = 0x40;
// XINPUT_VIBRATION (two u16), and the right trigger it was last set from
// (u32, 0xFFFFFFFF before the first).
inline constexpr std::uint32_t kInputVibrationOffset = 0x44;
inline constexpr std::uint32_t kInputVibrationFromOffset = 0x48;
// XNotifyGetNext's message id, and the notifications taken (u32 each).
inline constexpr std::uint32_t kInputNotifyIdOffset = 0x4C;
inline constexpr std::uint32_t kInputNotificationsOffset = 0x50;
// Player 1 holds X (u32 0/1), for the weapon update.
inline constexpr std::uint32_t kInputFireHeldOffset = 0x54;
// The steps that set the records up (u32; 0 before the first step).
inline constexpr std::uint32_t kInputStepsOffset = 0x58;
// Reloads the weapon update completed (u32).
inline constexpr std::uint32_t kInputReloadsOffset = 0x5C;

// The text the input step prints.
inline constexpr std::uint32_t kDemoInputTextAddress = 0x82018100;
inline constexpr std::uint32_t kDemoInputTextSize = 0x100;

// The player soldier and its one weapon.
inline constexpr std::uint32_t kDemoSoldierAddress = 0x82018200;
inline constexpr std::uint32_t kSoldierRecordSize = 0x788;
inline constexpr std::uint32_t kDemoWeaponAddress = 0x820189C0;
inline constexpr std::uint32_t kWeaponRecordSize = 0x580;

inline constexpr std::uint32_t kPlayerSoldierClassTag = 0x8200479C;
inline constexpr std::uint32_t kSoldierPlayerIndexOffset = 0x1EC;
inline constexpr std::uint32_t kSoldierInputDisabledOffset = 0x270;
inline constexpr std::uint32_t kSoldierCannotActOffset = 0x5B4;
inline constexpr std::uint32_t kSoldierInVehicleOffset = 0x6E8;
inline constexpr std::uint32_t kSoldierWeaponsOffset = 0x720;
inline constexpr std::uint32_t kSoldierWeaponCountOffset = 0x728;
inline constexpr std::uint32_t kSoldierSelectedWeaponOffset = 0x780;
inline constexpr std::uint32_t kSoldierWeaponReadyOffset = 0x784;

inline constexpr std::uint32_t kWeaponReloadTimeOffset = 0x180;
inline constexpr std::uint32_t kWeaponReloadTimerOffset = 0x184;
inline constexpr std::uint32_t kWeaponKindOffset = 0x19C;
inline constexpr std::uint32_t kWeaponFireTimerOffset = 0x1C0;
inline constexpr std::uint32_t kWeaponCapacityOffset = 0x320;
inline constexpr std::uint32_t kWeaponRoundsOffset = 0x324;
inline constexpr std::uint32_t kWeaponObjectsOutOffset = 0x558;
inline constexpr std::uint32_t kWeaponActiveOffset = 0x57C;
inline constexpr std::uint32_t kWeaponActive2Offset = 0x57D;

// The guest word naming the game options record (0: none).
inline constexpr std::uint32_t kGameOptionsPointerAddress = 0x82578640;

struct DemoSoldier {
  std::uint32_t class_tag = kPlayerSoldierClassTag;
  std::uint32_t player = 0;
  std::uint8_t input_disabled = 0;
  std::uint32_t cannot_act = 0;
  std::uint32_t in_vehicle = 0;
  std::uint32_t weapons = 0;
  std::uint32_t weapon_count = 1;
  std::uint32_t selected = 0;
  std::uint8_t ready = 1;
};

struct DemoWeapon {
  std::int32_t reload_time = 90;
  std::int32_t reload_timer = 90;
  std::uint32_t kind = 1;
  std::int32_t fire_timer = 0;
  std::int32_t capacity = 30;
  std::int32_t rounds = 30;
  std::uint32_t objects_out = 0;
  std::uint8_t active = 1;
  std::uint8_t active2 = 1;
};

// Into a zeroed soldier record of kSoldierRecordSize bytes.
inline void WriteSoldier(std::uint8_t* record, const DemoSoldier& soldier) {
  kuv::StoreBE32(record, soldier.class_tag);
  kuv::StoreBE32(record + kSoldierPlayerIndexOffset, soldier.player);
  record[kSoldierInputDisabledOffset] = soldier.input_disabled;
  kuv::StoreBE32(record + kSoldierCannotActOffset, soldier.cannot_act);
  kuv::StoreBE32(record + kSoldierInVehicleOffset, soldier.in_vehicle);
  kuv::StoreBE32(record + kSoldierWeaponsOffset, soldier.weapons);
  kuv::StoreBE32(record + kSoldierWeaponCountOffset, soldier.weapon_count);
  kuv::StoreBE32(record + kSoldierSelectedWeaponOffset, soldier.selected);
  record[kSoldierWeaponReadyOffset] = soldier.ready;
}

// Into a zeroed weapon record of kWeaponRecordSize bytes.
inline void WriteWeapon(std::uint8_t* record, const DemoWeapon& weapon) {
  kuv::StoreBE32(record + kWeaponReloadTimeOffset, static_cast<std::uint32_t>(weapon.reload_time));
  kuv::StoreBE32(record + kWeaponReloadTimerOffset, static_cast<std::uint32_t>(weapon.reload_timer));
  kuv::StoreBE32(record + kWeaponKindOffset, weapon.kind);
  kuv::StoreBE32(record + kWeaponFireTimerOffset, static_cast<std::uint32_t>(weapon.fire_timer));
  kuv::StoreBE32(record + kWeaponCapacityOffset, static_cast<std::uint32_t>(weapon.capacity));
  kuv::StoreBE32(record + kWeaponRoundsOffset, static_cast<std::uint32_t>(weapon.rounds));
  kuv::StoreBE32(record + kWeaponObjectsOutOffset, weapon.objects_out);
  record[kWeaponActiveOffset] = weapon.active;
  record[kWeaponActive2Offset] = weapon.active2;
}

}  // namespace qel::demo
