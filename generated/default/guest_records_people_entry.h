#pragma once

// A person on the demo's render list (clFriendPeople: a LOD-table class
// whose row gives a single weapon), carrying the weapon: the models pass
// draws the person's own model and the weapon as an attachment item, each
// with its own pose. Both draw the tinted box (guest_records_tinted_models.h),
// small low right of the views' middle beside the dummy's sphere parts,
// and set no colour of their own: they inherit the bit's, which stands
// before them on the list. Big-endian, written through GuestPoker after the
// model entries; the bit's and the person's list nodes follow the last of
// theirs. The poses and nodes lie in the person's unread words (+0x164 to
// +0x43F).

#include <array>
#include <cstdint>

#include "guest_records_model_entries.h"
#include "guest_records_render_list.h"
#include "guest_records_render_registry.h"
#include "guest_records_tinted_models.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoPeopleObject = 0x82086120;
inline constexpr std::uint32_t kDemoPeopleClass = 0x820042BC;  // clFriendPeople
inline constexpr std::uint32_t kDemoPeopleObjectSize = 0x670;
inline constexpr std::uint32_t kPeopleModelOffset = 0x490;
inline constexpr std::uint32_t kPeoplePoseOffset = 0x440;
// The single weapon: present byte, model instance, pose vector header.
inline constexpr std::uint32_t kPeopleWeaponPresentOffset = 1584;
inline constexpr std::uint32_t kPeopleWeaponModelOffset = 1588;
inline constexpr std::uint32_t kPeopleWeaponPoseOffset = 1636;
inline constexpr std::uint32_t kDemoPeoplePose = kDemoPeopleObject + 0x180;
inline constexpr std::uint32_t kDemoPeopleWeaponPose = kDemoPeoplePose + 64;
inline constexpr std::uint32_t kDemoTintCarrierNode = kDemoPeopleWeaponPose + 64;
inline constexpr std::uint32_t kDemoPeopleNode = kDemoTintCarrierNode + kDemoRenderListNodeSize;
static_assert(kDemoPeopleNode + kDemoRenderListNodeSize <= kDemoPeopleObject + kPeoplePoseOffset);
static_assert(kPeopleWeaponPoseOffset + 12 <= kDemoPeopleObjectSize);
inline constexpr std::uint32_t kDemoPeopleRecordsEnd = kDemoPeopleObject + kDemoPeopleObjectSize;
static_assert(kDemoPeopleRecordsEnd <= 0x82086800);

// Where the person and the weapon stand: a box of 0.3 and one of 0.2 at 8
// along z, low right of the middle (about x 762-829, y 560-606 of
// 1280x720, right of the bit and the dummy's parts).
inline std::array<float, 16> DemoPeoplePose(bool weapon) {
  std::array<float, 16> pose = kIdentityMatrix;
  pose[0] = pose[5] = pose[10] = weapon ? 0.2f : 0.3f;
  pose[12] = weapon ? 2.3f : 1.75f;
  pose[13] = weapon ? -2.7f : -2.95f;
  pose[14] = 8.0f;
  return pose;
}

inline void WriteDemoPeopleEntry(const GuestPoker& poker, std::uint32_t scene) {
  poker.Zero(kDemoPeopleObject, kDemoPeopleRecordsEnd - kDemoPeopleObject);
  WriteDemoTintCarrier(poker, scene);
  const std::uint32_t last = kDemoModelEntryNodes + kDemoRenderListNodeSize * (kDemoModelEntryCount - 1);
  poker.U32(last, kDemoTintCarrierNode);
  poker.U32(kDemoTintCarrierNode, kDemoPeopleNode);
  poker.U32(kDemoTintCarrierNode + 8, kDemoTintCarrier);
  poker.U32(kDemoPeopleNode, kDemoRenderListEnd);
  poker.U32(kDemoPeopleNode + 8, kDemoPeopleObject);

  WriteRenderObject(poker, kDemoPeopleObject, kDemoPeopleClass, scene, 0x3F800000);
  WriteDemoTintInstance(poker, kDemoPeopleObject + kPeopleModelOffset);
  WritePoseVector(poker, kDemoPeopleObject + kPeoplePoseOffset, kDemoPeoplePose, 1);
  poker.Matrix(kDemoPeoplePose, DemoPeoplePose(false));
  poker.U8(kDemoPeopleObject + kPeopleWeaponPresentOffset, 1);
  WriteDemoTintInstance(poker, kDemoPeopleObject + kPeopleWeaponModelOffset);
  WritePoseVector(poker, kDemoPeopleObject + kPeopleWeaponPoseOffset, kDemoPeopleWeaponPose, 1);
  poker.Matrix(kDemoPeopleWeaponPose, DemoPeoplePose(true));
}

}  // namespace qel::demo
