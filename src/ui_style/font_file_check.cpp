/*
 * Accepts font bytes only when the version tag is known and each table's range fits inside the
 * data. The read helpers are big-endian and check no bounds, so the size tests must come before
 * the reads they cover.
 */
#include "ui_style/font_file_check.h"

namespace qel {
namespace {

constexpr std::uint64_t kHeaderSize = 12;
constexpr std::uint64_t kTableRecordSize = 16;

std::uint32_t ReadU32(std::span<const std::uint8_t> data, std::uint64_t at) {
  return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
         std::uint32_t{data[at + 3]};
}

std::uint16_t ReadU16(std::span<const std::uint8_t> data, std::uint64_t at) {
  return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}

bool IsSfntVersion(std::uint32_t version) {
  constexpr std::uint32_t kTrueType = 0x00010000;
  constexpr std::uint32_t kAppleTrueType = 0x74727565;  // 'true'
  constexpr std::uint32_t kOpenTypeCff = 0x4F54544F;    // 'OTTO'
  return version == kTrueType || version == kAppleTrueType || version == kOpenTypeCff;
}

}  // namespace

bool IsSfntFontData(std::span<const std::uint8_t> data) {
  const std::uint64_t size = data.size();
  if (size < kHeaderSize || !IsSfntVersion(ReadU32(data, 0))) return false;
  const std::uint64_t tables = ReadU16(data, 4);
  // The whole directory must fit before its records are read: one table needs 12 + 16 = 28 bytes.
  if (tables == 0 || kHeaderSize + tables * kTableRecordSize > size) return false;
  for (std::uint64_t i = 0; i < tables; ++i) {
    const std::uint64_t record = kHeaderSize + i * kTableRecordSize;
    // Offsets count from the start of the data, so a table at 28 of length 100 needs 128 bytes.
    const std::uint64_t offset = ReadU32(data, record + 8);
    const std::uint64_t length = ReadU32(data, record + 12);
    // Both are 32-bit, so their sum cannot overflow 64 bits.
    if (offset + length > size) return false;
  }
  return true;
}

}  // namespace qel
