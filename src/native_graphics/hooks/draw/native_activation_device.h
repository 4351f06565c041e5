#pragma once

// The guest device block as a material activation reads and writes it: one
// validated writable window over its 13,520 bytes when the range allows
// one, otherwise every access validated on its own.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {

inline constexpr std::uint32_t kNativeDeviceBlockSize = 13520;

// Throws "guest shader reference overflow" when base + offset passes 2^32.
std::uint32_t NativeGuestOffset(std::uint32_t base, std::uint64_t offset);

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
    entries_.push_back({const_cast<std::uint8_t*>(host), static_cast<std::uint32_t>(length),
                        static_cast<std::uint32_t>(bytes_.size())});
    bytes_.insert(bytes_.end(), host, host + length);
  }
  // Newest first, so a word written twice ends with its first old value.
  void Rollback() {
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
      for (std::uint32_t i = 0; i < entry->length; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes_.data() + entry->offset + i, 4);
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
    return pages_.Resolve(address, length, false);
  }
  std::uint32_t GuestU32(std::uint32_t address) const { return kuv::LoadBE32(ReadBytes(address, 4)); }
  // After a guest routine ran: it may have changed what the pages allow.
  void Invalidate() const { ++epoch_; }
  // Writable host bytes of a 4-aligned range, its old bytes logged.
  std::uint8_t* WriteBytes(std::uint32_t address, std::uint64_t length) const;
  // A logged store anywhere in guest memory (stack, textures, queue).
  void SetGuestU32(std::uint32_t address, std::uint32_t value) const;

 private:
  const GuestReader* reader_;
  std::uint32_t device_;
  std::uint8_t* host_ = nullptr;
  NativeGuestUndoLog* undo_ = nullptr;
  mutable std::uint64_t epoch_ = 0;
  mutable GuestPageCache pages_;
};

inline void StoreGuestU32Release(std::uint8_t* host, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(host))
      .store(kuv::ByteSwap(value), std::memory_order_release);
}

}  // namespace qel::native
