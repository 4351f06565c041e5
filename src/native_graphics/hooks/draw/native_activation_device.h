#pragma once

// The guest device block as a material activation reads and writes it: one
// validated writable window over its 13,520 bytes when the range allows
// one, otherwise every access validated on its own.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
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

// Copies `length` bytes (a multiple of 4) in 16-byte steps: the ranges
// here are a few constant registers, shorter than a library call is worth.
inline void CopyWords(std::uint8_t* to, const std::uint8_t* from, std::uint64_t length) {
  std::uint64_t i = 0;
  for (; i + 16 <= length; i += 16) __builtin_memcpy(to + i, from + i, 16);
  for (; i < length; i += 4) __builtin_memcpy(to + i, from + i, 4);
}

// The bytes a native activation overwrote, so that a failed activation
// can put them back before the translated activation runs. Guest routines
// the activation calls are not logged: the translated activation repeats
// them. Saves go to fixed arrays (no allocation on the hot path); what
// does not fit goes to buffers that keep their capacity from one
// activation to the next.
class NativeGuestUndoLog final {
 public:
  void Clear() {
    count_ = 0;
    arena_used_ = 0;
    more_.clear();
    bytes_.clear();
  }
  // `length` is a multiple of 4 (every activation store is whole words).
  void Save(const std::uint8_t* host, std::uint64_t length) {
    if (length == 4 && count_ < fixed_.size()) [[likely]] return SaveWord(host);
    if (length == 8 && count_ + 1 < fixed_.size()) [[likely]] {
      SaveWord(host);
      return SaveWord(host + 4);
    }
    if (length > 8 && length <= kArenaSize - arena_used_ && count_ < fixed_.size()) [[likely]] {
      Entry& entry = fixed_[count_++];
      entry.host = const_cast<std::uint8_t*>(host);
      entry.old = static_cast<std::uint32_t>(arena_used_);
      entry.length = static_cast<std::uint32_t>(length);
      CopyWords(arena_.data() + arena_used_, host, length);
      arena_used_ += length;
      return;
    }
    SaveLong(host, length);
  }
  bool empty() const { return count_ == 0; }
  // Newest first, so a word written twice ends with its first old value.
  void Rollback() {
    for (auto entry = more_.rbegin(); entry != more_.rend(); ++entry) Restore(*entry);
    for (std::size_t i = count_; i-- > 0;) Restore(fixed_[i]);
    Clear();
  }

 private:
  static constexpr std::size_t kArenaSize = 2048;
  // 16 bytes: the log is written on every store of an activation.
  struct Entry {
    std::uint8_t* host;
    // The old word of a 4-byte save; else the old bytes' offset in arena_,
    // or kArenaSize + their offset in bytes_.
    std::uint32_t old;
    std::uint32_t length;
  };
  void SaveWord(const std::uint8_t* host) {
    std::uint32_t word;
    std::memcpy(&word, host, 4);
    // Field by field: a whole entry built first and copied stalls on
    // store forwarding.
    Entry& entry = fixed_[count_++];
    entry.host = const_cast<std::uint8_t*>(host);
    entry.old = word;
    entry.length = 4;
  }
  [[gnu::noinline]] void SaveLong(const std::uint8_t* host, std::uint64_t length) {
    for (std::uint64_t i = 0; length <= 8 && i < length; i += 4) {
      std::uint32_t word;
      std::memcpy(&word, host + i, 4);
      Add(host + i, word, 4);
    }
    if (length <= 8) return;
    if (length <= kArenaSize - arena_used_) {
      Add(host, static_cast<std::uint32_t>(arena_used_), static_cast<std::uint32_t>(length));
      CopyWords(arena_.data() + arena_used_, host, length);
      arena_used_ += length;
      return;
    }
    Add(host, static_cast<std::uint32_t>(kArenaSize + bytes_.size()), static_cast<std::uint32_t>(length));
    bytes_.insert(bytes_.end(), host, host + length);
  }
  void Add(const std::uint8_t* host, std::uint32_t old, std::uint32_t length) {
    Entry& entry = count_ < fixed_.size() ? fixed_[count_++] : more_.emplace_back();
    entry.host = const_cast<std::uint8_t*>(host);
    entry.old = old;
    entry.length = length;
  }
  void Restore(const Entry& entry) const {
    const std::uint8_t* old = entry.length == 4           ? reinterpret_cast<const std::uint8_t*>(&entry.old)
                              : entry.old < kArenaSize ? arena_.data() + entry.old
                                                       : bytes_.data() + (entry.old - kArenaSize);
    for (std::uint32_t i = 0; i < entry.length; i += 4) {
      std::uint32_t word;
      std::memcpy(&word, old + i, 4);
      std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(entry.host + i))
          .store(word, std::memory_order_release);
    }
  }
  // Left uninitialised: only what was saved is read, and a log on the stack
  // then costs nothing to make.
  std::array<Entry, 128> fixed_;
  std::size_t count_ = 0;
  std::array<std::uint8_t, kArenaSize> arena_;
  std::size_t arena_used_ = 0;
  std::vector<Entry> more_;
  std::vector<std::uint8_t> bytes_;
};

inline void StoreGuestU32Release(std::uint8_t* host, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(host))
      .store(kuv::ByteSwap(value), std::memory_order_release);
}

class GuestRangeCache;
class NativeActivationInputs;

// The 4 KiB pages one thread's activations touch outside the device block,
// each validated whole on first use. A page the page table alone decides
// stays valid while its heap's mapping epoch is unchanged; any other page
// only until the activation ends or a guest routine runs.
struct NativeActivationPage {
  std::uint32_t page = 1;  // no page address is odd
  bool writable = false;
  std::uint8_t* host = nullptr;
  const kuv::memory::BaseHeap* heap = nullptr;
  std::uint64_t epoch = 0;
  // A heap of another memory never matches: no epoch value repeats.
  bool Current(const kuv::memory::Memory& memory) const {
    return heap == nullptr || (memory.LookupHeap(page) == heap && heap->mapping_epoch() == epoch);
  }
};
struct NativeActivationPages {
  std::array<NativeActivationPage, 8> slots{};
  std::uint32_t next = 0;
  // At the start of an activation and after a guest routine: forgets the
  // pages that hold only for one activation and those whose heap mapping
  // changed, so that a hit within the activation needs no check.
  void Refresh(const kuv::memory::Memory& memory) {
    for (NativeActivationPage& slot : slots) {
      if (slot.page != 1 && (slot.heap == nullptr || !slot.Current(memory))) slot = {};
    }
  }
};

class NativeActivationDevice final {
 public:
  // Opens the window when `device` is non-zero and the block does not wrap;
  // the block must then be 4-aligned, in one heap, committed and writable
  // (the guest writer's messages).
  // With `ranges`, the window's check is remembered with the page table's
  // mapping epoch of its heap (the thread's activations reuse it).
  NativeActivationDevice(const GuestReader& reader, std::uint32_t device, NativeGuestUndoLog* undo = nullptr,
                         GuestRangeCache* ranges = nullptr, NativeActivationPages* pages = nullptr);

  const GuestReader& reader() const { return *reader_; }
  std::uint32_t device() const { return device_; }
  bool windowed() const { return host_ != nullptr; }
  // The whole block's host bytes when windowed, else null.
  const std::uint8_t* block() const { return host_; }

  // Device words at an offset the caller keeps inside the block: straight
  // through the window when there is one.
  std::uint32_t Word(std::uint32_t offset) const {
    return host_ != nullptr ? kuv::LoadBE32(host_ + offset) : U32(At(offset));
  }
  std::uint8_t Byte(std::uint32_t offset) const { return host_ != nullptr ? host_[offset] : U8(At(offset)); }
  std::uint64_t Word64(std::uint32_t offset) const {
    return host_ != nullptr ? kuv::LoadBE64(host_ + offset) : U64(At(offset));
  }
  // `offset` is a multiple of 4.
  void SetWord(std::uint32_t offset, std::uint32_t value) const {
    if (host_ == nullptr) [[unlikely]] return SetWordChecked(offset, value);
    std::uint8_t* host = host_ + offset;
    if (undo_ != nullptr) undo_->Save(host, 4);
    StoreGuestU32Release(host, value);
  }
  void SetWord64Halves(std::uint32_t offset, std::uint64_t value) const {
    if (host_ == nullptr) [[unlikely]] return SetU64Halves(At(offset), value);
    std::uint8_t* host = host_ + offset;
    if (undo_ != nullptr) undo_->Save(host, 8);
    StoreGuestU32Release(host, static_cast<std::uint32_t>(value >> 32));
    StoreGuestU32Release(host + 4, static_cast<std::uint32_t>(value));
  }

  // Guest address of device + offset, overflow-checked.
  std::uint32_t At(std::uint64_t offset) const { return NativeGuestOffset(device_, offset); }

  std::uint32_t U32(std::uint32_t address) const { return kuv::LoadBE32(ReadBytes(address, 4)); }
  std::uint8_t U8(std::uint32_t address) const { return *ReadBytes(address, 1); }
  std::uint64_t U64(std::uint32_t address) const { return kuv::LoadBE64(ReadBytes(address, 8)); }
  // Single-copy atomic big-endian stores (release order).
  void SetU32(std::uint32_t address, std::uint32_t value) const { StoreGuestU32Release(WriteBytes(address, 4), value); }
  // One 64-bit store where aligned, else the high word and then the low.
  void SetU64(std::uint32_t address, std::uint64_t value) const;
  // The high word at `address`, then the low word 4 above.
  void SetU64Halves(std::uint32_t address, std::uint64_t value) const;

  // Reads outside the device window validate each 4 KiB page once per
  // activation (until Invalidate), or once while its heap's mapping lasts.
  const std::uint8_t* ReadBytes(std::uint32_t address, std::uint64_t length) const {
    if (host_ != nullptr && address >= device_ && length <= kNativeDeviceBlockSize &&
        address - device_ <= kNativeDeviceBlockSize - length) {
      return host_ + (address - device_);
    }
    return Pages(address, length, false);
  }
  std::uint32_t GuestU32(std::uint32_t address) const { return kuv::LoadBE32(ReadBytes(address, 4)); }
  // After a guest routine ran: it may have changed what the pages allow.
  void Invalidate() const {
    pages_->Refresh(reader_->memory());
    stack_host_ = nullptr;
    guest_ran_ = true;
  }
  // Whether a guest routine ran since the device was opened (host bytes
  // found before it may no longer be what the guest allows).
  bool guest_ran() const { return guest_ran_; }

  // The activation's frame words from stack - 80 to stack + 56, checked
  // once when they lie in one page (the page is checked whole either way).
  // Throws as the store of the back chain at `stack` would.
  void OpenStack(std::uint32_t stack) const;
  // A logged store at stack + delta; `stack` + delta must not wrap (the
  // caller checks).
  void SetStackU32(std::uint32_t stack, std::int32_t delta, std::uint32_t value) const {
    if (stack_host_ != nullptr && stack == stack_) [[likely]] {
      std::uint8_t* host = stack_host_ + (kStackBelow + delta);
      // Each frame word once: the first save holds its old value.
      const std::uint64_t bit = std::uint64_t{1} << ((kStackBelow + delta) / 4);
      if (undo_ != nullptr && (stack_saved_ & bit) == 0) {
        stack_saved_ |= bit;
        undo_->Save(host, 4);
      }
      StoreGuestU32Release(host, value);
      return;
    }
    SetStackU32Checked(stack, delta, value);
  }
  std::uint8_t StackU8(std::uint32_t stack, std::int32_t delta) const {
    if (stack_host_ != nullptr && stack == stack_) return stack_host_[kStackBelow + delta];
    return *ReadBytes(delta < 0 ? stack - static_cast<std::uint32_t>(-delta) : NativeGuestOffset(stack, delta), 1);
  }

  // While `inputs` is set, ReadNoted tells it what each read relied on.
  void NoteReads(NativeActivationInputs* inputs) const { notes_ = inputs; }
  // ReadBytes for a decode: `words` says the bytes themselves were used
  // (else only that the range can be read).
  const std::uint8_t* ReadNoted(std::uint32_t address, std::uint64_t length, bool words) const {
    const std::uint8_t* host = ReadBytes(address, length);
    if (notes_ != nullptr) Note(address, length, host, words);
    return host;
  }
  // Writable host bytes of a 4-aligned range, its old bytes logged.
  std::uint8_t* WriteBytes(std::uint32_t address, std::uint64_t length) const {
    std::uint8_t* host = WriteTarget(address, length);
    if (undo_ != nullptr) undo_->Save(host, length);
    return host;
  }
  // A logged store anywhere in guest memory (stack, textures, queue).
  void SetGuestU32(std::uint32_t address, std::uint32_t value) const {
    StoreGuestU32Release(WriteBytes(address, 4), value);
  }

 private:
  const GuestReader* reader_;
  std::uint32_t device_;
  std::uint8_t* host_ = nullptr;
  NativeGuestUndoLog* undo_ = nullptr;
  std::uint8_t* Pages(std::uint32_t address, std::uint64_t length, bool for_write) const {
    const std::uint32_t page = address & ~0xFFFu;
    if (length - 1 < 0x1000u - (address & 0xFFFu)) {
      for (const NativeActivationPage& slot : pages_->slots) {
        if (slot.page == page && (slot.writable || !for_write)) {
          return slot.host + (address & 0xFFFu);
        }
      }
    }
    return PagesSlow(address, length, for_write);
  }
  std::uint8_t* PagesSlow(std::uint32_t address, std::uint64_t length, bool for_write) const;
  // The checks of WriteBytes, nothing logged.
  std::uint8_t* WriteTarget(std::uint32_t address, std::uint64_t length) const {
    if (host_ != nullptr && address >= device_ && address % 4 == 0 && length <= kNativeDeviceBlockSize &&
        address - device_ <= kNativeDeviceBlockSize - length) {
      return host_ + (address - device_);
    }
    return WriteBytesOutside(address, length);
  }
  std::uint8_t* WriteBytesOutside(std::uint32_t address, std::uint64_t length) const;
  void Note(std::uint32_t address, std::uint64_t length, const std::uint8_t* host, bool words) const;
  [[gnu::noinline]] void SetWordChecked(std::uint32_t offset, std::uint32_t value) const;
  [[gnu::noinline]] void SetStackU32Checked(std::uint32_t stack, std::int32_t delta, std::uint32_t value) const;

  static constexpr std::int32_t kStackBelow = 80;
  static constexpr std::int32_t kStackAbove = 56;
  static_assert((kStackBelow + kStackAbove) / 4 <= 64);
  mutable std::uint32_t stack_ = 0;
  mutable std::uint8_t* stack_host_ = nullptr;
  // Frame words saved in the undo log, by (delta + kStackBelow) / 4.
  mutable std::uint64_t stack_saved_ = 0;
  mutable bool guest_ran_ = false;
  mutable NativeActivationInputs* notes_ = nullptr;

  // Only for a device opened without the thread's pages (zeroing the
  // slots costs every activation otherwise).
  mutable std::unique_ptr<NativeActivationPages> own_pages_;
  NativeActivationPages* pages_ = nullptr;
};

}  // namespace qel::native
