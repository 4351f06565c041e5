/*
 * Copies a zero-terminated guest string to the host in pieces that end at page boundaries, each
 * validated through GuestReader::Bytes before it is searched for the zero.
 */
#include "native_graphics/bridge/guest_shader_string.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kPageSize = 0x1000;
constexpr std::uint64_t kAddressSpace = 0x100000000ull;

}  // namespace

std::string ReadGuestShaderString(const GuestReader& reader, std::uint32_t address, std::uint64_t limit) {
  std::string text;
  // A limit of 0 skips the loop and throws. The zero itself must lie within the limit, so the
  // longest result has limit - 1 characters.
  while (text.size() < limit) {
    const std::uint64_t position = std::uint64_t{address} + text.size();
    if (position >= kAddressSpace) throw std::runtime_error("guest shader reference overflow");
    // At 0x10FFA with limit 64, the first piece is 6 bytes up to 0x11000 and the next at most 58.
    const std::uint64_t page_end = (position & ~(kPageSize - 1)) + kPageSize;
    const std::uint64_t take = std::min(page_end - position, limit - text.size());
    const std::uint8_t* bytes = reader.Bytes(static_cast<std::uint32_t>(position), take);
    const void* zero = std::memchr(bytes, 0, take);
    const std::size_t length = zero ? static_cast<const std::uint8_t*>(zero) - bytes : take;
    text.append(reinterpret_cast<const char*>(bytes), length);
    if (zero) return text;
  }
  throw std::runtime_error("unterminated guest shader string");
}

}  // namespace qel::native
