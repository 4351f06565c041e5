#pragma once

// A fuzz input as a disc image of the first partition base: the input
// starts at the volume descriptor (sector 32) and the 64 KiB before it read
// as zeros, so a seed holds only the sectors that matter.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "setup/disc_file_table.h"

namespace qel::fuzz {

class DiscImageInput final {
 public:
  DiscImageInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint64_t size() const { return kDiscDescriptorOffset + size_; }

  // The extractor's own rule: the whole range inside the image.
  bool Read(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length) const {
    if (offset > size() || size() - offset < length) return false;
    const std::uint64_t end = offset + length;
    if (offset < kDiscDescriptorOffset) {
      const std::uint64_t zeros = std::min(end, kDiscDescriptorOffset) - offset;
      std::memset(destination, 0, zeros);
      destination += zeros;
      offset += zeros;
    }
    if (offset < end) std::memcpy(destination, data_ + (offset - kDiscDescriptorOffset), end - offset);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace qel::fuzz
