#pragma once

// The guest classes the native renderer knows, by the guest address of
// their virtual table (the first word of every guest object of the class),
// with per-class guest-object layout data for the readers.

#include <cstddef>
#include <cstdint>
#include <span>

namespace qel::native {

struct NativeGuestClassInfo {
  std::uint32_t vtable;
  const char* name;
  // Offsets into a guest object, small counts and flag bytes; byte n of a
  // word is bits 8n to 8n + 7 of its value.
  std::uint32_t layout[30];
};

constexpr std::size_t kNativeGuestClassCount = 40;

// Null when the class is not known.
const NativeGuestClassInfo* FindNativeGuestClass(std::uint32_t vtable);
// The whole table, sorted by vtable.
std::span<const NativeGuestClassInfo> NativeGuestClassesForTest();

// Coverage kind of the diagnostics' census: 2 when byte 2 of word 3 is
// set, else 4 when byte 0 of word 5 is set, else 1.
constexpr int NativeGuestClassCoverageKind(const NativeGuestClassInfo& info) {
  if (((info.layout[3] >> 16) & 0xFF) != 0) return 2;
  if ((info.layout[5] & 0xFF) != 0) return 4;
  return 1;
}

// The row's columns as the render entry readers use them. Word 0: byte 1
// the LOD kind; word 1 the model offset, word 2 the pose offset; word 3:
// bytes 0 and 2 skip bytes, byte 1 the attachment flags; word 4 the root
// offset; word 5 a skip word; words 6 to 11 two constant descriptors; words
// 12 to 17 two vehicle weapon descriptors; words 18 to 22 the component
// array; words 23 to 28 two component constant descriptors.
struct NativeRenderPoolDescriptor {
  std::uint32_t name_offset = 0;
  std::uint32_t value_offset = 0;
  std::uint32_t flags = 0;
};

struct NativeVehicleWeaponDescriptor {
  std::uint32_t base_offset = 0;
  std::uint32_t array_offset = 0;
  std::uint32_t count_offset = 0;
};

struct NativeComponentArray {
  std::uint32_t base_offset = 0;
  std::uint32_t count = 0;
  std::uint32_t stride = 0;
  std::uint32_t model_offset = 0;
  std::uint32_t pose_offset = 0;
};

inline constexpr std::uint8_t kNativeAttachSingleWeapon = 1;
inline constexpr std::uint8_t kNativeAttachWeaponArray = 2;
inline constexpr std::uint8_t kNativeAttachMotherSpheres = 4;

constexpr std::uint8_t NativeGuestClassLodKind(const NativeGuestClassInfo& info) {
  return static_cast<std::uint8_t>(info.layout[0] >> 8);
}
constexpr std::uint32_t NativeGuestClassModelOffset(const NativeGuestClassInfo& info) { return info.layout[1]; }
constexpr std::uint32_t NativeGuestClassPoseOffset(const NativeGuestClassInfo& info) { return info.layout[2]; }
constexpr std::uint8_t NativeGuestClassAttachmentFlags(const NativeGuestClassInfo& info) {
  return static_cast<std::uint8_t>(info.layout[3] >> 8);
}
constexpr std::uint32_t NativeGuestClassRootOffset(const NativeGuestClassInfo& info) { return info.layout[4]; }
// The tick never reads objects of such a class.
constexpr bool NativeGuestClassSkipped(const NativeGuestClassInfo& info) {
  return (info.layout[3] & 0xFF) != 0 || ((info.layout[3] >> 16) & 0xFF) != 0 || info.layout[5] != 0;
}
constexpr NativeRenderPoolDescriptor NativeGuestClassConstant(const NativeGuestClassInfo& info, int index) {
  const std::uint32_t* w = info.layout + 6 + 3 * index;
  return {w[0], w[1], w[2]};
}
constexpr NativeVehicleWeaponDescriptor NativeGuestClassVehicleWeapons(const NativeGuestClassInfo& info, int index) {
  const std::uint32_t* w = info.layout + 12 + 3 * index;
  return {w[0], w[1], w[2]};
}
constexpr NativeComponentArray NativeGuestClassComponents(const NativeGuestClassInfo& info) {
  const std::uint32_t* w = info.layout + 18;
  return {w[0], w[1], w[2], w[3], w[4]};
}
constexpr NativeRenderPoolDescriptor NativeGuestClassComponentConstant(const NativeGuestClassInfo& info, int index) {
  const std::uint32_t* w = info.layout + 23 + 3 * index;
  return {w[0], w[1], w[2]};
}

}  // namespace qel::native
