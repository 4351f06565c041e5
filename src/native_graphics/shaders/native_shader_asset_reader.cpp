/*
 * Reads words, offsets, strings and array extents from a borrowed byte span, checking each
 * position against the span before touching memory. Bad input ends in an exception, so a returned
 * value needs no further range check for the bytes it covers.
 */
#include "native_graphics/shaders/native_shader_asset_reader.h"

#include <cstring>
#include <stdexcept>

namespace qel::native {

namespace {
[[noreturn]] void Truncated() { throw std::runtime_error("truncated shader asset"); }
}  // namespace

std::uint32_t ShaderAssetReader::Word(std::uint64_t position) const {
  // Testing the position first keeps the subtraction from wrapping; with 10 bytes, position 6
  // passes and 7 fails.
  if (position > bytes_.size() || bytes_.size() - position < 4) Truncated();
  const std::uint8_t* p = bytes_.data() + position;
  if (order_ == ByteOrder::kBig) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
  }
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t ShaderAssetReader::Offset(std::uint64_t record, std::uint64_t field) const {
  // Both operands are bounded before they are added, so a huge field cannot wrap the sum back into
  // range.
  if (record > bytes_.size() || field > bytes_.size() - record) Truncated();
  const std::uint64_t target = record + Word(record + field);
  if (target > bytes_.size()) Truncated();
  return target;
}

std::string ShaderAssetReader::String(std::uint64_t position) const {
  if (position >= bytes_.size()) Truncated();
  const auto* start = reinterpret_cast<const char*>(bytes_.data() + position);
  const std::size_t left = bytes_.size() - position;
  // The search stops at the end of the span, so text without a NUL throws instead of reading on.
  const void* end = std::memchr(start, 0, left);
  if (end == nullptr) throw std::runtime_error("unterminated shader string");
  return std::string(start, static_cast<const char*>(end));
}

void ShaderAssetReader::CheckArray(std::uint64_t position, std::uint64_t count, std::uint64_t element_size) const {
  if (position > bytes_.size()) Truncated();
  const std::uint64_t room = bytes_.size() - position;
  // Dividing the room avoids overflow in count * element_size: 10 bytes hold two 4-byte elements,
  // and a count of 3 is refused.
  if (element_size != 0 && count > room / element_size) throw std::runtime_error("invalid shader array extent");
}

}  // namespace qel::native
