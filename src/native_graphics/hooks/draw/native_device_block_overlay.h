#pragma once

// A private copy of a guest device block for one simulated activation of a
// static group: accesses inside the block go to the copy, filled lazily
// word by word in page-bounded runs, everything else to guest memory. Each
// word remembers whether it was only read or also stored, so that what the
// simulation stored can be told from what it merely saw, and a flush hands
// the guest only the stored words. Used by the one guest thread that runs
// the simulation.

#include <array>
#include <cstdint>

#include "native_graphics/hooks/draw/native_activation_device.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kNativeDeviceBlockWords = kNativeDeviceBlockSize / 4;

struct NativeDeviceBlockLocation {
  std::uint32_t offset = 0;
  bool inside = false;
};

class NativeDeviceBlockOverlay final {
 public:
  static constexpr std::uint8_t kNotLoaded = 0;
  static constexpr std::uint8_t kLoaded = 1;
  static constexpr std::uint8_t kStored = 2;

  NativeDeviceBlockOverlay(const GuestReader& source, std::uint32_t device_address)
      : reader(source), device(device_address) {}
  NativeDeviceBlockOverlay(const NativeDeviceBlockOverlay&) = delete;
  NativeDeviceBlockOverlay& operator=(const NativeDeviceBlockOverlay&) = delete;

  // Whether [address, address + length) touches the block; a range that
  // touches it must lie wholly inside ("native static world access
  // straddles the device block").
  NativeDeviceBlockLocation Locate(std::uint32_t address, std::uint64_t length) const;
  // Makes the words covering [offset, offset + length) present; a stored
  // word is never read again from guest memory.
  void Load(std::uint32_t offset, std::uint64_t length);
  // `offset` and `length` multiples of 4 ("unaligned native static world
  // device store"); the words are marked stored.
  void StoreAligned(std::uint32_t offset, const std::uint8_t* bytes, std::uint64_t length);
  // The bytes of [address, address + length): the copy's inside the block
  // (loaded first), guest memory's outside it.
  const std::uint8_t* Read(std::uint32_t address, std::uint64_t length);
  // Four words at `address`, byte-swapped.
  std::array<std::uint32_t, 4> ReadFloat4(std::uint32_t address);
  // The word at `address` is the high half; each word is located on its own.
  std::uint64_t ReadDoubleWord(std::uint32_t address);

  // Inside the block the copy takes the value; outside it is exchanged into
  // guest memory at once, in one atomic operation. A pair that starts in
  // the block goes word by word.
  void WriteWord(std::uint32_t address, std::uint32_t value);
  void WriteDoubleWord(std::uint32_t address, std::uint64_t value);
  // Inside the block only ("native static world bytes store outside the
  // device block"): the simulation never bulk-writes guest memory itself.
  void Store(std::uint32_t address, const std::uint8_t* bytes, std::uint64_t length);
  // Inside, the rest of the word keeps what the guest holds; outside, a
  // plain store into the guest word.
  void StoreByte(std::uint32_t address, std::uint8_t value);

  // Writes every stored word back to guest memory and forgets the copy.
  // Stored runs among the words of the constant and fetch range are copied
  // whole, one copy per 4 KiB guest page; other words are exchanged one by
  // one.
  void Flush();

  const GuestReader& reader;
  const std::uint32_t device;
  // Guest (big-endian) byte order.
  std::array<std::uint8_t, kNativeDeviceBlockSize> words{};
  std::array<std::uint8_t, kNativeDeviceBlockWords> marks{};
  bool loaded = false;
  bool stored = false;
  // Guest reads Load made and guest writes (copies, exchanges, byte
  // stores), for the cost of a simulation.
  std::uint32_t guest_reads = 0;
  std::uint32_t guest_writes = 0;
};

// Words 0, 3, 4 and 5 of pixel sampler slot `slot`'s 24-byte fetch entry
// at device + 1024 + 24 slot, read through the overlay. Throws "invalid
// guest pixel sampler slot" above 15.
std::array<std::uint32_t, 4> ReadOverlayPixelSamplerSlot(NativeDeviceBlockOverlay& overlay, std::uint32_t device,
                                                         std::uint32_t slot);

}  // namespace qel::native
