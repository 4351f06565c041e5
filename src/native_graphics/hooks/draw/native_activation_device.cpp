#include "native_graphics/hooks/draw/native_activation_device.h"

#include <stdexcept>

#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_range_cache.h"
#include "native_graphics/bridge/guest_writes.h"

namespace qel::native {

std::uint8_t* NativeActivationDevice::PagesSlow(std::uint32_t address, std::uint64_t length, bool for_write) const {
  const std::uint32_t page = address & ~0xFFFu;
  const bool inside = length != 0 && page != 0 && length - 1 < 0x1000u - (address & 0xFFFu);
  if (!inside) {
    if (for_write) return ResolveGuestWriteBytes(*reader_, address, length, 4);
    return const_cast<std::uint8_t*>(reader_->Bytes(address, length));
  }
  const kuv::memory::Memory& memory = reader_->memory();
  const kuv::memory::BaseHeap* heap = memory.LookupHeap(page);
  // Read before the check: a change in between leaves an older epoch.
  const std::uint64_t epoch = heap != nullptr ? heap->mapping_epoch() : 0;
  std::uint8_t* host = for_write ? ResolveGuestWriteBytes(*reader_, page, 0x1000, 4)
                                 : const_cast<std::uint8_t*>(reader_->Bytes(page, 0x1000));
  const std::uint64_t mask = for_write ? kPageEntryWritableMask : kPageEntryReadableMask;
  const bool lasting = heap != nullptr && GuestHeapReadsEnabled() &&
                       (!for_write || heap->kind() == kuv::memory::HeapKind::kVirtual) &&
                       PageTableRangeHeap(memory, page, 0x1000, mask) == heap && heap->mapping_epoch() == epoch;
  NativeActivationPage* slot = &pages_->slots[pages_->next];
  for (NativeActivationPage& each : pages_->slots) {
    if (each.page == page && each.writable == for_write) slot = &each;
  }
  if (slot == &pages_->slots[pages_->next]) pages_->next = (pages_->next + 1) % pages_->slots.size();
  *slot = {page, for_write, host, lasting ? heap : nullptr, epoch};
  return host + (address & 0xFFFu);
}

void ThrowNativeGuestOffsetOverflow() { throw std::runtime_error("guest shader reference overflow"); }

NativeActivationDevice::NativeActivationDevice(const GuestReader& reader, std::uint32_t device,
                                               NativeGuestUndoLog* undo, GuestRangeCache* ranges,
                                               NativeActivationPages* pages)
    : reader_(&reader), device_(device), undo_(undo) {
  if (pages != nullptr) pages_ = pages;
  pages_->DropUnchecked();
  if (device != 0 && std::uint64_t{device} + kNativeDeviceBlockSize <= 0x100000000ull) {
    host_ = ranges != nullptr ? ranges->Write(reader, device, kNativeDeviceBlockSize, 4)
                              : ResolveGuestWriteBytes(reader, device, kNativeDeviceBlockSize, 4);
  }
}

std::uint8_t* NativeActivationDevice::WriteBytesOutside(std::uint32_t address, std::uint64_t length) const {
  if (address % 4 != 0) throw std::runtime_error("native guest write destination is not aligned");
  return Pages(address, length, true);
}

void NativeActivationDevice::SetU64(std::uint32_t address, std::uint64_t value) const {
  std::uint8_t* host = WriteBytes(address, 8);
  if (reinterpret_cast<std::uintptr_t>(host) % 8 == 0) {
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(host))
        .store(kuv::ByteSwap(value), std::memory_order_release);
    return;
  }
  StoreGuestU32Release(host, static_cast<std::uint32_t>(value >> 32));
  StoreGuestU32Release(host + 4, static_cast<std::uint32_t>(value));
}

void NativeActivationDevice::SetU64Halves(std::uint32_t address, std::uint64_t value) const {
  std::uint8_t* host = WriteBytes(address, 8);
  StoreGuestU32Release(host, static_cast<std::uint32_t>(value >> 32));
  StoreGuestU32Release(host + 4, static_cast<std::uint32_t>(value));
}

}  // namespace qel::native
