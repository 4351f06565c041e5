#include "native_graphics/hooks/draw/native_device_block_overlay.h"

#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kAddressEnd = 0x100000000ull;
constexpr std::uint32_t kPageSize = 0x1000;

[[noreturn]] void Straddles() { throw std::runtime_error("native static world access straddles the device block"); }

}  // namespace

NativeDeviceBlockLocation NativeDeviceBlockOverlay::Locate(std::uint32_t address, std::uint64_t length) const {
  const std::uint64_t start = address;
  const std::uint64_t end = start + length;
  const std::uint64_t block = device;
  const std::uint64_t block_end = block + kNativeDeviceBlockSize;
  if (end <= block || start >= block_end) return {};
  if (start < block || end > block_end) Straddles();
  return {static_cast<std::uint32_t>(start - block), true};
}

void NativeDeviceBlockOverlay::Load(std::uint32_t offset, std::uint64_t length) {
  const std::uint64_t end_byte = std::uint64_t{offset} + length;
  if (end_byte > kNativeDeviceBlockSize) Straddles();
  const std::uint64_t last = (end_byte + 3) / 4;
  std::uint64_t i = offset / 4;
  while (i < last) {
    if (marks[i] != kNotLoaded) {
      ++i;
      continue;
    }
    const std::uint64_t address = std::uint64_t{device} + 4 * i;
    std::uint64_t run_end = i + 1;
    while (run_end < last && marks[run_end] == kNotLoaded && (address + 4 * (run_end - i)) % kPageSize != 0) {
      ++run_end;
    }
    const std::uint64_t bytes = 4 * (run_end - i);
    if (address + bytes > kAddressEnd) throw std::runtime_error("guest shader reference overflow");
    const std::uint8_t* source = reader.Bytes(static_cast<std::uint32_t>(address), bytes);
    ++guest_reads;
    std::memcpy(words.data() + 4 * i, source, bytes);
    std::memset(marks.data() + i, kLoaded, run_end - i);
    loaded = true;
    i = run_end;
  }
}

void NativeDeviceBlockOverlay::StoreAligned(std::uint32_t offset, const std::uint8_t* bytes, std::uint64_t length) {
  if (offset % 4 != 0 || length % 4 != 0) throw std::runtime_error("unaligned native static world device store");
  if (std::uint64_t{offset} + length > kNativeDeviceBlockSize) Straddles();
  std::memcpy(words.data() + offset, bytes, length);
  if (length >= 4) std::memset(marks.data() + offset / 4, kStored, length / 4);
  loaded = true;
  stored = true;
}

const std::uint8_t* NativeDeviceBlockOverlay::Read(std::uint32_t address, std::uint64_t length) {
  const NativeDeviceBlockLocation location = Locate(address, length);
  if (!location.inside) return reader.Bytes(address, length);
  Load(location.offset, length);
  return words.data() + location.offset;
}

std::array<std::uint32_t, 4> ReadOverlayPixelSamplerSlot(NativeDeviceBlockOverlay& overlay, std::uint32_t device,
                                                         std::uint32_t slot) {
  if (slot > 15) throw std::runtime_error("invalid guest pixel sampler slot");
  const std::uint64_t entry = std::uint64_t{device} + 1024 + 24 * slot;
  if (entry + 24 > kAddressEnd) throw std::runtime_error("guest shader reference overflow");
  const std::uint8_t* bytes = overlay.Read(static_cast<std::uint32_t>(entry), 24);
  return {kuv::LoadBE32(bytes), kuv::LoadBE32(bytes + 12), kuv::LoadBE32(bytes + 16), kuv::LoadBE32(bytes + 20)};
}

}  // namespace qel::native
