/*
 * Backs the inline lookup of the page cache when it misses, and performs its 32-bit writes. A miss
 * validates the whole page and fills the slot, so later accesses to that page skip validation
 * until the epoch changes. Reads and writes validate separately.
 */
#include "native_graphics/bridge/guest_page_cache.h"

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"

namespace qel::native {

void GuestPageCache::Clear() {
  slots.fill(Slot{});
  epoch = *epoch_source;
}

// Overwrites whatever the slot held: pages 0x1000 and 0x41000 both map to slot 1.
GuestPageCache::Slot& GuestPageCache::ValidateSlotForWrite(std::uint32_t page) {
  std::uint8_t* host = ResolveGuestWriteBytes(*reader, page, kPageSize, 4);
  Slot& slot = slots[SlotIndex(page)];
  slot = Slot{host, page, true};
  return slot;
}

std::uint8_t* GuestPageCache::ResolveSlow(std::uint32_t address, std::uint64_t length, bool for_write) {
  const std::uint32_t page = address & ~(kPageSize - 1);
  const std::uint32_t offset = address & (kPageSize - 1);
  // These requests bypass the slots. Address 0x1FFE with length 4 reaches into the next page.
  if (length == 0 || page == 0 || offset + length > kPageSize) {
    if (for_write) return ResolveGuestWriteBytes(*reader, address, length, 4);
    return const_cast<std::uint8_t*>(reader->Bytes(address, length));
  }
  Slot& slot = slots[SlotIndex(address)];
  if (for_write) {
    if (slot.host != nullptr && slot.page == page && slot.writable) return slot.host + offset;
    return ValidateSlotForWrite(page).host + offset;
  }
  if (slot.host != nullptr && slot.page == page) return slot.host + offset;
  std::uint8_t* host = const_cast<std::uint8_t*>(reader->Bytes(page, kPageSize));
  // Not writable, so a later write to this page validates it again.
  slot = Slot{host, page, false};
  return host + offset;
}

void GuestPageCache::WriteU32(std::uint32_t address, std::uint32_t value) {
  if (address % 4 != 0) {
    WriteGuestU32(*reader, address, value);
    return;
  }
  SyncEpoch();
  if (address < kPageSize) {
    WriteGuestU32(*reader, address, value);
    return;
  }
  const std::uint32_t page = address & ~(kPageSize - 1);
  Slot& slot = slots[SlotIndex(address)];
  std::uint8_t* host =
      slot.host != nullptr && slot.page == page && slot.writable ? slot.host : ValidateSlotForWrite(page).host;
  // An aligned word starts at 0xFFC at the latest, so it cannot cross the page end.
  ExchangeGuestU32(host + (address & 0xFFC), value);
}

}  // namespace qel::native
