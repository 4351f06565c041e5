#pragma once

// A person on the demo's render list (clFriendPeople: a LOD-table class
// whose row gives a single weapon), carrying the weapon: the models pass
// draws the person's own model and the weapon as an attachment item, each
// with its own pose. Both draw the render list's shared box, small in the
// views' lower right corner beside the dummy's sphere parts. Big-endian,
// written through GuestPoker after the model entries; the person's list
// node follows the last of theirs.

#include <array>
#include <cstdint>

#include "guest_records_model_entries.h"
#include "guest_records_render_list.h"
#include "guest_records_render_registry.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoPeopleObject = 0x82083480;
inline constexpr std::uint32_t kDemoPeopleClass = 0x820042BC;  // clFriendPeople
inline constexpr std::uint32_t kDemoPeopleObjectSize = 0x670;
inline constexpr std::uint32_t kPeopleModelOffset = 0x490;
inline constexpr std::uint32_t kPeoplePoseOffset = 0x440;
// The single weapon: present byte, model instance, pose vector header.
inline constexpr std::uint32_t kPeopleWeaponPresentOffset = 1584;
inline constexpr std::uint32_t kPeopleWeaponModelOffset = 1588;
inline constexpr std::uint32_t kPeopleWeaponPoseOffset = 1636;
inline constexpr std::uint32_t kDemoPeoplePose = kDemoPeopleObject + kDemoPeopleObjectSize;
inline constexpr std::uint32_t kDemoPeopleWeaponPose = kDemoPeoplePose + 64;
inline constexpr std::uint32_t kDemoPeopleNode = kDemoPeopleWeaponPose + 64;
inline constexpr std::uint32_t kDemoPeopleRecordsEnd = kDemoPeopleNode + kDemoRenderListNodeSize;
static_assert(kPeopleWeaponPoseOffset + 12 <= kDemoPeopleObjectSize);
static_assert(kDemoPeopleRecordsEnd <= 0x82084000);

// Where the person and the weapon stand: a box of 0.3 and one of 0.2 at 8
// along z, low on the right (about x 1000-1085, y 505-555 of 1280x720).
inline std::array<float, 16> DemoPeoplePose(bool weapon) {
  std::array<float, 16> pose = kIdentityMatrix;
  pose[0] = pose[5] = pose[10] = weapon ? 0.2f : 0.3f;
  pose[12] = weapon ? 5.65f : 5.0f;
  pose[13] = weapon ? -2.0f : -2.35f;
  pose[14] = 8.0f;
  return pose;
}

// The render list's shared box as the model of `instance`.
inline void WriteDemoSharedBoxInstance(const GuestPoker& poker, std::uint32_t instance) {
  poker.U32(instance, kDemoRenderListModel);
  poker.U32(instance + 4, kDemoRenderListModel + 0x20);
}

inline void WriteDemoPeopleEntry(const GuestPoker& poker, std::uint32_t scene) {
  poker.Zero(kDemoPeopleObject, kDemoPeopleRecordsEnd - kDemoPeopleObject);
  const std::uint32_t last = kDemoModelEntryNodes + kDemoRenderListNodeSize * (kDemoModelEntryCount - 1);
  poker.U32(last, kDemoPeopleNode);
  poker.U32(kDemoPeopleNode, kDemoRenderListEnd);
  poker.U32(kDemoPeopleNode + 8, kDemoPeopleObject);

  WriteRenderObject(poker, kDemoPeopleObject, kDemoPeopleClass, scene, 0x3F800000);
  WriteDemoSharedBoxInstance(poker, kDemoPeopleObject + kPeopleModelOffset);
  WritePoseVector(poker, kDemoPeopleObject + kPeoplePoseOffset, kDemoPeoplePose, 1);
  poker.Matrix(kDemoPeoplePose, DemoPeoplePose(false));
  poker.U8(kDemoPeopleObject + kPeopleWeaponPresentOffset, 1);
  WriteDemoSharedBoxInstance(poker, kDemoPeopleObject + kPeopleWeaponModelOffset);
  WritePoseVector(poker, kDemoPeopleObject + kPeopleWeaponPoseOffset, kDemoPeopleWeaponPose, 1);
  poker.Matrix(kDemoPeopleWeaponPose, DemoPeoplePose(true));
}

}  // namespace qel::demo
