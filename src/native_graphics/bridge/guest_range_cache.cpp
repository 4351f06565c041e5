#include "native_graphics/bridge/guest_range_cache.h"

#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kGuestSpaceEnd = std::uint64_t{1} << 32;

}  // namespace

std::uint8_t* GuestRangeCache::Find(const GuestReader& reader, std::uint32_t address, std::uint64_t length,
                                    std::uint64_t element_size) const {
  if (!GuestHeapReadsEnabled()) return nullptr;
  for (const Slot& slot : slots_) {
    if (slot.host == nullptr || slot.address != address || slot.length != length ||
        slot.element_size != element_size) {
      continue;
    }
    // The heap of this reader's memory, so that a slot of another memory
    // never matches: no epoch value repeats across heaps.
    const kuv::memory::BaseHeap* heap = reader.memory().LookupHeap(address);
    if (heap == slot.heap && heap->mapping_epoch() == slot.epoch) return slot.host;
  }
  return nullptr;
}

std::uint8_t* GuestRangeCache::Check(const GuestReader& reader, std::uint32_t address, std::uint64_t length,
                                     std::uint64_t element_size) {
  const kuv::memory::Memory& memory = reader.memory();
  const kuv::memory::BaseHeap* heap = memory.LookupHeap(address);
  // Read before the check: a change in between leaves an older epoch, which
  // the next use refuses.
  const std::uint64_t epoch = heap != nullptr ? heap->mapping_epoch() : 0;
  std::uint8_t* host = element_size == 0 ? const_cast<std::uint8_t*>(reader.Bytes(address, length))
                                         : ResolveGuestWriteBytes(reader, address, length, element_size);
  // Remembered only where the page table alone decides, as it does for
  // these calls when it holds the whole range.
  const std::uint64_t mask = element_size == 0 ? kPageEntryReadableMask : kPageEntryWritableMask;
  if (heap == nullptr || !GuestHeapReadsEnabled() || address == 0 || length > kGuestSpaceEnd - address ||
      (element_size != 0 && heap->kind() != kuv::memory::HeapKind::kVirtual) ||
      PageTableRangeHeap(memory, address, length, mask) != heap || heap->mapping_epoch() != epoch) {
    return host;
  }
  slots_[next_] = Slot{heap, epoch, address, length, element_size, host};
  next_ = (next_ + 1) % kSlots;
  return host;
}

const std::uint8_t* GuestRangeCache::Read(const GuestReader& reader, std::uint32_t address, std::uint64_t length) {
  if (const std::uint8_t* host = Find(reader, address, length, 0)) return host;
  return Check(reader, address, length, 0);
}

std::uint8_t* GuestRangeCache::Write(const GuestReader& reader, std::uint32_t address, std::uint64_t length,
                                     std::uint64_t element_size) {
  if (std::uint8_t* host = Find(reader, address, length, element_size)) return host;
  return Check(reader, address, length, element_size);
}

}  // namespace qel::native
