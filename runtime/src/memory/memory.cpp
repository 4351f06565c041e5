#include "kuv/memory/memory.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "host_space.h"
#include "kuv/thread/global_critical_region.h"
#include "physical_pages.h"

namespace kuv::memory {
namespace {

constexpr HeapLayout kHeapLayouts[] = {
    {HeapKind::kVirtual, 0x00000000, 0x40000000, 0x1000, 0, 0},
    {HeapKind::kVirtual, 0x40000000, 0x3F000000, 0x10000, 0, 0},
    {HeapKind::kVirtual, 0x80000000, 0x10000000, 0x1000, 0, 0},
    {HeapKind::kVirtual, 0x90000000, 0x10000000, 0x1000, 0, 0},
    {HeapKind::kPhysical, 0xA0000000, 0x20000000, 0x10000, 0, 0},
    {HeapKind::kPhysical, 0xC0000000, 0x20000000, 0x1000000, 0, 0},
    // Host views must start on 64 KiB boundaries, so this view starts at
    // physical 0 like the others and the heap reaches it 0x1000 further on.
    {HeapKind::kPhysical, 0xE0000000, 0x1FFFF000, 0x1000, 0x1000, 0x1000},
};

// Host offsets of the segments; together they cover every host address that a
// guest address can reach.
constexpr std::uint64_t kGuestSpaceEnd = std::uint64_t{1} << 32;
constexpr detail::HostSegment kHostSegments[] = {
    {0x00000000, 0x40000000, false},
    {0x40000000, 0x3F000000, false},
    {0x7F000000, 0x01000000, false},  // device registers: served by the MMIO handler, never mapped
    {0x80000000, 0x10000000, false},
    {0x90000000, 0x10000000, false},
    {0xA0000000, kPhysicalMemorySize, true},
    {0xC0000000, kPhysicalMemorySize, true},
    {0xE0000000, kPhysicalMemorySize, true},
    // Translated code adds 0x1000 to 0xFFFFF000 and up too; such accesses
    // must fault here rather than reach someone else's memory.
    {kGuestSpaceEnd, 0x10000, false},
};
constexpr std::uint32_t kPhysicalMembaseOffset = 0xA0000000;

// Guest null pointers must fault, and address 0 is never handed out.
constexpr std::uint32_t kNullGuardSize = 0x10000;

constexpr unsigned kWatchPageShift = 12;
constexpr std::uint8_t kWatchInvalidation = 1;
constexpr std::uint8_t kWatchData = 2;

std::atomic<std::uint64_t> g_memory_instances{0};

}  // namespace

Memory::Memory()
    : host_(std::make_unique<detail::HostSpace>(kHostSegments, kPhysicalMemorySize)),
      physical_pages_(std::make_unique<detail::PhysicalPages>()),
      instance_(g_memory_instances.fetch_add(1, std::memory_order_relaxed) + 1),
      physical_watches_(kPhysicalMemorySize >> kWatchPageShift) {
  virtual_membase_ = host_->base();
  physical_membase_ = virtual_membase_ + kPhysicalMembaseOffset;
  for (const HeapLayout& layout : kHeapLayouts) {
    auto heap = std::make_unique<BaseHeap>(layout, *host_,
                                           layout.kind == HeapKind::kPhysical ? physical_pages_.get() : nullptr);
    const std::uint64_t last = std::uint64_t{layout.base} + layout.size - 1;
    for (std::uint64_t top = layout.base >> 28; top <= last >> 28; ++top) heap_by_top_bits_[top] = heap.get();
    heaps_.push_back(std::move(heap));
  }
  heaps_.front()->AllocFixed(0, kNullGuardSize, kMemoryAllocationReserve, kMemoryProtectNoAccess);
}

Memory::~Memory() = default;

BaseHeap* Memory::LookupHeapByType(bool physical, std::uint32_t page_size) const {
  const HeapKind kind = physical ? HeapKind::kPhysical : HeapKind::kVirtual;
  for (const auto& heap : heaps_) {
    if (heap->kind() == kind && heap->page_size() == page_size) return heap.get();
  }
  return nullptr;
}

std::uint32_t Memory::GetPhysicalAddress(std::uint32_t address) const {
  const BaseHeap* heap = LookupHeap(address);
  if (!heap || heap->kind() != HeapKind::kPhysical) return kInvalidPhysicalAddress;
  return heap->physical_base() + (address - heap->heap_base());
}

bool Memory::EnablePhysicalMemoryAccessCallbacks(std::uint32_t physical_address, std::uint32_t length,
                                                 bool enable_invalidation_notifications,
                                                 bool enable_data_providers) {
  const std::uint64_t end = std::uint64_t{physical_address} + length;
  if (length == 0 || end > kPhysicalMemorySize) return false;
  const std::uint8_t flags =
      (enable_invalidation_notifications ? kWatchInvalidation : 0) | (enable_data_providers ? kWatchData : 0);
  const auto lock = thread::global_critical_region::Acquire();
  for (std::uint64_t page = physical_address >> kWatchPageShift; page <= (end - 1) >> kWatchPageShift; ++page) {
    physical_watches_[page] |= flags;
  }
  return true;
}

void Memory::Unwatch(std::uint64_t physical_start, std::uint64_t physical_end, std::uint8_t flags) {
  physical_end = std::min<std::uint64_t>(physical_end, kPhysicalMemorySize);
  if (physical_start >= physical_end) return;
  for (std::uint64_t page = physical_start >> kWatchPageShift; page <= (physical_end - 1) >> kWatchPageShift;
       ++page) {
    physical_watches_[page] &= static_cast<std::uint8_t>(~flags);
  }
}

bool Memory::TriggerPhysicalMemoryCallbacks(std::unique_lock<std::recursive_mutex>& global_lock_locked_once,
                                            std::uint32_t guest_address, std::uint32_t length, bool is_write,
                                            bool unwatch_exact, bool unwatch) {
  if (!global_lock_locked_once.owns_lock() ||
      global_lock_locked_once.mutex() != &thread::global_critical_region::mutex()) {
    throw std::logic_error("physical memory callbacks need the global critical region held");
  }
  const BaseHeap* heap = LookupHeap(guest_address);
  if (!heap || heap->kind() != HeapKind::kPhysical || length == 0) return false;
  const std::uint64_t heap_offset = guest_address - heap->heap_base();
  if (heap_offset + length > heap->heap_size()) return false;
  const std::uint64_t start = heap->physical_base() + heap_offset;
  const std::uint64_t end = start + length;

  const std::uint8_t triggering = kWatchData | (is_write ? kWatchInvalidation : 0);
  std::uint8_t touched = 0;
  for (std::uint64_t page = start >> kWatchPageShift; page <= (end - 1) >> kWatchPageShift; ++page) {
    touched |= physical_watches_[page] & triggering;
  }
  if (!touched) return false;

  // The accessed pages stop being watched before the callbacks run, so that
  // a callback may watch them again.
  if (unwatch) Unwatch(start, end, triggering);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> covered;
  if (touched & kWatchInvalidation) {
    // A copy, because a callback may register or unregister callbacks.
    std::vector<InvalidationCallback> callbacks;
    for (const auto& entry : invalidation_callbacks_) callbacks.push_back(*entry);
    for (const InvalidationCallback& entry : callbacks) {
      const auto [covered_start, covered_length] = entry.callback(
          entry.context, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length), unwatch_exact);
      if (covered_length != 0) covered.emplace_back(covered_start, std::uint64_t{covered_start} + covered_length);
    }
  }
  if (unwatch && !unwatch_exact) {
    for (const auto& [covered_start, covered_end] : covered) Unwatch(covered_start, covered_end, triggering);
  }
  return true;
}

void* Memory::RegisterPhysicalMemoryInvalidationCallback(PhysicalMemoryInvalidationCallback callback,
                                                         void* callback_context) {
  if (!callback) return nullptr;
  const auto lock = thread::global_critical_region::Acquire();
  invalidation_callbacks_.push_back(std::make_unique<InvalidationCallback>(callback, callback_context));
  return invalidation_callbacks_.back().get();
}

void Memory::UnregisterPhysicalMemoryInvalidationCallback(void* callback_handle) {
  const auto lock = thread::global_critical_region::Acquire();
  std::erase_if(invalidation_callbacks_,
                [callback_handle](const auto& entry) { return entry.get() == callback_handle; });
}

}  // namespace kuv::memory
