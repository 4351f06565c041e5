/*
 * Expands LZSS-packed shader data and returns other input as a plain copy. The packed form is a
 * four-byte tag, a little-endian 32-bit output size, then groups of one flag byte and up to eight
 * items, each a literal byte or a two-byte reference into a 4096-byte ring. The file entry point
 * reads the raw bytes and runs them through the same decoder.
 */
#include "native_graphics/shaders/native_shader_asset.h"

#include <array>
#include <stdexcept>

namespace qel::native {
namespace {

constexpr std::size_t kRingBytes = 4096;
// 4078: the first output byte lands here, and ring positions not yet written read as zero.
constexpr std::size_t kRingStart = kRingBytes - 18;

[[noreturn]] void Truncated() { throw std::runtime_error("truncated shader asset"); }

}  // namespace

std::vector<std::uint8_t> DecodeShaderAsset(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kShaderAssetSizeLimit) throw std::runtime_error("shader asset exceeds size limit");
  if (bytes.size() < 4 || bytes[0] != 'S' || bytes[1] != 'G' || bytes[2] != 'S' || bytes[3] != 'L') {
    return {bytes.begin(), bytes.end()};
  }
  if (bytes.size() < 8) Truncated();
  const std::uint64_t declared = static_cast<std::uint64_t>(bytes[4]) | static_cast<std::uint64_t>(bytes[5]) << 8 |
                                 static_cast<std::uint64_t>(bytes[6]) << 16 |
                                 static_cast<std::uint64_t>(bytes[7]) << 24;
  if (declared > kShaderAssetSizeLimit) throw std::runtime_error("decoded shader exceeds size limit");

  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(declared));
  std::array<std::uint8_t, kRingBytes> ring{};
  std::size_t write = kRingStart;
  std::size_t in = 8;
  const auto emit = [&](std::uint8_t byte) {
    out.push_back(byte);
    ring[write] = byte;
    write = (write + 1) % kRingBytes;
  };
  while (out.size() < declared) {
    if (in >= bytes.size()) Truncated();
    const std::uint8_t flags = bytes[in++];
    // The size test also ends a group early, so the last group may leave flag bits unused.
    for (int bit = 0; bit < 8 && out.size() < declared; ++bit) {
      if (flags & (1u << bit)) {
        if (in >= bytes.size()) Truncated();
        emit(bytes[in++]);
        continue;
      }
      if (bytes.size() - in < 2) Truncated();
      const std::uint8_t b0 = bytes[in];
      const std::uint8_t b1 = bytes[in + 1];
      in += 2;
      // Bytes 0x34 0x12 give position 0x134 and length 2 + 3 = 5.
      const std::size_t position = b0 | ((b1 & 0xF0u) << 4);
      const std::size_t length = (b1 & 0x0Fu) + 3;
      if (length > declared - out.size()) throw std::runtime_error("SGSL match exceeds declared output size");
      // Byte by byte: a reference may read what it has just written.
      for (std::size_t k = 0; k < length; ++k) emit(ring[(position + k) % kRingBytes]);
    }
  }
  return out;
}

std::vector<std::uint8_t> ReadShaderAssetFile(const std::filesystem::path& path) {
  return DecodeShaderAsset(ReadShaderFileBytes(path));
}

}  // namespace qel::native
