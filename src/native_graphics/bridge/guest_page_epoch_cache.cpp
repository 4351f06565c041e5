#include "native_graphics/bridge/guest_page_epoch_cache.h"

#include "kuv/cvar_define.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"

KUV_DECLARE_bool(qel_native_guest_heap_reads);

namespace qel::native {

GuestPageEpochCache::GuestPageEpochCache() : heap_reads_(&FLAGS_qel_native_guest_heap_reads_storage_()) {}

std::uint8_t* GuestPageEpochCache::Check(const GuestReader& reader, std::uint32_t address, std::uint64_t length,
                                         std::uint64_t element_size) {
  const kuv::memory::Memory& memory = reader.memory();
  const kuv::memory::BaseHeap* heap = memory.LookupHeap(address);
  // Read before the checks: a change in between leaves an older epoch,
  // which the next use refuses.
  const std::uint64_t epoch = heap != nullptr ? heap->mapping_epoch() : 0;
  std::uint8_t* host = element_size == 0 ? const_cast<std::uint8_t*>(reader.Bytes(address, length))
                                         : ResolveGuestWriteBytes(reader, address, length, element_size);
  const std::uint32_t page = address & ~(kPageSize - 1);
  // Page 0 is never remembered: address 0 is refused whatever its page.
  if (heap == nullptr || !*heap_reads_ || page == 0 ||
      PageTableRangeHeap(memory, page, kPageSize, kPageEntryReadableMask) != heap) {
    return host;
  }
  std::uint8_t* host_page = memory.virtual_membase() + (std::uint64_t{page} + heap->host_address_offset());
  // What the checks answered must be what the page gives.
  if (host != host_page + (address - page)) return host;
  const bool writable = heap->kind() == kuv::memory::HeapKind::kVirtual &&
                        reinterpret_cast<std::uintptr_t>(host_page) % 8 == 0 &&
                        PageTableRangeHeap(memory, page, kPageSize, kPageEntryWritableMask) == heap;
  if (heap->mapping_epoch() != epoch) return host;
  slots_[(address / kPageSize) % kSlotCount] = Slot{heap, memory.instance(), epoch, host_page, page, writable};
  return host;
}

}  // namespace qel::native
