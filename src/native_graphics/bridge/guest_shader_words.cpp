/*
 * Reads two neighbouring guest words as one 64-bit value with the first word on top. Each word is
 * looked up in the window separately, so a value may straddle the window's end, with the missing
 * word coming from the checked reader.
 */
#include "native_graphics/bridge/guest_shader_words.h"

#include <stdexcept>

#include "kuv/byte_order.h"

namespace qel::native {

std::uint32_t NativeGuestShaderWords::Word(std::uint32_t address) const {
  if (window_ != nullptr) {
    if (const std::uint8_t* hit = window_->Hit(address, 4)) return kuv::LoadBE32(hit);
  }
  return kuv::LoadBE32(reader_->Bytes(address, 4));
}

std::uint64_t NativeGuestShaderWords::ReadGuestShaderWords(std::uint32_t offset) const {
  const std::uint64_t sum = std::uint64_t{base_} + offset;
  if (sum > 0xFFFFFFFFull) throw std::runtime_error("guest shader reference overflow");
  const auto address = static_cast<std::uint32_t>(sum);
  const std::uint32_t first = Word(address);
  // Tested after the first read, so an unreadable first word reports its own error before this
  // one.
  if (address >= 0xFFFFFFFCu) throw std::runtime_error("guest shader reference overflow");
  const std::uint32_t next = address + 4;
  std::uint32_t second = 0;
  if (const std::uint8_t* hit = window_ != nullptr ? window_->Hit(next, 4) : nullptr) {
    second = kuv::LoadBE32(hit);
  } else {
    // From 0xFFFFFFF9 on, the second word would end past 2^32; at 0xFFFFFFF8 it occupies exactly
    // the last four bytes.
    if (address >= 0xFFFFFFF9u) throw std::runtime_error("invalid guest shader address");
    second = kuv::LoadBE32(reader_->Bytes(next, 4));
  }
  return (std::uint64_t{first} << 32) | second;
}

}  // namespace qel::native
