#pragma once

// The guest bridge's implementation of the post's reading interface
// (post/post_guest_memory.h): GuestReader::Bytes with its checks, built on
// the caller's stack over the caller's reader for one post. A read inside
// one 4 KiB page is served from the last few pages already checked whole,
// so the post's hundreds of small reads cost a page check each, not a
// range check each; a page that is not readable whole falls back to the
// reader's own check of the range.

#include <array>
#include <cstdint>
#include <exception>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/post/post_guest_memory.h"

namespace qel::native {

class GuestPostMemory final : public PostGuestMemory {
 public:
  explicit GuestPostMemory(const GuestReader& reader) : reader_(&reader) {}
  const std::uint8_t* Bytes(std::uint32_t address, std::uint64_t length) const override {
    const std::uint32_t page = address & ~(kPageSize - 1);
    if (length == 0 || std::uint64_t{address - page} + length > kPageSize) return reader_->Bytes(address, length);
    for (const CheckedPage& checked : pages_) {
      if (checked.host != nullptr && checked.address == page) return checked.host + (address - page);
    }
    const std::uint8_t* host = nullptr;
    try {
      host = reader_->Bytes(page, kPageSize);
    } catch (const std::exception&) {
      return reader_->Bytes(address, length);
    }
    pages_[next_] = {page, host};
    next_ = (next_ + 1) % pages_.size();
    return host + (address - page);
  }

 private:
  static constexpr std::uint32_t kPageSize = 0x1000;
  struct CheckedPage {
    std::uint32_t address = 0;
    const std::uint8_t* host = nullptr;
  };
  const GuestReader* reader_ = nullptr;
  mutable std::array<CheckedPage, 8> pages_{};
  mutable std::size_t next_ = 0;
};

}  // namespace qel::native
