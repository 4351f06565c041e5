#pragma once

// The guest device block as a material activation reads and writes it: one
// validated writable window over its 13,520 bytes when the range allows
// one, otherwise every access validated on its own.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {

inline constexpr std::uint32_t kNativeDeviceBlockSize = 13520;

[[noreturn]] void ThrowNativeGuestOffsetOverflow();

// Throws "guest shader reference overflow" when base + offset passes 2^32.
inline std::uint32_t NativeGuestOffset(std::uint32_t base, std::uint64_t offset) {
  const std::uint64_t address = std::uint64_t{base} + offset;
  if (offset > 0xFFFFFFFFull || address > 0xFFFFFFFFull) [[unlikely]] ThrowNativeGuestOffsetOverflow();
  return static_cast<std::uint32_t>(address);
}

// The bytes a native activation overwrote, so that a failed activation
// can put them back before the translated activation runs. Guest routines
// the activation calls are not logged: the translated activation repeats
// them.
class NativeGuestUndoLog final {
 public:
  void Clear() {
    entries_.clear();
    bytes_.clear();
  }
  void Save(const std::uint8_t* host, std::uint64_t length) {
    Entry entry{const_cast<std::uint8_t*>(host), static_cast<std::uint32_t>(length), 0, 0};
    if (length <= 8) {
      std::memcpy(&entry.small, host, length);
    } else {
      entry.offset = static_cast<std::uint32_t>(bytes_.size());
      bytes_.resize(bytes_.size() + length);
      std::memcpy(bytes_.data() + entry.offset, host, length);
    }
    entries_.push_back(entry);
  }
  // Newest first, so a word written twice ends with its first old value.
  void Rollback() {
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
      const std::uint8_t* old =
          entry->length <= 8 ? reinterpret_cast<const std::uint8_t*>(&entry->small) : bytes_.data() + entry->offset;
      for (std::uint32_t i = 0; i < entry->length; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, old + i, 4);
        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(entry->host + i))
            .store(word, std::memory_order_release);
      }
    }
    Clear();
  }
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::uint8_t* host;
    std::uint32_t length;
    std::uint32_t offset;
    std::uint64_t small;
  };
  std::vector<Entry> entries_;
  std::vector<std::uint8_t> bytes_;
};

class NativeActivationDevice final {
 public:
  // Opens the window when `device` is non-zero and the block does not wrap;
  // the block must then be 4-aligned, in one heap, committed and writable
  // (the guest writer's messages).
  NativeActivationDevice(const GuestReader& reader, std::uint32_t device, NativeGuestUndoLog* undo = nullptr);

  const GuestReader& reader() const { return *reader_; }
  std::uint32_t device() const { return device_; }
  bool windowed() const { return host_ != nullptr; }
  // The whole block's host bytes when windowed, else null.
  const std::uint8_t* block() const { return host_; }

  // Guest address of device + offset, overflow-checked.
  std::uint32_t At(std::uint64_t offset) const { return NativeGuestOffset(device_, offset); }

  std::uint32_t U32(std::uint32_t address) const { return kuv::LoadBE32(ReadBytes(address, 4)); }
  std::uint8_t U8(std::uint32_t address) const { return *ReadBytes(address, 1); }
  std::uint64_t U64(std::uint32_t address) const { return kuv::LoadBE64(ReadBytes(address, 8)); }
  // Single-copy atomic big-endian stores (release order).
  void SetU32(std::uint32_t address, std::uint32_t value) const;
  // One 64-bit store where aligned, else the high word and then the low.
  void SetU64(std::uint32_t address, std::uint64_t value) const;
  // The high word at `address`, then the low word 4 above.
  void SetU64Halves(std::uint32_t address, std::uint64_t value) const;

  // Reads outside the device window validate each 4 KiB page once per
  // activation (until Invalidate).
  const std::uint8_t* ReadBytes(std::uint32_t address, std::uint64_t length) const {
    if (host_ != nullptr && address >= device_ && length <= kNativeDeviceBlockSize &&
        address - device_ <= kNativeDeviceBlockSize - length) {
      return host_ + (address - device_);
    }
    return Pages(address, length, false);
  }
  std::uint32_t GuestU32(std::uint32_t address) const { return kuv::LoadBE32(ReadBytes(address, 4)); }
  // After a guest routine ran: it may have changed what the pages allow.
  void Invalidate() const { pages_ = {}; }
  // Writable host bytes of a 4-aligned range, its old bytes logged.
  std::uint8_t* WriteBytes(std::uint32_t address, std::uint64_t length) const;
  // A logged store anywhere in guest memory (stack, textures, queue).
  void SetGuestU32(std::uint32_t address, std::uint32_t value) const;

 private:
  const GuestReader* reader_;
  std::uint32_t device_;
  std::uint8_t* host_ = nullptr;
  NativeGuestUndoLog* undo_ = nullptr;
  // The few pages one activation touches outside the block, validated
  // whole (4 KiB) on first use.
  struct Page {
    std::uint32_t page = 1;  // no page address is odd
    bool writable = false;
    std::uint8_t* host = nullptr;
  };
  std::uint8_t* Pages(std::uint32_t address, std::uint64_t length, bool for_write) const {
    const std::uint32_t page = address & ~0xFFFu;
    if (length - 1 < 0x1000u - (address & 0xFFFu)) {
      for (const Page& slot : pages_) {
        if (slot.page == page && (slot.writable || !for_write)) return slot.host + (address & 0xFFFu);
      }
    }
    return PagesSlow(address, length, for_write);
  }
  std::uint8_t* PagesSlow(std::uint32_t address, std::uint64_t length, bool for_write) const;

  mutable std::array<Page, 6> pages_{};
  mutable std::uint32_t next_page_ = 0;
};

inline void StoreGuestU32Release(std::uint8_t* host, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(host))
      .store(kuv::ByteSwap(value), std::memory_order_release);
}

}  // namespace qel::native
