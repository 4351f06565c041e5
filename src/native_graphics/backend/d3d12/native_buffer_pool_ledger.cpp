/*
 * Tracks which byte ranges of each heap are free, without touching a graphics object. A request is
 * first rounded by RoundedRequest, then taken by first fit; if no heap has room, AddHeap followed
 * by TakeFromHeap serves it from a new one. Taking and releasing keep the live counters in step
 * with the ranges, while the totals of successes and failures change only through the two Count
 * methods, which the caller must call itself.
 */
#include "native_graphics/backend/d3d12/native_buffer_pool_ledger.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace qel::native {

namespace {

// Works because the alignment is a power of two: 65536 stays as it is, 65537 becomes 131072.
constexpr std::uint64_t RoundUpToAlignment(std::uint64_t size) {
  return (size + kNativeBufferPoolAlignment - 1) & ~(kNativeBufferPoolAlignment - 1);
}

}  // namespace

NativeBufferPoolLedger::NativeBufferPoolLedger(std::uint64_t heap_bytes, std::uint64_t largest_buffer_bytes) {
  // Above this value the addition in RoundUpToAlignment would wrap around to a tiny heap size.
  constexpr std::uint64_t kLargestRoundable =
      std::numeric_limits<std::uint64_t>::max() - (kNativeBufferPoolAlignment - 1);
  if (heap_bytes == 0 || largest_buffer_bytes == 0 || heap_bytes > kLargestRoundable) {
    throw std::runtime_error("a buffer pool needs a heap and a buffer size");
  }
  heap_size_ = RoundUpToAlignment(heap_bytes);
  max_buffer_ = std::min(heap_size_, largest_buffer_bytes);
}

std::uint64_t NativeBufferPoolLedger::RoundedRequest(std::uint64_t size) const {
  if (size == 0 || size > max_buffer_) return 0;
  // max_buffer <= heap_size, itself a multiple of the alignment: no overflow.
  return RoundUpToAlignment(size);
}

std::uint64_t NativeBufferPoolLedger::AddHeap(bool pinned) {
  // Ids are not reused, so a late release for an erased heap cannot hit a newer one.
  const std::uint64_t id = next_heap_id_++;
  Heap& heap = heaps_[id];
  heap.size = heap_size_;
  heap.pinned = pinned;
  heap.free_ranges.emplace(0, heap_size_);
  ++statistics_.heaps_created;
  ++statistics_.live_heaps;
  statistics_.heap_bytes += heap_size_;
  return id;
}

std::optional<std::uint64_t> NativeBufferPoolLedger::TakeRange(Heap& heap, std::uint64_t rounded) {
  for (auto it = heap.free_ranges.begin(); it != heap.free_ranges.end(); ++it) {
    // This copies the pair, so offset and length stay valid after the erase below.
    const auto [offset, length] = *it;
    if (length < rounded) continue;
    heap.free_ranges.erase(it);
    // Taking 65536 from a free range at 0 of length 262144 leaves one at 65536 of length 196608.
    if (length > rounded) heap.free_ranges.emplace(offset + rounded, length - rounded);
    heap.used += rounded;
    return offset;
  }
  return std::nullopt;
}

std::optional<NativeBufferPoolRun> NativeBufferPoolLedger::TakeFirstFit(std::uint64_t rounded) {
  for (auto& [id, heap] : heaps_) {
    if (auto offset = TakeRange(heap, rounded)) {
      ++statistics_.live_allocations;
      statistics_.live_bytes += rounded;
      return NativeBufferPoolRun{id, *offset, rounded};
    }
  }
  return std::nullopt;
}

std::optional<NativeBufferPoolRun> NativeBufferPoolLedger::TakeFromHeap(std::uint64_t heap_id,
                                                                        std::uint64_t rounded) {
  auto found = heaps_.find(heap_id);
  if (found == heaps_.end()) return std::nullopt;
  auto offset = TakeRange(found->second, rounded);
  if (!offset) return std::nullopt;
  ++statistics_.live_allocations;
  statistics_.live_bytes += rounded;
  return NativeBufferPoolRun{heap_id, *offset, rounded};
}

bool NativeBufferPoolLedger::ReleaseRun(const NativeBufferPoolRun& run) {
  auto found = heaps_.find(run.heap_id);
  if (found == heaps_.end()) return false;
  Heap& heap = found->second;
  auto [inserted, fresh] = heap.free_ranges.emplace(run.offset, run.size);
  if (!fresh) return false;  // already free: a second release must not count twice
  // The following range is merged first, so the previous one then absorbs the combined length.
  // With 65536 bytes free at 0 and at 131072, releasing 65536 bytes at 65536 leaves one range at 0
  // of length 196608.
  auto next = std::next(inserted);
  if (next != heap.free_ranges.end() && next->first == run.offset + run.size) {
    inserted->second += next->second;
    heap.free_ranges.erase(next);
  }
  if (inserted != heap.free_ranges.begin()) {
    auto previous = std::prev(inserted);
    if (previous->first + previous->second == run.offset) {
      previous->second += inserted->second;
      heap.free_ranges.erase(inserted);
    }
  }
  heap.used -= run.size;
  --statistics_.live_allocations;
  statistics_.live_bytes -= run.size;
  if (heap.used != 0 || heap.pinned) return false;
  // The size must be read before the erase below, which destroys the record that heap refers to.
  statistics_.heap_bytes -= heap.size;
  --statistics_.live_heaps;
  ++statistics_.heaps_released;
  heaps_.erase(found);
  return true;
}

// Takes the size before rounding: a 100-byte request adds 100 here but 65536 to live_bytes.
// Releases do not lower these totals.
void NativeBufferPoolLedger::CountSuccess(std::uint64_t requested_size) {
  ++statistics_.allocations;
  statistics_.requested_bytes += requested_size;
}

void NativeBufferPoolLedger::CountFailure() { ++statistics_.failed_allocations; }

std::map<std::uint64_t, std::uint64_t> NativeBufferPoolLedger::FreeRanges(std::uint64_t heap_id) const {
  auto found = heaps_.find(heap_id);
  return found == heaps_.end() ? std::map<std::uint64_t, std::uint64_t>{} : found->second.free_ranges;
}

}  // namespace qel::native
