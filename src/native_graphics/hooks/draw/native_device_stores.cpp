/*
 * Writes instance constants and matrices into guest memory in the guest's big-endian order. The
 * constant copy runs over its list twice: the first pass checks each entry and resolves both of
 * its ranges, the second stores, so a refused entry leaves the device's constants as they were. A
 * false result means the copy does not apply, while exceptions report addresses or memory that
 * cannot be used.
 */
#include "native_graphics/hooks/draw/native_device_stores.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kVertexConstants = 1792;
// 5888 - 1792 = 4096 bytes, which is 256 registers of 16 bytes; the three constants must change
// together.
constexpr std::uint64_t kVertexConstantsEnd = 5888;
constexpr std::uint32_t kRegisters = 256;
constexpr std::uint32_t kCleanPrefix = 40;

}  // namespace

std::uint32_t FindPublishedVertexShaderBinding(const NativePublishedShaderPairs& map, std::uint32_t device) {
  const NativePublishedShaderPair& pair = map.at(device);
  if (pair.vertex_present == 0) throw std::runtime_error("native vertex shader binding not published");
  return pair.vertex_shader;
}

bool CopyNativeInstanceConstantsToDevice(const GuestReader& reader, std::uint32_t device,
                                         std::span<const NativeInstanceConstantCopy> list) {
  if (device % 16 != 0) return false;
  if (std::uint64_t{device} + kCleanPrefix > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
  const std::uint8_t* prefix = reader.Bytes(device, kCleanPrefix);
  // One nonzero byte among the first 40 refuses the device before the list is looked at, so even
  // an empty list gives false then.
  if (std::any_of(prefix, prefix + kCleanPrefix, [](std::uint8_t byte) { return byte != 0; })) return false;
  // 0xFFFFF900 + 1792 = 2^32, so from here up the vertex constants would start past the 32-bit
  // address space.
  if (device >= 0xFFFFF900u) throw std::runtime_error("guest shader reference overflow");
  if (list.empty()) return true;
  const std::uint64_t constants = std::uint64_t{device} + kVertexConstants;
  const std::uint64_t constants_end = std::uint64_t{device} + kVertexConstantsEnd;
  for (const NativeInstanceConstantCopy& entry : list) {
    // Subtracting from 256 avoids the wrap that first + count could suffer. Register 255 with
    // count 1 passes; register 255 with count 2 is refused.
    if (entry.register_count == 0 || entry.first_register > kRegisters ||
        entry.register_count > kRegisters - entry.first_register) {
      return false;
    }
    const std::uint64_t source = entry.source;
    const std::uint64_t length = 16ull * entry.register_count;
    // Both ranges are half-open. For a device at 0x1000 the constants are [0x1700, 0x2700): a
    // 16-byte source at 0x16F0 just touches them and passes, a 32-byte one overlaps. An
    // overlapping source could be changed by the copy while still being read.
    if (source < constants_end && constants < source + length) return false;
    if (source + length > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
    // The pointer is dropped; the call is made so that an unreadable source throws before any
    // entry has been stored.
    reader.Bytes(entry.source, length);
    ResolveGuestWriteBytes(reader, static_cast<std::uint32_t>(constants + 16ull * entry.first_register), length, 4);
  }
  for (const NativeInstanceConstantCopy& entry : list) {
    const std::uint64_t length = 16ull * entry.register_count;
    const std::uint8_t* from = reader.Bytes(entry.source, length);
    std::uint8_t* to =
        ResolveGuestWriteBytes(reader, static_cast<std::uint32_t>(constants + 16ull * entry.first_register), length, 4);
    // Word by word: another guest thread never sees a torn register word.
    for (std::uint64_t i = 0; i < length; i += 4) {
      // No byte swap, since source and device hold the same byte order.
      std::uint32_t word;
      std::memcpy(&word, from + i, 4);
      std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(to + i)).store(word, std::memory_order_release);
    }
  }
  return true;
}

void StoreGuestMatrixBlock(std::span<std::uint8_t> block, const std::array<float, 16>& values) {
  if (block.size() != 64) throw std::runtime_error("CPU guest state block size mismatch");
  std::array<std::uint8_t, 64> converted;
  // The values keep their array order, with no transpose: 1.0 is stored as the bytes 3F 80 00 00.
  // The block is written in one copy once all 16 are converted.
  for (std::size_t i = 0; i < values.size(); ++i) kuv::StoreBE32(converted.data() + 4 * i, std::bit_cast<std::uint32_t>(values[i]));
  std::memcpy(block.data(), converted.data(), converted.size());
}

}  // namespace qel::native
