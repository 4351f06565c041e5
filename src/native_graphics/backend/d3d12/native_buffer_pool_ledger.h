#pragma once

// Range bookkeeping of the placed-buffer pool: heaps by id, first-fit runs of
// 64 KiB multiples, merging free ranges and the pool's counters. Not locked:
// the pool state holds its mutex around every call.

#include <cstdint>
#include <map>
#include <optional>

namespace qel::native {

inline constexpr std::uint64_t kNativeBufferPoolAlignment = 65536;

struct NativeD3D12BufferPoolStatistics {
  std::uint64_t allocations = 0;
  std::uint64_t requested_bytes = 0;
  std::uint64_t live_allocations = 0;
  std::uint64_t live_bytes = 0;
  std::uint64_t live_heaps = 0;
  std::uint64_t heap_bytes = 0;
  std::uint64_t heaps_created = 0;
  std::uint64_t heaps_released = 0;
  std::uint64_t failed_allocations = 0;
};

struct NativeBufferPoolRun {
  std::uint64_t heap_id = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // rounded to 64 KiB
};

class NativeBufferPoolLedger final {
 public:
  // Throws std::runtime_error "a buffer pool needs a heap and a buffer size".
  NativeBufferPoolLedger(std::uint64_t heap_bytes, std::uint64_t largest_buffer_bytes);

  std::uint64_t HeapSize() const { return heap_size_; }
  std::uint64_t MaxBuffer() const { return max_buffer_; }

  // Size rounded to the placement alignment; 0 when the size is refused
  // (0 or above the largest buffer).
  std::uint64_t RoundedRequest(std::uint64_t size) const;

  // Records a new heap of heap_size bytes with one free range; returns its id.
  std::uint64_t AddHeap(bool pinned);
  // First fit over heaps in id order, ranges in offset order.
  std::optional<NativeBufferPoolRun> TakeFirstFit(std::uint64_t rounded);
  // First fit inside one heap (offset 0 of a freshly added heap).
  std::optional<NativeBufferPoolRun> TakeFromHeap(std::uint64_t heap_id, std::uint64_t rounded);
  // Returns the run to its heap; true when that emptied an unpinned heap and
  // the heap record was erased. A run of a heap no longer present is ignored.
  bool ReleaseRun(const NativeBufferPoolRun& run);

  void CountSuccess(std::uint64_t requested_size);
  void CountFailure();

  NativeD3D12BufferPoolStatistics Statistics() const { return statistics_; }
  bool HasHeap(std::uint64_t heap_id) const { return heaps_.count(heap_id) != 0; }
  // Free ranges of a heap, offset → length (empty for an unknown heap).
  std::map<std::uint64_t, std::uint64_t> FreeRanges(std::uint64_t heap_id) const;

 private:
  struct Heap {
    std::uint64_t size = 0;
    std::uint64_t used = 0;
    bool pinned = false;
    std::map<std::uint64_t, std::uint64_t> free_ranges;
  };

  static std::optional<std::uint64_t> TakeRange(Heap& heap, std::uint64_t rounded);

  std::uint64_t heap_size_ = 0;
  std::uint64_t max_buffer_ = 0;
  std::map<std::uint64_t, Heap> heaps_;
  std::uint64_t next_heap_id_ = 0;
  NativeD3D12BufferPoolStatistics statistics_;
};

}  // namespace qel::native
