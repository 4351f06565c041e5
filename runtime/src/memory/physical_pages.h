#pragma once

// Which 4 KiB pages of physical memory a physical heap has reserved. The
// three views alias one memory, so a page may belong to one of them only.

#include <cstdint>
#include <mutex>
#include <vector>

#include "kuv/memory/memory.h"

namespace kuv::memory::detail {

constexpr unsigned kPhysicalPageShift = 12;

struct PhysicalPages {
  // Also the lock of all three physical heaps.
  std::mutex mutex;
  std::vector<std::uint8_t> in_use = std::vector<std::uint8_t>(kPhysicalMemorySize >> kPhysicalPageShift);
};

}  // namespace kuv::memory::detail
