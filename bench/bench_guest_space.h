#pragma once

// A committed 64 KiB guest range filled with known big-endian words, and a
// checked reader over it: the guest memory the bridge benchmarks read.

#include <cstdint>

#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::bench {

inline constexpr std::uint32_t kGuestRange = 0x00100000;
inline constexpr std::uint32_t kRangeSize = 0x10000;

struct GuestSpace {
  GuestSpace() {
    memory.LookupHeap(kGuestRange)
        ->AllocFixed(kGuestRange, kRangeSize,
                     kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                     kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    std::uint8_t* host = memory.TranslateVirtual(kGuestRange);
    for (std::uint32_t i = 0; i < kRangeSize / 4; ++i) kuv::StoreBE32(host + 4 * i, i * 2654435761u);
  }
  kuv::memory::Memory memory;
  qel::native::GuestReader reader{memory.virtual_membase(), &memory};
};

// One per process: guest memory is reserved once.
inline GuestSpace& Space() {
  static GuestSpace space;
  return space;
}

}  // namespace qel::bench
