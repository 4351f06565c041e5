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
std::span<const NativeGuestClassInfo> NativeGuestClasses();

// Coverage kind of the diagnostics' census: 2 when byte 2 of word 3 is
// set, else 4 when byte 0 of word 5 is set, else 1.
constexpr int NativeGuestClassCoverageKind(const NativeGuestClassInfo& info) {
  if (((info.layout[3] >> 16) & 0xFF) != 0) return 2;
  if ((info.layout[5] & 0xFF) != 0) return 4;
  return 1;
}

}  // namespace qel::native
