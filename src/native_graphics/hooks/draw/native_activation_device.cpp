/*
 * Holds the checked paths behind the inline accessors of the activation's device: opening the
 * window over the device block, validating pages outside it, and storing where no window applies.
 * Accesses try the window first, then the page slots, and reach PagesSlow only on a miss. Page
 * slots either last as long as their heap's mapping epoch or are dropped at the next Refresh,
 * which the constructor runs before anything is read.
 */
#include "native_graphics/hooks/draw/native_activation_device.h"

#include <stdexcept>

#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_range_cache.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/draw/native_activation_plan.h"

namespace qel::native {

std::uint8_t* NativeActivationDevice::PagesSlow(std::uint32_t address, std::uint64_t length, bool for_write) const {
  const std::uint32_t page = address & ~0xFFFu;
  // True when the range is not empty, avoids page 0 and stays in one page. At 0x1FFC a length of 4
  // passes (3 < 4) and a length of 8 does not (7 < 4); such ranges are validated alone and not
  // cached.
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
  // A slot may outlive the activation only if the page table alone decides the access and the
  // epoch did not move during the check. For writes that also requires a virtual heap. Otherwise
  // the slot is stored with a null heap, which Refresh drops.
  const bool lasting = heap != nullptr && GuestHeapReadsEnabled() &&
                       (!for_write || heap->kind() == kuv::memory::HeapKind::kVirtual) &&
                       PageTableRangeHeap(memory, page, 0x1000, mask) == heap && heap->mapping_epoch() == epoch;
  // Round robin picks the victim, but a slot already holding this page with the same access is
  // reused, so a page has at most one read slot and one write slot.
  NativeActivationPage* slot = &pages_->slots[pages_->next];
  for (NativeActivationPage& each : pages_->slots) {
    if (each.page == page && each.writable == for_write) slot = &each;
  }
  if (slot == &pages_->slots[pages_->next]) pages_->next = (pages_->next + 1) % pages_->slots.size();
  *slot = {page, for_write, host, lasting ? heap : nullptr, epoch};
  return host + (address & 0xFFFu);
}

// Tells the inputs what a decode relied on: bytes in the device window by value if they were used,
// bytes in a lasting page by the page's heap and epoch as well.
void NativeActivationDevice::Note(std::uint32_t address, std::uint64_t length, const std::uint8_t* host,
                                  bool words) const {
  if (host_ != nullptr && host >= host_ && host - host_ <= kNativeDeviceBlockSize &&
      length <= kNativeDeviceBlockSize - static_cast<std::uint64_t>(host - host_)) {
    // The window is checked again by every activation that opens it.
    if (words) notes_->AddWords(host, length);
    return;
  }
  const std::uint32_t page = address & ~0xFFFu;
  if (length != 0 && length - 1 < 0x1000u - (address & 0xFFFu)) {
    for (const NativeActivationPage& slot : pages_->slots) {
      if (slot.page == page && slot.heap != nullptr && slot.host + (address & 0xFFFu) == host &&
          slot.Current(reader_->memory())) {
        notes_->AddPage(page, slot.heap, slot.epoch);
        if (words) notes_->AddWords(host, length);
        return;
      }
    }
  }
  // A range across two pages, or in a page without a lasting heap, has no epoch that could reveal
  // a later mapping change.
  notes_->Refuse();
}

void NativeActivationDevice::SetWordChecked(std::uint32_t offset, std::uint32_t value) const {
  SetU32(At(offset), value);
}

void NativeActivationDevice::SetStackU32Checked(std::uint32_t stack, std::int32_t delta, std::uint32_t value) const {
  // A negative delta is subtracted as a 32-bit value: 0x1000 with -8 gives 0xFF8. Passed to
  // NativeGuestOffset it would widen to a huge offset and throw.
  SetGuestU32(delta < 0 ? stack - static_cast<std::uint32_t>(-delta) : NativeGuestOffset(stack, delta), value);
}

void NativeActivationDevice::OpenStack(std::uint32_t stack) const {
  stack_ = stack;
  stack_host_ = nullptr;
  stack_saved_ = 0;
  if (stack % 4 == 0 && stack >= kStackBelow && stack <= 0xFFFFFFFFu - kStackAbove) {
    const std::uint32_t low = stack - kStackBelow;
    const std::uint64_t length = kStackBelow + kStackAbove;
    // The frame spans 80 + 56 = 136 bytes, so its low end may lie at most 13,520 - 136 = 13,384
    // bytes into the device block.
    if (host_ != nullptr && low >= device_ && low - device_ <= kNativeDeviceBlockSize - length) {
      stack_host_ = host_ + (low - device_);
      return;
    }
    // Inside one page: the page's check is the same for every word.
    if ((low >> 12) == ((stack + kStackAbove - 1) >> 12) &&
        (stack < device_ || stack - device_ >= kNativeDeviceBlockSize || host_ == nullptr)) {
      stack_host_ = Pages(low, length, true);
      return;
    }
  }
  // No frame window: only the word at the stack pointer is checked here, nothing is logged, and
  // later frame stores are checked one by one.
  WriteTarget(stack, 4);
}

void ThrowNativeGuestOffsetOverflow() { throw std::runtime_error("guest shader reference overflow"); }

NativeActivationDevice::NativeActivationDevice(const GuestReader& reader, std::uint32_t device,
                                               NativeGuestUndoLog* undo, GuestRangeCache* ranges,
                                               NativeActivationPages* pages)
    : reader_(&reader), device_(device), undo_(undo) {
  if (pages != nullptr) {
    pages_ = pages;
  } else {
    own_pages_ = std::make_unique<NativeActivationPages>();
    pages_ = own_pages_.get();
  }
  pages_->Refresh(reader.memory());
  // The block may end exactly at 2^32, so 0xFFFFCB30 is the highest device address that gets a
  // window. Without one, host_ stays null and accesses are validated separately.
  if (device != 0 && std::uint64_t{device} + kNativeDeviceBlockSize <= 0x100000000ull) {
    host_ = ranges != nullptr ? ranges->Write(reader, device, kNativeDeviceBlockSize, 4)
                              : ResolveGuestWriteBytes(reader, device, kNativeDeviceBlockSize, 4);
  }
}

std::uint8_t* NativeActivationDevice::WriteBytesOutside(std::uint32_t address, std::uint64_t length) const {
  // Unaligned addresses inside the device window arrive here too, because WriteTarget tests
  // alignment before using the window.
  if (address % 4 != 0) throw std::runtime_error("native guest write destination is not aligned");
  return Pages(address, length, true);
}

void NativeActivationDevice::SetU64(std::uint32_t address, std::uint64_t value) const {
  std::uint8_t* host = WriteBytes(address, 8);
  // The host address decides, since a 64-bit atomic_ref needs 8-byte alignment while guest ranges
  // are only held to 4. WriteBytes has already logged the old bytes.
  if (reinterpret_cast<std::uintptr_t>(host) % 8 == 0) {
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(host))
        .store(kuv::ByteSwap(value), std::memory_order_release);
    return;
  }
  // 0x1122334455667788 is stored as 0x11223344, then 0x55667788 four bytes above; another thread
  // may see the first without the second.
  StoreGuestU32Release(host, static_cast<std::uint32_t>(value >> 32));
  StoreGuestU32Release(host + 4, static_cast<std::uint32_t>(value));
}

void NativeActivationDevice::SetU64Halves(std::uint32_t address, std::uint64_t value) const {
  std::uint8_t* host = WriteBytes(address, 8);
  StoreGuestU32Release(host, static_cast<std::uint32_t>(value >> 32));
  StoreGuestU32Release(host + 4, static_cast<std::uint32_t>(value));
}

}  // namespace qel::native
