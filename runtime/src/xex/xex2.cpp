/*
 * Reads and writes XEX2 executables, whose fields are big-endian. In the file, a table of key and
 * value pairs follows the fixed header and leads to most of the other blocks. ParseXex2 checks a
 * complete file and yields either an image or an error text, ReadXex2TitleId fetches only the
 * title ID from the start of a file, and BuildXex2 lays out a new file around a given base file.
 * All three share the offset constants, and offsets from the table pass through Fits before the
 * bytes behind them are read.
 */
#include "kuv/xex/xex2.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "kuv/byte_order.h"

namespace kuv::xex {
namespace {

constexpr std::size_t kHeaderSize = 0x18;
constexpr std::size_t kModuleFlagsOffset = 0x04;
constexpr std::size_t kBaseFileOffsetOffset = 0x08;
constexpr std::size_t kSecurityInfoOffsetOffset = 0x10;
constexpr std::size_t kHeaderCountOffset = 0x14;
constexpr std::size_t kExecutionInfoSize = 24;
constexpr std::size_t kExecutionInfoTitleIdOffset = 12;
// Info size, encryption type, compression type.
constexpr std::size_t kFileFormatInfoMinSize = 8;
// Then, for a plain base file, blocks of data size and zero-fill size: the
// data sizes say how long the base file is, so a file cut short shows.
constexpr std::size_t kRawBlockSize = 8;
// The writer's info: the fixed part and one block.
constexpr std::size_t kFileFormatInfoWrittenSize = kFileFormatInfoMinSize + kRawBlockSize;
constexpr std::size_t kSecurityInfoSize = 0x184;
constexpr std::size_t kSecurityInfoImageSizeOffset = 0x004;
constexpr std::size_t kSecurityInfoLoadAddressOffset = 0x110;

// Offsets and sizes of the file are 32-bit; with 64-bit sums neither can wrap.
bool Fits(std::uint64_t offset, std::uint64_t length, std::size_t size) {
  // The first test keeps the subtraction from going below zero. With size 100, offset 96 and
  // length 4 fit, offset 97 and length 4 do not, and offset 100 fits only with length 0.
  return offset <= size && length <= size - offset;
}

std::uint32_t ReadU32(std::span<const std::uint8_t> file, std::uint64_t offset) {
  return LoadBE32(file.data() + offset);
}

// A low byte of 0 or 1 means the table's second word is the value itself. With a higher low byte
// that word is a file offset.
bool IsInlineKey(std::uint32_t key) { return (key & 0xFF) <= 1; }

// The bytes a header's data takes at `offset`: the low byte of the key
// counts 32-bit words, 0xFF means the data starts with its own size.
std::optional<std::uint64_t> HeaderDataSize(std::span<const std::uint8_t> file, std::uint32_t key,
                                            std::uint32_t offset) {
  // A low byte of 0x06, for example, gives 6 * 4 = 24 bytes.
  if ((key & 0xFF) != 0xFF) return std::uint64_t{key & 0xFF} * 4;
  // The size word has to lie in the file before it can be read; no value tells the caller to
  // refuse the header.
  if (!Fits(offset, 4, file.size())) return std::nullopt;
  return ReadU32(file, offset);
}

Xex2ParseResult Refuse(std::string text) {
  Xex2ParseResult result;
  result.error = std::move(text);
  return result;
}

void PutU16(std::vector<std::uint8_t>& out, std::size_t offset, std::uint16_t value) {
  StoreBE16(out.data() + offset, value);
}
void PutU32(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t value) {
  StoreBE32(out.data() + offset, value);
}

// The mask works only for powers of two: 0x1E4 aligned to 0x1000 gives 0x1000, and 0x38 aligned to
// 8 stays 0x38.
std::size_t AlignUp(std::size_t value, std::size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

}  // namespace

Xex2ParseResult ParseXex2(std::span<const std::uint8_t> file) {
  const std::size_t size = file.size();
  // The length is tested first, so the magic and the fixed header fields below are read only when
  // all 0x18 bytes are there.
  if (size < kHeaderSize || ReadU32(file, 0) != kXex2Magic) return Refuse("not an XEX2 image");

  const std::uint32_t count = ReadU32(file, kHeaderCountOffset);
  if (count > kXex2MaxHeaders) {
    return Refuse("XEX2 header count " + std::to_string(count) + " exceeds " + std::to_string(kXex2MaxHeaders));
  }
  // Four headers, for example, end at 0x18 + 4 * 8 = 0x38. The sum is 64-bit, and checking it once
  // here covers every table read in the loop.
  const std::uint64_t table_end = kHeaderSize + std::uint64_t{count} * 8;
  if (table_end > size) return Refuse("XEX2 header table runs past the end of the file");

  Xex2Image image;
  image.module_flags = ReadU32(file, kModuleFlagsOffset);
  image.header_count = count;
  image.base_file_offset = ReadU32(file, kBaseFileOffsetOffset);
  // The base file may not overlap the header table. An offset equal to the file size is accepted
  // and gives an empty base file.
  if (image.base_file_offset < table_end || image.base_file_offset > size) {
    return Refuse("XEX2 base file offset is outside the file");
  }

  bool have_entry_point = false;
  bool have_image_base = false;
  bool have_execution_info = false;
  bool have_file_format = false;
  std::uint64_t raw_data_size = 0;
  bool have_raw_blocks = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t key = ReadU32(file, kHeaderSize + std::uint64_t{i} * 8);
    const std::uint32_t value = ReadU32(file, kHeaderSize + std::uint64_t{i} * 8 + 4);
    // Every range a header names lies in the file, whether it is read or not.
    if (!IsInlineKey(key)) {
      const std::optional<std::uint64_t> data_size = HeaderDataSize(file, key, value);
      if (!data_size || !Fits(value, *data_size, size)) return Refuse("XEX2 header points past the end of the file");
    }
    // The first entry with a given key wins. A repeat still has its range checked above but
    // changes nothing in the image.
    if (key == kXex2KeyEntryPoint && !have_entry_point) {
      image.entry_point = value;
      have_entry_point = true;
    } else if (key == kXex2KeyImageBaseAddress && !have_image_base) {
      image.image_base = value;
      have_image_base = true;
    } else if (key == kXex2KeyExecutionInfo && !have_execution_info) {
      // The check above used the length the key encodes; the reads below take a fixed 24 bytes, so
      // that length is checked as well.
      if (!Fits(value, kExecutionInfoSize, size)) return Refuse("XEX2 header points past the end of the file");
      const std::uint8_t* block = file.data() + value;
      Xex2ExecutionInfo& info = image.execution_info;
      info.media_id = LoadBE32(block + 0);
      info.version = LoadBE32(block + 4);
      info.base_version = LoadBE32(block + 8);
      info.title_id = LoadBE32(block + kExecutionInfoTitleIdOffset);
      info.platform = block[16];
      info.executable_type = block[17];
      info.disc_number = block[18];
      info.disc_count = block[19];
      info.savegame_id = LoadBE32(block + 20);
      have_execution_info = true;
    } else if (key == kXex2KeyFileFormatInfo && !have_file_format) {
      if (!Fits(value, 4, size)) return Refuse("XEX2 header points past the end of the file");
      const std::uint32_t info_size = ReadU32(file, value);
      if (!Fits(value, info_size, size)) return Refuse("XEX2 header points past the end of the file");
      // Both type fields, at offsets 4 and 6, lie within the minimum of 8 bytes, so this test has
      // to come before they are read.
      if (info_size < kFileFormatInfoMinSize) return Refuse("XEX2 file format info is malformed");
      image.file_format.encryption_type = LoadBE16(file.data() + value + 4);
      image.file_format.compression_type = LoadBE16(file.data() + value + 6);
      have_file_format = true;
      // After the fixed 8 bytes only whole blocks may follow: a size of 24 means two blocks, while
      // 20 is refused.
      if ((info_size - kFileFormatInfoMinSize) % kRawBlockSize != 0)
        return Refuse("XEX2 file format info is malformed");
      // The end is summed in 64 bits so that it cannot wrap. Only the first word of each block,
      // its data size, is added up; the zero-fill size takes no room in the file.
      for (std::uint64_t block = value + kFileFormatInfoMinSize; block < std::uint64_t{value} + info_size;
           block += kRawBlockSize) {
        raw_data_size += ReadU32(file, block);  // at most 2^29 blocks of 32-bit sizes: no overflow
        have_raw_blocks = true;
      }
    }
  }

  const std::uint32_t security_offset = ReadU32(file, kSecurityInfoOffsetOffset);
  // An offset of zero means there is no security info, and image_size then keeps its initial
  // value.
  if (security_offset != 0) {
    if (!Fits(security_offset, kSecurityInfoSize, size)) {
      return Refuse("XEX2 security info points past the end of the file");
    }
    image.image_size = ReadU32(file, std::uint64_t{security_offset} + kSecurityInfoImageSizeOffset);
  }

  // Entries may come in any order, so what is required can be judged only after the whole table
  // has been read. File format info is not required: without it the initial values of file_format
  // decide the two checks below.
  if (!have_entry_point) return Refuse("XEX2 image has no entry point");
  if (!have_image_base) return Refuse("XEX2 image has no image base");
  if (!have_execution_info) return Refuse("XEX2 image has no execution info");
  if (image.file_format.encryption_type != kXex2EncryptionNone) return Refuse("XEX2 base file is encrypted");
  if (image.file_format.compression_type != kXex2CompressionNone) return Refuse("XEX2 base file is compressed");

  // Without blocks the headers do not say how long the base file is, so there is nothing to
  // compare. A file longer than its blocks say is accepted.
  if (have_raw_blocks && !Fits(image.base_file_offset, raw_data_size, size)) {
    return Refuse("XEX2 image data runs past the end of the file: its headers name " + std::to_string(raw_data_size) +
                  " bytes, the file holds " + std::to_string(size - image.base_file_offset) +
                  " (the file is cut short)");
  }
  // Takes everything up to the end of the file, including bytes beyond the sum of the blocks.
  image.base_file.assign(file.begin() + image.base_file_offset, file.end());
  Xex2ParseResult result;
  result.image = std::move(image);
  return result;
}

std::uint32_t ReadXex2TitleId(std::span<const std::uint8_t> file) {
  // Nothing past the limit is looked at, so a caller may pass just the first bytes of a file.
  // Every failure gives 0, which therefore stands for an unknown title.
  const std::size_t n = std::min(file.size(), kXex2TitleIdReadLimit);
  if (n < kHeaderSize || ReadU32(file, 0) != kXex2Magic) return 0;
  const std::uint64_t count = ReadU32(file, kHeaderCountOffset);
  // Only entries that lie completely in the prefix are visited: with n = 0x100 that is at most
  // (256 - 24) / 8 = 29, whatever count the file claims.
  const std::uint64_t limit = std::min<std::uint64_t>({count, kXex2MaxHeaders, (n - kHeaderSize) / 8});
  for (std::uint64_t i = 0; i < limit; ++i) {
    if (ReadU32(file, kHeaderSize + i * 8) != kXex2KeyExecutionInfo) continue;
    const std::uint64_t offset = ReadU32(file, kHeaderSize + i * 8 + 4);
    // Only the four bytes of the title ID must be in reach, not the whole execution info.
    if (!Fits(offset + kExecutionInfoTitleIdOffset, 4, n)) return 0;
    return ReadU32(file, offset + kExecutionInfoTitleIdOffset);
  }
  return 0;
}

std::vector<std::uint8_t> BuildXex2(const Xex2Description& description) {
  constexpr std::uint32_t kStandardKeys[] = {kXex2KeyFileFormatInfo, kXex2KeyEntryPoint, kXex2KeyImageBaseAddress,
                                             kXex2KeyExecutionInfo};
  const std::size_t alignment = description.header_alignment;
  // AlignUp needs a power of two. Zero would pass the bit test, but the lower bound catches it.
  if (alignment < 8 || (alignment & (alignment - 1)) != 0) {
    throw std::invalid_argument("XEX2 header alignment must be a power of two of at least 8");
  }
  for (const Xex2OptionalHeader& header : description.extra_headers) {
    // The layout below reserves no room for data blocks of extra headers, so each must carry its
    // value in the table.
    if (!IsInlineKey(header.key)) throw std::invalid_argument("XEX2 extra headers must be inline");
    if (std::find(std::begin(kStandardKeys), std::end(kStandardKeys), header.key) != std::end(kStandardKeys)) {
      throw std::invalid_argument("XEX2 extra header repeats a standard key");
    }
  }
  const std::size_t count = description.extra_headers.size() + std::size(kStandardKeys);
  if (count > kXex2MaxHeaders) throw std::invalid_argument("too many XEX2 headers");

  // The blocks follow each other in a fixed order. Without extra headers the table ends at 0x38,
  // file format info starts at 0x38, execution info at 0x48 and security info at 0x60, ending at
  // 0x1E4; an alignment of 0x1000 then puts the base file at 0x1000.
  const std::size_t table_end = kHeaderSize + count * 8;
  const std::size_t file_format_offset = AlignUp(table_end, 8);
  const std::size_t execution_info_offset = file_format_offset + kFileFormatInfoWrittenSize;
  const std::size_t security_offset = execution_info_offset + kExecutionInfoSize;
  const std::size_t base_file_offset = AlignUp(security_offset + kSecurityInfoSize, alignment);
  const std::size_t total = base_file_offset + description.base_file.size();
  // Every offset and size written below is no larger than this total, so the casts to 32 bits lose
  // nothing.
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("XEX2 image is too large");
  }

  // Starting from zeros gives the padding and the security info fields that are not written a
  // defined value.
  std::vector<std::uint8_t> out(total, 0);
  PutU32(out, 0, kXex2Magic);
  PutU32(out, kModuleFlagsOffset, description.module_flags);
  PutU32(out, kBaseFileOffsetOffset, static_cast<std::uint32_t>(base_file_offset));
  PutU32(out, kSecurityInfoOffsetOffset, static_cast<std::uint32_t>(security_offset));
  PutU32(out, kHeaderCountOffset, static_cast<std::uint32_t>(count));

  std::size_t slot = kHeaderSize;
  const auto put_header = [&](std::uint32_t key, std::uint32_t value) {
    PutU32(out, slot, key);
    PutU32(out, slot + 4, value);
    slot += 8;
  };
  for (const Xex2OptionalHeader& header : description.extra_headers) put_header(header.key, header.value);
  put_header(kXex2KeyFileFormatInfo, static_cast<std::uint32_t>(file_format_offset));
  put_header(kXex2KeyEntryPoint, description.entry_point);
  put_header(kXex2KeyImageBaseAddress, description.image_base);
  put_header(kXex2KeyExecutionInfo, static_cast<std::uint32_t>(execution_info_offset));

  const std::uint32_t image_size =
      description.image_size != 0 ? description.image_size : static_cast<std::uint32_t>(description.base_file.size());
  const auto data_size = static_cast<std::uint32_t>(description.base_file.size());
  PutU32(out, file_format_offset, kFileFormatInfoWrittenSize);
  PutU16(out, file_format_offset + 4, description.file_format.encryption_type);
  PutU16(out, file_format_offset + 6, description.file_format.compression_type);
  PutU32(out, file_format_offset + kFileFormatInfoMinSize, data_size);
  // With 0x3000 bytes of data and an image size of 0x5000, the block asks for 0x2000 bytes of zero
  // fill. A smaller image size gives 0 instead of wrapping around.
  PutU32(out, file_format_offset + kFileFormatInfoMinSize + 4, image_size > data_size ? image_size - data_size : 0);

  const Xex2ExecutionInfo& info = description.execution_info;
  PutU32(out, execution_info_offset + 0, info.media_id);
  PutU32(out, execution_info_offset + 4, info.version);
  PutU32(out, execution_info_offset + 8, info.base_version);
  PutU32(out, execution_info_offset + kExecutionInfoTitleIdOffset, info.title_id);
  out[execution_info_offset + 16] = info.platform;
  out[execution_info_offset + 17] = info.executable_type;
  out[execution_info_offset + 18] = info.disc_number;
  out[execution_info_offset + 19] = info.disc_count;
  PutU32(out, execution_info_offset + 20, info.savegame_id);

  PutU32(out, security_offset, static_cast<std::uint32_t>(base_file_offset));
  PutU32(out, security_offset + kSecurityInfoImageSizeOffset, image_size);
  PutU32(out, security_offset + kSecurityInfoLoadAddressOffset, description.image_base);

  std::copy(description.base_file.begin(), description.base_file.end(), out.begin() + base_file_offset);
  return out;
}

}  // namespace kuv::xex
