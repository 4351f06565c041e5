#pragma once

// The process's memory counters and handle count, for the soak runs'
// memory line. Any thread.

#include <cstdint>
#include <optional>

namespace qel {

struct ProcessMemory {
  std::uint64_t private_bytes = 0;
  std::uint64_t working_set = 0;
  std::uint64_t peak_working_set = 0;
  std::uint64_t pagefile = 0;
  std::uint32_t handles = 0;
};

// Empty when the system will not tell (and on systems without the query).
std::optional<ProcessMemory> QueryProcessMemory();

}  // namespace qel
