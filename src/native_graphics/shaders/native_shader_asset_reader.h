#pragma once

// Bounds-checked reads of a shader asset held in memory. Positions and
// offsets are 64-bit, so an offset field added to a record start never wraps
// past a check. Every failure is a std::runtime_error with a fixed text.

#include <cstdint>
#include <span>
#include <string>

namespace qel::native {

class ShaderAssetReader final {
 public:
  enum class ByteOrder : std::uint8_t { kLittle, kBig };

  ShaderAssetReader(std::span<const std::uint8_t> bytes, ByteOrder order) : bytes_(bytes), order_(order) {}

  std::uint64_t size() const { return bytes_.size(); }

  // The u32 at `position`: "truncated shader asset" unless four bytes are there.
  std::uint32_t Word(std::uint64_t position) const;
  // record + the u32 at record + field; the result may equal the size.
  std::uint64_t Offset(std::uint64_t record, std::uint64_t field) const;
  // The text up to the first NUL.
  std::string String(std::uint64_t position) const;
  // Refuses `count` elements of `element_size` bytes that do not fit at `position`.
  void CheckArray(std::uint64_t position, std::uint64_t count, std::uint64_t element_size) const;

 private:
  std::span<const std::uint8_t> bytes_;
  ByteOrder order_;
};

}  // namespace qel::native
