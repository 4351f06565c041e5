#pragma once

// The guest's 4 GiB address space in host memory, laid out like the
// console's: virtual heaps below 0x7F000000, the image range
// 0x80000000-0x9FFFFFFF, and 512 MiB of physical memory seen through three
// views at 0xA0000000 (64 KiB pages), 0xC0000000 (16 MiB pages) and
// 0xE0000000 (4 KiB pages). Host address = virtual_membase() + guest address,
// plus the heap's host offset, which is 0x1000 in the 0xE0000000 view only:
// guest 0xE0000000 is physical 0x1000, so that view covers 0xE0000000 to
// 0xFFFFEFFF. 0x7F000000-0x7FFFFFFF (device registers) and 0xFFFFF000 up
// belong to no heap and are never accessible.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kuv/memory/base_heap.h"

namespace kuv::memory {

constexpr std::uint32_t kPhysicalMemorySize = 0x20000000;
// What GetPhysicalAddress gives for an address outside the physical views.
constexpr std::uint32_t kInvalidPhysicalAddress = 0xFFFFFFFF;

// Told of a write to watched physical memory: [physical_address_start,
// + length), `exact_range` as the trigger's `unwatch_exact`. Returns the
// physical range the subscriber covers ({start, length}), which may be wider;
// with an inexact trigger all of it stops being watched.
using PhysicalMemoryInvalidationCallback = std::pair<std::uint32_t, std::uint32_t> (*)(
    void* context, std::uint32_t physical_address_start, std::uint32_t length, bool exact_range);

class Memory final {
 public:
  // Throws std::runtime_error when the host cannot give the address space.
  Memory();
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  std::uint8_t* virtual_membase() const { return virtual_membase_; }
  // Unique in the process: a cache that keeps heap pointers knows by it
  // that they still belong to a live memory.
  std::uint64_t instance() const { return instance_; }
  // Host address of physical address 0 (the start of the 0xA0000000 view).
  std::uint8_t* physical_membase() const { return physical_membase_; }

  // Null for an address in no heap. Heaps never change after construction,
  // so this needs no lock. Inline: every checked guest access asks it.
  BaseHeap* LookupHeap(std::uint32_t address) const {
    BaseHeap* heap = heap_by_top_bits_[address >> 28];
    return heap && heap->Contains(address) ? heap : nullptr;
  }
  // The first heap of that kind and page size, or null.
  BaseHeap* LookupHeapByType(bool physical, std::uint32_t page_size) const;

  // Host address of a guest address (with the heap's host offset).
  template <typename T = std::uint8_t*>
  T TranslateVirtual(std::uint32_t guest_address) const {
    const BaseHeap* heap = LookupHeap(guest_address);
    const std::uint64_t offset = std::uint64_t{guest_address} + (heap ? heap->host_address_offset() : 0);
    return reinterpret_cast<T>(virtual_membase_ + offset);
  }
  // Host address of a physical address; like the hardware, only its low 29
  // bits count.
  template <typename T = std::uint8_t*>
  T TranslatePhysical(std::uint32_t physical_address) const {
    return reinterpret_cast<T>(physical_membase_ + (physical_address & (kPhysicalMemorySize - 1)));
  }
  // kInvalidPhysicalAddress outside the physical views.
  std::uint32_t GetPhysicalAddress(std::uint32_t address) const;

  // Watches the 4 KiB physical pages of the range: for invalidation (writes
  // are reported to the invalidation callbacks) and/or for data providers
  // (the first access of any kind is reported, through the trigger's
  // answer). False, and nothing watched, for a range outside physical memory.
  bool EnablePhysicalMemoryAccessCallbacks(std::uint32_t physical_address, std::uint32_t length,
                                           bool enable_invalidation_notifications, bool enable_data_providers);
  // Reports an access of [guest_address, + length), which must lie in one
  // physical view, to the watches of its pages. A write that touches a page
  // watched for invalidation calls every invalidation callback once. With
  // `unwatch` the touched watches end: only the accessed pages with
  // `unwatch_exact`, else also the ranges the callbacks returned. Returns
  // whether a watched page was touched. The lock must hold the global
  // critical region; it stays held, and callbacks run under it.
  bool TriggerPhysicalMemoryCallbacks(std::unique_lock<std::recursive_mutex>& global_lock_locked_once,
                                      std::uint32_t guest_address, std::uint32_t length, bool is_write,
                                      bool unwatch_exact, bool unwatch = true);
  // The handle stays valid until unregistered. A trigger calls the
  // callbacks registered when it started, even if one of them unregisters
  // another meanwhile.
  void* RegisterPhysicalMemoryInvalidationCallback(PhysicalMemoryInvalidationCallback callback,
                                                   void* callback_context);
  void UnregisterPhysicalMemoryInvalidationCallback(void* callback_handle);

 private:
  struct InvalidationCallback {
    PhysicalMemoryInvalidationCallback callback = nullptr;
    void* context = nullptr;
  };

  void Unwatch(std::uint64_t physical_start, std::uint64_t physical_end, std::uint8_t flags);

  std::unique_ptr<detail::HostSpace> host_;
  std::unique_ptr<detail::PhysicalPages> physical_pages_;
  std::vector<std::unique_ptr<BaseHeap>> heaps_;
  // Indexed by the top four bits of a guest address.
  BaseHeap* heap_by_top_bits_[16] = {};
  std::uint8_t* virtual_membase_ = nullptr;
  std::uint8_t* physical_membase_ = nullptr;
  std::uint64_t instance_ = 0;

  // Under the global critical region: a watch byte per 4 KiB physical page
  // and the registered invalidation callbacks.
  std::vector<std::uint8_t> physical_watches_;
  std::vector<std::unique_ptr<InvalidationCallback>> invalidation_callbacks_;
};

}  // namespace kuv::memory
