#pragma once

// Checked access to guest memory for kernel exports: a title's bad pointer
// is refused with a status instead of faulting the host.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"

namespace kuv::kernel::detail {

// Every byte of [address, address + size) is committed and readable (with
// `write`: writable) guest memory.
inline bool GuestRangeAccessible(const memory::Memory& memory, std::uint32_t address, std::uint32_t size, bool write) {
  if (size == 0) return true;
  std::uint64_t low = address;
  const std::uint64_t end = std::uint64_t{address} + size;
  if (end > (std::uint64_t{1} << 32)) return false;
  while (low < end) {
    const memory::BaseHeap* heap = memory.LookupHeap(static_cast<std::uint32_t>(low));
    if (!heap) return false;
    const std::uint64_t heap_end = std::uint64_t{heap->heap_base()} + heap->heap_size();
    const std::uint64_t high = std::min(end, heap_end) - 1;
    const std::uint32_t access =
        heap->QueryRangeAccess(static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high));
    if (access == memory::kRangeAccessNone || (write && access != memory::kRangeAccessReadWrite)) return false;
    low = high + 1;
  }
  return true;
}

inline std::optional<std::uint32_t> ReadGuestU32(const memory::Memory& memory, std::uint32_t address) {
  if (!GuestRangeAccessible(memory, address, 4, false)) return std::nullopt;
  return LoadBE32(memory.TranslateVirtual(address));
}

inline std::optional<std::int64_t> ReadGuestS64(const memory::Memory& memory, std::uint32_t address) {
  if (!GuestRangeAccessible(memory, address, 8, false)) return std::nullopt;
  return static_cast<std::int64_t>(LoadBE64(memory.TranslateVirtual(address)));
}

inline bool WriteGuestU32(const memory::Memory& memory, std::uint32_t address, std::uint32_t value) {
  if (!GuestRangeAccessible(memory, address, 4, true)) return false;
  StoreBE32(memory.TranslateVirtual(address), value);
  return true;
}

inline bool WriteGuestU64(const memory::Memory& memory, std::uint32_t address, std::uint64_t value) {
  if (!GuestRangeAccessible(memory, address, 8, true)) return false;
  StoreBE64(memory.TranslateVirtual(address), value);
  return true;
}

// A zero-terminated string of at most max_length bytes (longer ones are
// cut there); nothing when its first byte is not readable.
inline std::optional<std::string> ReadGuestString(const memory::Memory& memory, std::uint32_t address,
                                                  std::size_t max_length) {
  if (!GuestRangeAccessible(memory, address, 1, false)) return std::nullopt;
  std::string text;
  for (std::uint64_t at = address; text.size() < max_length && at < (std::uint64_t{1} << 32); ++at) {
    // One check per page is enough; the string may run into a bad one.
    if ((at & 0xFFF) == 0 && !GuestRangeAccessible(memory, static_cast<std::uint32_t>(at), 1, false)) break;
    const char c = *memory.TranslateVirtual<const char*>(static_cast<std::uint32_t>(at));
    if (c == '\0') break;
    text += c;
  }
  return text;
}

}  // namespace kuv::kernel::detail
