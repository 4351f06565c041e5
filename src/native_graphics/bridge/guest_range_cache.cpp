#include "native_graphics/bridge/guest_range_cache.h"

#include "kuv/cvar_define.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"

KUV_DECLARE_bool(qel_native_guest_heap_reads);

namespace qel::native {
namespace {

constexpr std::uint64_t kGuestSpaceEnd = std::uint64_t{1} << 32;

}  // namespace

GuestRangeCache::GuestRangeCache() : heap_reads_(&FLAGS_qel_native_guest_heap_reads_storage_()) {}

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
  if (heap == nullptr || !*heap_reads_ || address == 0 || length > kGuestSpaceEnd - address ||
      (element_size != 0 && heap->kind() != kuv::memory::HeapKind::kVirtual) ||
      PageTableRangeHeap(memory, address, length, mask) != heap || heap->mapping_epoch() != epoch) {
    return host;
  }
  // The range's own slot when it has one (gone stale), else the oldest.
  Slot* slot = &slots_[next_];
  for (Slot& each : slots_) {
    if (each.address == address && each.length == length && each.element_size == element_size) slot = &each;
  }
  if (slot == &slots_[next_]) next_ = (next_ + 1) % kSlots;
  *slot = Slot{heap, epoch, address, length, element_size, host};
  return host;
}

}  // namespace qel::native
