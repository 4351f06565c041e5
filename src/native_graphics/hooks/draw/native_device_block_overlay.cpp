/*
 * Keeps a word-by-word copy of the guest's device block so that reads see earlier writes before
 * those reach guest memory. Each word is marked not loaded, loaded or stored: reads fetch the
 * missing words, writes inside the block change the copy, and Flush sends the stored words out and
 * empties the copy. Accesses wholly outside the block go directly to guest memory. The copy holds
 * guest byte order throughout, so values are converted when they enter or leave it. Guest code
 * sees the block's changes after Flush and not before.
 */
#include "native_graphics/hooks/draw/native_device_block_overlay.h"

#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kAddressEnd = 0x100000000ull;
constexpr std::uint32_t kPageSize = 0x1000;

// The constant and fetch words, whose stored runs are flushed in one copy.
constexpr std::uint32_t kFirstRunWord = 256;
// Inclusive: the run loop in Flush may take this word in but does not go past it.
constexpr std::uint32_t kLastRunWord = 2495;

[[noreturn]] void Straddles() { throw std::runtime_error("native static world access straddles the device block"); }
[[noreturn]] void Overflow() { throw std::runtime_error("guest shader reference overflow"); }

// The second word of a pair at `address`.
std::uint32_t SecondWord(std::uint32_t address) {
  // At 0xFFFFFFFC adding four would wrap to address zero.
  if (address >= 0xFFFFFFFCu) Overflow();
  return address + 4;
}

}  // namespace

// Gives the offset into the block for a range wholly inside it and a default location for one
// wholly outside. A range crossing either edge throws, since part of it would live in the copy and
// part in guest memory. The sums are 64-bit, so a range near the top of the address space does not
// wrap.
NativeDeviceBlockLocation NativeDeviceBlockOverlay::Locate(std::uint32_t address, std::uint64_t length) const {
  const std::uint64_t start = address;
  const std::uint64_t end = start + length;
  const std::uint64_t block = device;
  const std::uint64_t block_end = block + kNativeDeviceBlockSize;
  if (end <= block || start >= block_end) return {};
  if (start < block || end > block_end) Straddles();
  return {static_cast<std::uint32_t>(start - block), true};
}

// Widens the range to whole words: offset 6 with length 4 ends at byte 10 and loads words 1 and 2.
void NativeDeviceBlockOverlay::Load(std::uint32_t offset, std::uint64_t length) {
  const std::uint64_t end_byte = std::uint64_t{offset} + length;
  if (end_byte > kNativeDeviceBlockSize) Straddles();
  const std::uint64_t last = (end_byte + 3) / 4;
  std::uint64_t i = offset / 4;
  while (i < last) {
    // Skipping marked words saves a read and, for stored ones, keeps the guest's old value from
    // overwriting a pending write.
    if (marks[i] != kNotLoaded) {
      ++i;
      continue;
    }
    const std::uint64_t address = std::uint64_t{device} + 4 * i;
    std::uint64_t run_end = i + 1;
    // A run stops at a page boundary: starting at address 0x1FF8, it takes two words and the next
    // run begins at 0x2000.
    while (run_end < last && marks[run_end] == kNotLoaded && (address + 4 * (run_end - i)) % kPageSize != 0) {
      ++run_end;
    }
    const std::uint64_t bytes = 4 * (run_end - i);
    if (address + bytes > kAddressEnd) Overflow();
    const std::uint8_t* source = reader.Bytes(static_cast<std::uint32_t>(address), bytes);
    ++guest_reads;
    std::memcpy(words.data() + 4 * i, source, bytes);
    // Marked after the copy, so a read that throws leaves the run not loaded.
    std::memset(marks.data() + i, kLoaded, run_end - i);
    loaded = true;
    i = run_end;
  }
}

// Whole words are replaced, so nothing has to be loaded first.
void NativeDeviceBlockOverlay::StoreAligned(std::uint32_t offset, const std::uint8_t* bytes, std::uint64_t length) {
  if (offset % 4 != 0 || length % 4 != 0) throw std::runtime_error("unaligned native static world device store");
  if (std::uint64_t{offset} + length > kNativeDeviceBlockSize) Straddles();
  std::memcpy(words.data() + offset, bytes, length);
  if (length >= 4) std::memset(marks.data() + offset / 4, kStored, length / 4);
  loaded = true;
  stored = true;
}

// Inside the block the pointer leads into the copy, so a later store to the same words changes
// what it shows.
const std::uint8_t* NativeDeviceBlockOverlay::Read(std::uint32_t address, std::uint64_t length) {
  const NativeDeviceBlockLocation location = Locate(address, length);
  if (!location.inside) return reader.Bytes(address, length);
  Load(location.offset, length);
  return words.data() + location.offset;
}

std::array<std::uint32_t, 4> NativeDeviceBlockOverlay::ReadFloat4(std::uint32_t address) {
  const std::uint8_t* bytes = Read(address, 16);
  return {kuv::LoadBE32(bytes), kuv::LoadBE32(bytes + 4), kuv::LoadBE32(bytes + 8), kuv::LoadBE32(bytes + 12)};
}

// The first word is the high half. Each is read on its own, so a pair may have one word inside the
// block and the other outside.
std::uint64_t NativeDeviceBlockOverlay::ReadDoubleWord(std::uint32_t address) {
  const std::uint32_t second = SecondWord(address);
  const std::uint64_t high = kuv::LoadBE32(Read(address, 4));
  return high << 32 | kuv::LoadBE32(Read(second, 4));
}

void NativeDeviceBlockOverlay::WriteWord(std::uint32_t address, std::uint32_t value) {
  const NativeDeviceBlockLocation location = Locate(address, 4);
  if (!location.inside) {
    ExchangeGuestU32(ResolveGuestWriteBytes(reader, address, 4, 4), value);
    ++guest_writes;
    return;
  }
  std::array<std::uint8_t, 4> bytes{};
  kuv::StoreBE32(bytes.data(), value);
  StoreAligned(location.offset, bytes.data(), bytes.size());
}

void NativeDeviceBlockOverlay::WriteDoubleWord(std::uint32_t address, std::uint64_t value) {
  const std::uint32_t second = SecondWord(address);
  // Split into single words, because the second may fall just past the block's end; WriteWord then
  // sends that one directly to guest memory.
  if (Locate(address, 4).inside) {
    WriteWord(address, static_cast<std::uint32_t>(value >> 32));
    WriteWord(second, static_cast<std::uint32_t>(value));
    return;
  }
  // Refuses a pair whose second word would slip under the copy.
  Locate(address, 8);
  ExchangeGuestU64(ResolveGuestWriteBytes(reader, address, 8, 8), value);
  ++guest_writes;
}

void NativeDeviceBlockOverlay::Store(std::uint32_t address, const std::uint8_t* bytes, std::uint64_t length) {
  const NativeDeviceBlockLocation location = Locate(address, length);
  if (!location.inside) throw std::runtime_error("native static world bytes store outside the device block");
  StoreAligned(location.offset, bytes, length);
}

void NativeDeviceBlockOverlay::StoreByte(std::uint32_t address, std::uint8_t value) {
  const NativeDeviceBlockLocation location = Locate(address, 1);
  if (!location.inside) {
    // Resolves the aligned word around the byte and picks the byte within it: address 0x1003
    // becomes word 0x1000, byte 3.
    ResolveGuestWriteBytes(reader, address & ~3u, 4, 4)[address & 3u] = value;
    ++guest_writes;
    return;
  }
  const std::uint32_t word = location.offset / 4;
  // Flush writes whole words, so the other three bytes must hold the guest's values before this
  // word is marked stored.
  Load(4 * word, 4);
  words[location.offset] = value;
  marks[word] = kStored;
  stored = true;
}

void NativeDeviceBlockOverlay::Flush() {
  if (!loaded) return;
  std::uint32_t word = 0;
  while (word < kNativeDeviceBlockWords) {
    if (marks[word] != kStored) {
      ++word;
      continue;
    }
    const std::uint64_t address = std::uint64_t{device} + 4 * word;
    std::uint32_t end = word + 1;
    // Outside the constant and fetch words, each stored word goes out alone through an exchange,
    // even when its neighbours are stored too.
    if (word >= kFirstRunWord && word < kLastRunWord) {
      while (end <= kLastRunWord && marks[end] == kStored && (std::uint64_t{device} + 4 * end) % kPageSize != 0) {
        ++end;
      }
    }
    const std::uint64_t length = 4 * std::uint64_t{end - word};
    if (address + length > kAddressEnd) Overflow();
    std::uint8_t* host = ResolveGuestWriteBytes(reader, static_cast<std::uint32_t>(address), length, 4);
    if (end - word == 1) {
      ExchangeGuestU32(host, kuv::LoadBE32(words.data() + 4 * word));
    } else {
      std::memcpy(host, words.data() + 4 * word, length);
    }
    ++guest_writes;
    word = end;
  }
  // Forgets loaded words as well as stored ones, so the next read fetches what the guest holds by
  // then. A throw above skips this and leaves the marks as they were.
  marks.fill(kNotLoaded);
  loaded = false;
  stored = false;
}

std::array<std::uint32_t, 4> ReadOverlayPixelSamplerSlot(NativeDeviceBlockOverlay& overlay, std::uint32_t device,
                                                         std::uint32_t slot) {
  if (slot > 15) throw std::runtime_error("invalid guest pixel sampler slot");
  // Slots are 24 bytes apart from offset 1024, so slot 2 starts at 1072. The result holds words 0,
  // 3, 4 and 5 of the slot; words 1 and 2 are left out.
  const std::uint64_t entry = std::uint64_t{device} + 1024 + 24 * slot;
  if (entry + 24 > kAddressEnd) Overflow();
  const std::uint8_t* bytes = overlay.Read(static_cast<std::uint32_t>(entry), 24);
  return {kuv::LoadBE32(bytes), kuv::LoadBE32(bytes + 12), kuv::LoadBE32(bytes + 16), kuv::LoadBE32(bytes + 20)};
}

}  // namespace qel::native
