#pragma once

// A few checked guest ranges remembered with the mapping epoch of the heap
// that holds them: a hook that touches the same fields on every call checks
// the page table once, and again only after a page of that heap changed its
// mapping. Ranges the page table alone cannot decide are checked in full on
// every call. Not locked: its owner serialises the calls.

#include <array>
#include <cstdint>

#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {

class GuestRangeCache final {
 public:
  GuestRangeCache();

  // As GuestReader::Bytes.
  const std::uint8_t* Read(const GuestReader& reader, std::uint32_t address, std::uint64_t length) {
    if (const std::uint8_t* host = Find(reader, address, length, 0)) return host;
    return Check(reader, address, length, 0);
  }
  // As ResolveGuestWriteBytes.
  std::uint8_t* Write(const GuestReader& reader, std::uint32_t address, std::uint64_t length,
                      std::uint64_t element_size) {
    if (std::uint8_t* host = Find(reader, address, length, element_size)) return host;
    return Check(reader, address, length, element_size);
  }

 private:
  static constexpr std::size_t kSlots = 4;

  struct Slot {
    const kuv::memory::BaseHeap* heap = nullptr;
    std::uint64_t epoch = 0;
    std::uint32_t address = 0;
    std::uint64_t length = 0;
    // 0 for a read, else the write's element size.
    std::uint64_t element_size = 0;
    std::uint8_t* host = nullptr;
  };

  std::uint8_t* Find(const GuestReader& reader, std::uint32_t address, std::uint64_t length,
                     std::uint64_t element_size) const {
    if (!*heap_reads_) return nullptr;
    for (const Slot& slot : slots_) {
      if (slot.address == address && slot.length == length && slot.element_size == element_size &&
          slot.host != nullptr) {
        return Current(reader, slot) ? slot.host : nullptr;
      }
    }
    return nullptr;
  }
  // The slot's heap is this reader's memory's, at the same epoch. A slot
  // of another memory never matches: no epoch value repeats across heaps.
  static bool Current(const GuestReader& reader, const Slot& slot) {
    const kuv::memory::BaseHeap* heap = reader.memory().LookupHeap(slot.address);
    return heap == slot.heap && heap->mapping_epoch() == slot.epoch;
  }
  std::uint8_t* Check(const GuestReader& reader, std::uint32_t address, std::uint64_t length,
                      std::uint64_t element_size);

  // The option qel_native_guest_heap_reads: without it nothing is remembered.
  const bool* heap_reads_;
  std::array<Slot, kSlots> slots_{};
  std::size_t next_ = 0;
};

}  // namespace qel::native
