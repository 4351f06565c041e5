#pragma once

// Validates whole 4 KiB guest pages once and serves reads and 32-bit writes
// inside them until the owner's epoch counter changes (the owner bumps it
// where the guest may have changed its memory, e.g. before calling a guest
// function). 64 direct-mapped slots, no allocation.

#include <array>
#include <cstdint>

namespace qel::native {

class GuestReader;

class GuestPageCache final {
 public:
  static constexpr std::size_t kSlotCount = 64;
  static constexpr std::uint32_t kPageSize = 4096;

  // No page address is odd, so an empty slot never matches.
  static constexpr std::uint32_t kEmptyPage = 1;

  // 16 bytes, so that a slot index is a shift.
  struct Slot {
    std::uint8_t* host = nullptr;  // null: empty
    std::uint32_t page = kEmptyPage;
    bool writable = false;
  };

  // `epoch` may be null: the slots then never expire.
  GuestPageCache(const GuestReader& guest_reader, const std::uint64_t* epoch)
      : reader(&guest_reader), epoch_source(epoch ? epoch : &kNeverChanges), epoch(epoch ? *epoch : 0) {}

  std::uint8_t* Resolve(std::uint32_t address, std::uint64_t length, bool for_write) {
    SyncEpoch();
    const std::uint32_t page = address & ~(kPageSize - 1);
    const std::uint32_t offset = address & (kPageSize - 1);
    // Page 0 is never cached, so a match always has its host. `length - 1`
    // wraps for 0, so one comparison keeps empty reads and reads past the
    // page end out.
    const Slot& slot = slots[SlotIndex(address)];
    if (slot.page == page && length - 1 < kPageSize - offset && (slot.writable || !for_write)) [[likely]] {
      return slot.host + offset;
    }
    return ResolveSlow(address, length, for_write);
  }

  void WriteU32(std::uint32_t address, std::uint32_t value);

  static std::size_t SlotIndex(std::uint32_t address) { return (address >> 12) & (kSlotCount - 1); }

  const GuestReader* reader = nullptr;
  const std::uint64_t* epoch_source = nullptr;
  std::uint64_t epoch = 0;
  std::array<Slot, kSlotCount> slots{};

 private:
  static constexpr std::uint64_t kNeverChanges = 0;

  void SyncEpoch() {
    if (*epoch_source != epoch) [[unlikely]] Clear();
  }
  void Clear();
  std::uint8_t* ResolveSlow(std::uint32_t address, std::uint64_t length, bool for_write);
  Slot& ValidateSlotForWrite(std::uint32_t page);
};

}  // namespace qel::native
