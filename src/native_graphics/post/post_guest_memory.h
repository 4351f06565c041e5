#pragma once

// The interface through which the post plan builder reads guest memory;
// the guest bridge implements it (bridge/guest_post_memory.h), tests fake it.

#include <cstdint>

namespace qel::native {

class PostGuestMemory {
 public:
  virtual ~PostGuestMemory() = default;
  // Readable bytes from the address on, or std::runtime_error. Thread of the
  // caller; no lock.
  virtual const std::uint8_t* Bytes(std::uint32_t address, std::uint64_t length) const = 0;
};

}  // namespace qel::native
