#pragma once

// The guest bridge's implementation of the post's reading interface
// (post/post_guest_memory.h): GuestReader::Bytes with its checks, built on
// the caller's stack over the caller's reader.

#include <cstdint>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/post/post_guest_memory.h"

namespace qel::native {

class GuestPostMemory final : public PostGuestMemory {
 public:
  explicit GuestPostMemory(const GuestReader& reader) : reader_(&reader) {}
  const std::uint8_t* Bytes(std::uint32_t address, std::uint64_t length) const override {
    return reader_->Bytes(address, length);
  }

 private:
  const GuestReader* reader_ = nullptr;
};

}  // namespace qel::native
