#pragma once

// Guest pages the page table found readable (or writable), remembered with
// the mapping epoch of their heap: a hook family that reads and writes the
// same records on every call checks each 4 KiB page once, and again only
// after any page of that heap changed its mapping. Answers are those of
// GuestReader::Bytes and ResolveGuestWriteBytes; whatever the page table
// alone cannot decide is checked in full every time. Not locked: one per
// thread (or per owner that serialises its calls).

#include <array>
#include <cstdint>

#include "kuv/memory/memory.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {

class GuestPageEpochCache final {
 public:
  static constexpr std::uint32_t kPageSize = 4096;
  static constexpr std::size_t kSlotCount = 64;

  GuestPageEpochCache();

  // As GuestReader::Bytes.
  const std::uint8_t* Read(const GuestReader& reader, std::uint32_t address, std::uint64_t length) {
    if (std::uint8_t* host = Hit(reader.memory(), address, length, false)) return host;
    return Check(reader, address, length, 0);
  }
  // As ResolveGuestWriteBytes.
  std::uint8_t* Write(const GuestReader& reader, std::uint32_t address, std::uint64_t length,
                      std::uint64_t element_size) {
    if ((element_size == 4 || element_size == 8) && (address & (element_size - 1)) == 0) {
      if (std::uint8_t* host = Hit(reader.memory(), address, length, true)) return host;
    }
    return Check(reader, address, length, element_size);
  }

 private:
  // No page address is odd, so an empty slot never matches.
  static constexpr std::uint32_t kEmptyPage = 1;

  struct Slot {
    const kuv::memory::BaseHeap* heap = nullptr;
    // The memory the heap belongs to: while it is the reader's, the heap
    // lives (a memory's heaps stay until it goes).
    std::uint64_t memory = 0;
    std::uint64_t epoch = 0;
    std::uint8_t* host = nullptr;
    std::uint32_t page = kEmptyPage;
    bool writable = false;
  };

  std::uint8_t* Hit(const kuv::memory::Memory& memory, std::uint32_t address, std::uint64_t length,
                    bool for_write) const {
    const std::uint32_t offset = address & (kPageSize - 1);
    const Slot& slot = slots_[(address / kPageSize) % kSlotCount];
    // `length - 1` wraps for 0, so one comparison keeps empty ranges and
    // ranges past the page's end out.
    if (slot.page != address - offset || length - 1 >= kPageSize - offset || (for_write && !slot.writable) ||
        !*heap_reads_) {
      return nullptr;
    }
    // The memory first: a slot's heap may belong to a memory that is gone.
    if (slot.memory != memory.instance() || slot.heap->mapping_epoch() != slot.epoch) return nullptr;
    return slot.host + offset;
  }
  std::uint8_t* Check(const GuestReader& reader, std::uint32_t address, std::uint64_t length,
                      std::uint64_t element_size);

  // The option qel_native_guest_heap_reads: without it nothing is served.
  const bool* heap_reads_;
  std::array<Slot, kSlotCount> slots_{};
};

// The calling thread's cache, shared by the hooks that touch the same guest
// records on every call (the fence and submission hooks).
inline kuv::thread::ThreadSlot<GuestPageEpochCache> g_thread_guest_pages;
inline GuestPageEpochCache& ThisThreadGuestPages() { return g_thread_guest_pages.Get(); }

}  // namespace qel::native
