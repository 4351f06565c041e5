/*
 * Decodes a DDS image from memory into one record per face and mip level, ready for creating a
 * texture. The header is checked first, then the pixel format is chosen, then each level is placed
 * in the payload, and only after that are records built. Format carries the choice through: a
 * block size for compressed data, or four Channel values that turn raw pixels into RGBA bytes.
 * Every refusal leaves through Fail, so the caller gets a whole texture or an exception. The code
 * keeps no state between calls.
 */
#include "native_graphics/shaders/native_dds_texture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>
#include <string>

namespace qel::native {
namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::uint32_t kMagic = 0x20534444;  // "DDS "
constexpr std::uint32_t kMaxSide = 16384;

constexpr std::uint32_t kFlagPitch = 0x8;
constexpr std::uint32_t kPixelFourCc = 0x4;
constexpr std::uint32_t kPixelRgb = 0x40;
constexpr std::uint32_t kPixelAlphaOnly = 0x2;
constexpr std::uint32_t kCaps2Cube = 0x200;
constexpr std::uint32_t kCaps2AllFaces = 0xFC00;
constexpr std::uint32_t kCaps2Volume = 0x200000;

constexpr std::uint32_t FourCc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

// Reads little-endian byte by byte, so neither alignment nor the host's byte order matters. The
// offset is not checked here; callers must first know that offset + 3 lies inside the span.
std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

// One channel of an uncompressed pixel: the bits under the mask, widened or
// cut to eight.
struct Channel {
  std::uint32_t mask = 0;
  std::uint32_t shift = 0;
  std::uint32_t max = 0;
  std::uint32_t top_shift = 0;
  // Value given for a channel the format lacks (mask 0).
  std::uint8_t absent = 0;

  std::uint8_t From(std::uint32_t pixel) const {
    if (mask == 0) return absent;
    const std::uint32_t value = (pixel & mask) >> shift;
    // Up to 7 bits are scaled so that the largest value becomes 255: a 5-bit 16 gives 16 * 255 /
    // 31 = 131. Wider channels keep their top eight bits instead, so a 10-bit 1023 becomes 1023 >>
    // 2 = 255, and the multiplication never sees values large enough to overflow.
    if (max < 128) return static_cast<std::uint8_t>(value * 255u / max);
    return static_cast<std::uint8_t>(value >> top_shift);
  }
};

Channel MakeChannel(std::uint32_t mask, std::uint8_t absent) {
  Channel channel;
  channel.mask = mask;
  channel.absent = absent;
  // A zero mask must skip this step: countr_zero would give 32, and shifting a 32-bit value by 32
  // is undefined. For 0xF800 the shift is 11, max is 31 and top_shift stays 0.
  if (mask != 0) {
    channel.shift = static_cast<std::uint32_t>(std::countr_zero(mask));
    channel.max = mask >> channel.shift;
    const auto width = static_cast<std::uint32_t>(std::bit_width(channel.max));
    channel.top_shift = width > 8 ? width - 8 : 0;
  }
  return channel;
}

bool Contiguous(std::uint32_t mask) {
  if (mask == 0) return true;
  const std::uint32_t run = mask >> std::countr_zero(mask);
  // A solid run of ones plus one shares no bit with the run: 0x7E0 shifts down to 63, and 63 & 64
  // is 0. Mask 0x5 fails because 5 & 6 is 4. A full 32-bit mask wraps to 0 and passes.
  return (run & (run + 1)) == 0;
}

// Either block_bytes or pixel_bytes is set, never both; channels matter only for uncompressed
// data, in the order red, green, blue, alpha.
struct Format {
  bool compressed = false;
  std::uint32_t block_bytes = 0;
  std::uint32_t pixel_bytes = 0;
  std::uint32_t dxgi = 0;
  std::array<Channel, 4> channels;
};

// Needs the full 128-byte header, since it reads up to byte 107 without checking. A FourCC flag
// wins over any RGB flag, and the masks are then ignored.
Format ReadFormat(std::span<const std::uint8_t> bytes) {
  const std::uint32_t flags = ReadU32(bytes, 80);
  Format format;
  if (flags & kPixelFourCc) {
    const std::uint32_t code = ReadU32(bytes, 84);
    format.compressed = true;
    if (code == FourCc('D', 'X', 'T', '1')) {
      format.block_bytes = 8;
      format.dxgi = kDxgiFormatBc1Unorm;
    } else if (code == FourCc('D', 'X', 'T', '3')) {
      format.block_bytes = 16;
      format.dxgi = kDxgiFormatBc2Unorm;
    } else if (code == FourCc('D', 'X', 'T', '5')) {
      format.block_bytes = 16;
      format.dxgi = kDxgiFormatBc3Unorm;
    } else {
      Fail("unsupported DDS FourCC: " + std::to_string(code));
    }
    return format;
  }

  const std::uint32_t bits = ReadU32(bytes, 88);
  const std::array<std::uint32_t, 4> masks = {ReadU32(bytes, 92), ReadU32(bytes, 96), ReadU32(bytes, 100),
                                              ReadU32(bytes, 104)};
  // Alpha-only is accepted in one exact form, 8 bits with the mask 255 and no other flag. Its
  // colour channels then read as 0.
  const bool alpha_only =
      flags == kPixelAlphaOnly && bits == 8 && masks[0] == 0 && masks[1] == 0 && masks[2] == 0 && masks[3] == 255;
  const bool known_bits = bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (!(alpha_only || (flags & kPixelRgb)) || !known_bits) {
    Fail("unsupported DDS pixel format: flags=" + std::to_string(flags) + " bits=" + std::to_string(bits) +
         " masks=" + std::to_string(masks[0]) + "/" + std::to_string(masks[1]) + "/" + std::to_string(masks[2]) +
         "/" + std::to_string(masks[3]));
  }
  format.pixel_bytes = bits / 8;
  format.dxgi = kDxgiFormatR8G8B8A8Unorm;

  const std::uint64_t pixel_range = format.pixel_bytes < 4 ? (std::uint64_t{1} << bits) - 1 : 0xFFFFFFFFull;
  std::uint32_t seen = 0;
  for (const std::uint32_t mask : masks) {
    // Overlap is found by collecting the bits already claimed. In a 16-bit pixel the range is
    // 0xFFFF, so a mask with bit 16 set is refused, as it could never match a bit that was read.
    if ((mask & ~pixel_range) != 0 || (mask & seen) != 0) Fail("overlapping or out-of-range DDS channel masks");
    if (!Contiguous(mask)) Fail("noncontiguous DDS channel mask");
    seen |= mask;
  }
  if (!alpha_only && (masks[0] == 0 || masks[1] == 0 || masks[2] == 0)) Fail("missing DDS RGB mask");
  // Missing alpha reads as 255, so images without an alpha mask come out opaque.
  for (std::size_t i = 0; i < 4; ++i) format.channels[i] = MakeChannel(masks[i], i == 3 ? 255 : 0);
  return format;
}

// Writes width * height * 4 bytes tightly packed, so the target must have that much room. The
// source pitch may be larger than a row's pixels; the padding is skipped because each row starts
// from its own offset.
void ConvertLevel(const Format& format, const std::uint8_t* source, std::uint64_t pitch, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* target) {
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = source + y * pitch;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t pixel = 0;
      for (std::uint32_t b = 0; b < format.pixel_bytes; ++b) {
        // The first byte is the lowest: bytes 0x00, 0xF8 make the 16-bit pixel 0xF800.
        pixel |= static_cast<std::uint32_t>(row[x * format.pixel_bytes + b]) << (8 * b);
      }
      for (const Channel& channel : format.channels) *target++ = channel.From(pixel);
    }
  }
}

}  // namespace

DecodedDdsTexture DecodeDdsTexture(std::span<const std::uint8_t> bytes) {
  // The size test must come first, because the header reads that follow are unchecked.
  if (bytes.size() < kHeaderBytes || ReadU32(bytes, 0) != kMagic || ReadU32(bytes, 4) != 124 ||
      ReadU32(bytes, 76) != 32) {
    Fail("invalid DDS header");
  }
  const std::uint32_t header_flags = ReadU32(bytes, 8);
  const std::uint32_t height = ReadU32(bytes, 12);
  const std::uint32_t width = ReadU32(bytes, 16);
  const std::uint32_t header_pitch = ReadU32(bytes, 20);
  const std::uint32_t depth = ReadU32(bytes, 24);
  const std::uint32_t mip_field = ReadU32(bytes, 28);
  const std::uint32_t caps2 = ReadU32(bytes, 112);

  const std::uint32_t mips = mip_field == 0 ? 1 : mip_field;
  const bool sides_ok = width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide;
  // bit_width is the length of a full mip chain: 256x64 allows 9 levels, down to 1x1. Depth 0 and
  // 1 both pass as a flat image.
  if (!sides_ok || mips > static_cast<std::uint32_t>(std::bit_width(std::max(width, height))) ||
      (caps2 & kCaps2Volume) != 0 || depth > 1) {
    Fail("unsupported DDS dimensions");
  }
  const bool cube = (caps2 & kCaps2Cube) != 0;
  if (cube && ((caps2 & kCaps2AllFaces) != kCaps2AllFaces || width != height)) {
    Fail("incomplete or nonsquare DDS cube");
  }
  const Format format = ReadFormat(bytes);

  DecodedDdsTexture texture;
  texture.width = width;
  texture.height = height;
  texture.mipLevels = mips;
  texture.arraySize = cube ? 6 : 1;
  texture.cube = cube;
  texture.format = format.dxgi;
  texture.subresources.reserve(static_cast<std::size_t>(texture.arraySize) * mips);
  if (!format.compressed) texture.decoded.reserve(static_cast<std::size_t>(texture.arraySize) * mips);

  // Every level is checked before anything is converted, so a refused file
  // costs no conversion. Sizes stay in 64 bits: a header pitch near 4 GiB
  // times the rows must not wrap past the payload check.
  struct Level {
    std::uint64_t position = 0;
    std::uint64_t pitch = 0;
    std::uint64_t bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  // One entry per record to be built, in the same order: all levels of a face before the next
  // face.
  std::vector<Level> levels;
  levels.reserve(texture.subresources.capacity());
  std::uint64_t position = kHeaderBytes;
  std::uint64_t converted = 0;
  for (std::uint32_t face = 0; face < texture.arraySize; ++face) {
    for (std::uint32_t level = 0; level < mips; ++level) {
      // Each side halves separately and stops at 1: level 7 of 256x64 is 2x1.
      const std::uint32_t w = std::max<std::uint32_t>(1, width >> level);
      const std::uint32_t h = std::max<std::uint32_t>(1, height >> level);
      std::uint64_t rows = 0;
      std::uint64_t pitch = 0;
      if (format.compressed) {
        // Partial blocks count as whole ones, so a width of 10 takes 3 blocks, or 24 bytes per
        // block row in DXT1, and a 1x1 level still takes one block.
        rows = (std::uint64_t{h} + 3) / 4;
        pitch = std::uint64_t{format.block_bytes} * ((std::uint64_t{w} + 3) / 4);
      } else {
        rows = h;
        pitch = std::uint64_t{format.pixel_bytes} * w;
        // The header's pitch describes the largest level only; smaller levels are read as tightly
        // packed. It applies to level 0 of every face.
        if (level == 0 && (header_flags & kFlagPitch) != 0) {
          if (header_pitch < pitch) Fail("DDS row pitch is too small");
          pitch = header_pitch;
        }
      }
      const std::uint64_t level_bytes = rows * pitch;
      // Each accepted level fits in what was left, so position never passes the end and this
      // subtraction cannot wrap. Bytes after the last level are ignored.
      if (level_bytes > bytes.size() - position) Fail("truncated DDS mip payload");
      if (!format.compressed) {
        converted += std::uint64_t{w} * h * 4;
        // The total runs over all faces and levels. A single 8192x8192 level comes to exactly
        // 268435456 bytes and passes; one more level exceeds the limit.
        if (converted > kDdsDecodedSizeLimit) Fail("DDS decoded size limit exceeded");
      }
      levels.push_back({position, pitch, level_bytes, w, h});
      position += level_bytes;
    }
  }

  for (const Level& level : levels) {
    DdsSubresource record;
    record.width = level.width;
    record.height = level.height;
    const std::uint8_t* source = bytes.data() + level.position;
    if (format.compressed) {
      record.data = source;
      record.size = level.bytes;
      record.rowPitch = static_cast<std::uint32_t>(level.pitch);
    } else {
      const std::uint64_t target_bytes = std::uint64_t{level.width} * level.height * 4;
      std::vector<std::uint8_t>& target = texture.decoded.emplace_back(static_cast<std::size_t>(target_bytes));
      ConvertLevel(format, source, level.pitch, level.width, level.height, target.data());
      // The pointer goes to the inner vector's heap buffer, which stays put when the outer vector
      // or the whole texture is moved.
      record.data = target.data();
      record.size = target_bytes;
      record.rowPitch = 4 * level.width;
    }
    texture.subresources.push_back(record);
  }
  return texture;
}

}  // namespace qel::native
