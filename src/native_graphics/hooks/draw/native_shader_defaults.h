#pragma once

// The default block of a guest shader object: a 64-bit value, a flag and
// the (offset, mask, value) writes the shader setter makes into the
// device's fetch constants.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

#include "kuv/byte_order.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kNativeShaderDefaultExtentLimit = 0x100000;

struct NativeShaderDefaultEntry {
  std::uint32_t offset = 0;
  std::uint32_t mask = 0;
  std::uint32_t value = 0;
  bool operator==(const NativeShaderDefaultEntry&) const = default;
};

struct NativeShaderDefaults {
  bool present = false;
  std::uint64_t value = 0;
  bool nonzero = false;
  std::vector<NativeShaderDefaultEntry> entries;
};

namespace shader_defaults_detail {

inline constexpr std::uint32_t kVertexDescriptor = 872;
inline constexpr std::uint32_t kPixelDescriptor = 40;
inline constexpr std::uint64_t kAddressEnd = 0x100000000ull;

[[noreturn]] inline void Fail(const char* text) { throw std::runtime_error(text); }

inline std::uint32_t Offset(std::uint64_t base, std::uint64_t offset) {
  if (base + offset >= kAddressEnd) Fail("guest shader reference overflow");
  return static_cast<std::uint32_t>(base + offset);
}

template <typename Reader>
std::uint32_t Word(const Reader& reader, std::uint64_t base, std::uint64_t offset) {
  const std::uint32_t address = Offset(base, offset);
  if (std::uint64_t{address} + 4 > kAddressEnd) Fail("guest shader reference overflow");
  return kuv::LoadBE32(reader.Bytes(address, 4));
}

// The word stream, from one read or word by word.
template <typename Reader>
class WordStream {
 public:
  WordStream(const Reader& reader, std::uint32_t start, std::uint32_t words, bool at_once)
      : reader_(reader), start_(start), words_(words) {
    if (at_once && words != 0) {
      try {
        block_ = reader.Bytes(start, 4ull * words);
      } catch (const std::exception&) {
        block_ = nullptr;
      }
    }
  }
  std::uint32_t size() const { return words_; }
  std::uint32_t operator[](std::uint32_t index) const {
    if (block_ != nullptr) return kuv::LoadBE32(block_ + 4ull * index);
    return kuv::LoadBE32(reader_.Bytes(start_ + 4 * index, 4));
  }

 private:
  const Reader& reader_;
  std::uint32_t start_;
  std::uint32_t words_;
  const std::uint8_t* block_ = nullptr;
};

}  // namespace shader_defaults_detail

// The defaults of `shader` through any reader with Bytes(address, length);
// `read_at_once` maps the word stream with one read first and falls back
// word by word when that read fails.
template <typename Reader>
void ReadNativeShaderDefaultsWith(const Reader& reader, std::uint32_t shader, bool pixel_stage,
                                  NativeShaderDefaults& result, bool read_at_once) {
  namespace d = shader_defaults_detail;
  result.present = false;
  result.value = 0;
  result.nonzero = false;
  result.entries.clear();
  if (shader == 0) return;
  const std::uint32_t descriptor = d::Offset(shader, pixel_stage ? d::kPixelDescriptor : d::kVertexDescriptor);
  const std::uint32_t offset = d::Word(reader, descriptor, 20);
  if (offset == 0) return;
  result.present = true;
  const std::uint32_t block = d::Offset(descriptor, offset);
  result.value = std::uint64_t{d::Word(reader, block, 0)} << 32 | d::Word(reader, block, 4);
  result.nonzero = (d::Word(reader, block, 8) | d::Word(reader, block, 12)) != 0;
  const std::uint32_t extent = d::Word(reader, block, 24);
  if (extent % 4 != 0 || extent > kNativeShaderDefaultExtentLimit) d::Fail("invalid native shader default extent");
  const std::uint32_t start = d::Offset(block, 32);
  if (std::uint64_t{start} + extent > d::kAddressEnd) d::Fail("guest shader reference overflow");
  const d::WordStream<Reader> stream(reader, start, extent / 4, read_at_once);

  std::uint32_t at = 0;
  // Skipped (tag, payload) pairs up to the first tag with low half 0.
  while (at < stream.size()) {
    const std::uint32_t tag = stream[at++];
    if ((tag & 0xFFFFu) == 0) break;
    if (at == stream.size()) d::Fail("truncated native shader defaults");
    ++at;
  }
  // Copy runs.
  while (at < stream.size()) {
    const std::uint32_t header = stream[at++];
    const std::uint32_t count = header & 0xFFFFu;
    const std::uint32_t base = header >> 16;
    if (count == 0) break;
    if (base % 4 != 0 || count > stream.size() - at) d::Fail("invalid native shader default copy");
    for (std::uint32_t i = 0; i < count; ++i) result.entries.push_back({base + 4 * i, 0, stream[at++]});
  }
  // Masked runs.
  while (at < stream.size()) {
    const std::uint32_t header = stream[at++];
    const std::uint32_t count = header & 0xFFFFu;
    const std::uint32_t base = header >> 16;
    if (count == 0) break;
    if (base % 4 != 0 || count % 2 != 0 || count > stream.size() - at) d::Fail("invalid native shader default mask");
    for (std::uint32_t i = 0; i < count / 2; ++i) {
      const std::uint32_t mask = stream[at++];
      result.entries.push_back({base + 4 * i, mask, stream[at++]});
    }
  }
}

// Throws "guest shader reference overflow", "invalid native shader default
// extent", "invalid native shader default copy", "invalid native shader
// default mask", "truncated native shader defaults" and the reader's
// errors. `read_at_once` reads the word
// stream with one guest read, word by word when that read fails.
void ReadNativeShaderDefaults(const GuestReader& reader, std::uint32_t shader, bool pixel_stage,
                              NativeShaderDefaults& result, bool read_at_once);

}  // namespace qel::native
