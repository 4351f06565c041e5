#include "native_graphics/hooks/draw/native_shader_defaults.h"

#include <exception>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_shader_words.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kVertexDescriptor = 872;
constexpr std::uint32_t kPixelDescriptor = 40;
constexpr std::uint64_t kAddressEnd = 0x100000000ull;

[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

std::uint32_t Offset(std::uint64_t base, std::uint64_t offset) {
  if (base + offset >= kAddressEnd) Fail("guest shader reference overflow");
  return static_cast<std::uint32_t>(base + offset);
}

std::uint32_t Word(const GuestReader& reader, std::uint64_t base, std::uint64_t offset) {
  const std::uint32_t address = Offset(base, offset);
  if (std::uint64_t{address} + 4 > kAddressEnd) Fail("guest shader reference overflow");
  return kuv::LoadBE32(reader.Bytes(address, 4));
}

// The word stream, from one read or word by word.
class WordStream {
 public:
  WordStream(const GuestReader& reader, std::uint32_t start, std::uint32_t words, bool at_once)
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
  const GuestReader& reader_;
  std::uint32_t start_;
  std::uint32_t words_;
  const std::uint8_t* block_ = nullptr;
};

}  // namespace

void ReadNativeShaderDefaults(const GuestReader& reader, std::uint32_t shader, bool pixel_stage,
                              NativeShaderDefaults& result, bool read_at_once) {
  result.present = false;
  result.value = 0;
  result.nonzero = false;
  result.entries.clear();
  if (shader == 0) return;
  const std::uint32_t descriptor = Offset(shader, pixel_stage ? kPixelDescriptor : kVertexDescriptor);
  const std::uint32_t offset = Word(reader, descriptor, 20);
  if (offset == 0) return;
  result.present = true;
  const std::uint32_t block = Offset(descriptor, offset);
  result.value = NativeGuestShaderWords(reader, block).ReadGuestShaderWords(0);
  result.nonzero = (Word(reader, block, 8) | Word(reader, block, 12)) != 0;
  const std::uint32_t extent = Word(reader, block, 24);
  if (extent % 4 != 0 || extent > kNativeShaderDefaultExtentLimit) Fail("invalid native shader default extent");
  const std::uint32_t start = Offset(block, 32);
  if (std::uint64_t{start} + extent > kAddressEnd) Fail("guest shader reference overflow");
  const WordStream stream(reader, start, extent / 4, read_at_once);

  std::uint32_t at = 0;
  // Skipped (tag, payload) pairs up to the first tag with low half 0.
  while (at < stream.size()) {
    const std::uint32_t tag = stream[at++];
    if ((tag & 0xFFFFu) == 0) break;
    if (at < stream.size()) ++at;
  }
  // Copy runs.
  while (at < stream.size()) {
    const std::uint32_t header = stream[at++];
    const std::uint32_t count = header & 0xFFFFu;
    const std::uint32_t base = header >> 16;
    if (count == 0) break;
    if (base % 4 != 0 || count > stream.size() - at) Fail("invalid native shader default copy");
    for (std::uint32_t i = 0; i < count; ++i) result.entries.push_back({base + 4 * i, 0, stream[at++]});
  }
  // Masked runs.
  while (at < stream.size()) {
    const std::uint32_t header = stream[at++];
    const std::uint32_t count = header & 0xFFFFu;
    const std::uint32_t base = header >> 16;
    if (count == 0) break;
    if (base % 4 != 0 || count % 2 != 0 || count > stream.size() - at) Fail("invalid native shader default mask");
    for (std::uint32_t i = 0; i < count / 2; ++i) {
      const std::uint32_t mask = stream[at++];
      result.entries.push_back({base + 4 * i, mask, stream[at++]});
    }
  }
}

}  // namespace qel::native
