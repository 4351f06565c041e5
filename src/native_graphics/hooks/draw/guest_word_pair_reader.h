#pragma once

// A device's 64-bit words read as the guest reads them: the high word,
// then the low word, each a 4-byte load.

#include <cstdint>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {

class GuestWordPairReader final {
 public:
  GuestWordPairReader(const GuestReader& reader, std::uint32_t device) : reader_(reader), device_(device) {}

  // The big-endian u64 at device + offset; throws "guest shader reference
  // overflow" when device + offset + 4 passes 2^32, and the reader's errors.
  std::uint64_t Read(std::uint32_t offset) const {
    const std::uint64_t high = std::uint64_t{device_} + offset;
    if (high + 4 >= 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
    const std::uint32_t at = static_cast<std::uint32_t>(high);
    const std::uint64_t upper = kuv::LoadBE32(reader_.Bytes(at, 4));
    return upper << 32 | kuv::LoadBE32(reader_.Bytes(at + 4, 4));
  }

 private:
  const GuestReader& reader_;
  std::uint32_t device_;
};

}  // namespace qel::native
