#pragma once

// The XEX2 container of a guest executable: reading it (from untrusted
// bytes: every offset is checked, nothing is read outside the span) and
// writing one. Big-endian throughout. Header layout:
//   0x00 magic "XEX2", 0x04 module flags, 0x08 offset of the base file,
//   0x0C reserved, 0x10 offset of the security info, 0x14 optional header
//   count, 0x18 + 8 * i the optional headers as (key, value) pairs.
// The low byte of a key gives the size of its data: 0 or 1 means the value
// is the data itself, 0xFF means the value is a file offset whose first
// word is the data's size in bytes, anything else is the size in 32-bit
// words of the data at the file offset in the value.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kuv::xex {

inline constexpr std::uint32_t kXex2Magic = 0x58455832;  // "XEX2"
inline constexpr std::uint32_t kXex2MaxHeaders = 256;
// The title-id check reads no further than this into the file.
inline constexpr std::size_t kXex2TitleIdReadLimit = 4096;

inline constexpr std::uint32_t kXex2ModuleFlagTitle = 0x00000001;

inline constexpr std::uint32_t kXex2KeyFileFormatInfo = 0x000003FF;
inline constexpr std::uint32_t kXex2KeyEntryPoint = 0x00010100;
inline constexpr std::uint32_t kXex2KeyImageBaseAddress = 0x00010201;
inline constexpr std::uint32_t kXex2KeyExecutionInfo = 0x00040006;

inline constexpr std::uint16_t kXex2EncryptionNone = 0;
inline constexpr std::uint16_t kXex2EncryptionNormal = 1;
inline constexpr std::uint16_t kXex2CompressionNone = 0;
inline constexpr std::uint16_t kXex2CompressionBasic = 1;
inline constexpr std::uint16_t kXex2CompressionNormal = 2;
inline constexpr std::uint16_t kXex2CompressionDelta = 3;

// The 24-byte block of key 0x00040006.
struct Xex2ExecutionInfo {
  std::uint32_t media_id = 0;
  std::uint32_t version = 0;
  std::uint32_t base_version = 0;
  std::uint32_t title_id = 0;  // +12
  std::uint8_t platform = 0;
  std::uint8_t executable_type = 0;
  std::uint8_t disc_number = 1;
  std::uint8_t disc_count = 1;
  std::uint32_t savegame_id = 0;

  bool operator==(const Xex2ExecutionInfo&) const = default;
};

// Key 0x000003FF: how the base file is stored.
struct Xex2FileFormat {
  std::uint16_t encryption_type = kXex2EncryptionNone;
  std::uint16_t compression_type = kXex2CompressionNone;

  bool operator==(const Xex2FileFormat&) const = default;
};

struct Xex2OptionalHeader {
  std::uint32_t key = 0;
  std::uint32_t value = 0;
};

struct Xex2Image {
  std::uint32_t module_flags = 0;
  std::uint32_t image_base = 0;
  std::uint32_t entry_point = 0;
  Xex2ExecutionInfo execution_info;
  Xex2FileFormat file_format;
  std::uint32_t header_count = 0;
  std::uint32_t base_file_offset = 0;
  // From the security info (its second word); 0 when the file has none.
  std::uint32_t image_size = 0;
  // The bytes from the base-file offset to the end of the file, to be
  // placed at image_base.
  std::vector<std::uint8_t> base_file;

  std::uint32_t title_id() const { return execution_info.title_id; }
};

// Either an image or the reason it was refused.
struct Xex2ParseResult {
  std::optional<Xex2Image> image;
  std::string error;

  bool ok() const { return image.has_value(); }
  explicit operator bool() const { return ok(); }
};

// Refusals, in the order they are checked: "not an XEX2 image",
// "XEX2 header count {n} exceeds 256", "XEX2 header table runs past the end
// of the file", "XEX2 base file offset is outside the file",
// "XEX2 header points past the end of the file", "XEX2 file format info is
// malformed", "XEX2 security info points past the end of the file",
// "XEX2 image has no entry point", "XEX2 image has no image base",
// "XEX2 image has no execution info", "XEX2 base file is encrypted",
// "XEX2 base file is compressed". The first header of a key counts; later
// duplicates are ignored.
Xex2ParseResult ParseXex2(std::span<const std::uint8_t> file);

// The title id as the first-run check reads it: only the first 4,096
// bytes, only the first 256 headers, and 0 for anything malformed.
std::uint32_t ReadXex2TitleId(std::span<const std::uint8_t> file);

struct Xex2Description {
  std::uint32_t module_flags = 0;
  std::uint32_t image_base = 0;
  std::uint32_t entry_point = 0;
  Xex2ExecutionInfo execution_info;
  Xex2FileFormat file_format;
  std::vector<std::uint8_t> base_file;
  // The image's size in guest memory for the security info; 0 means the
  // base file's size.
  std::uint32_t image_size = 0;
  // Inline headers (key low byte 0 or 1) written before the standard ones.
  std::vector<Xex2OptionalHeader> extra_headers;
  // The base file starts at a multiple of this (at least 8; a power of two).
  std::uint32_t header_alignment = 0x1000;
};

// Throws std::invalid_argument for an extra header that is not inline or
// that repeats a standard key, for more than 256 headers in all, for an
// alignment that is not a power of two of at least 8, and for a file that
// would not fit 32-bit offsets.
std::vector<std::uint8_t> BuildXex2(const Xex2Description& description);

}  // namespace kuv::xex
