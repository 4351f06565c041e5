#pragma once

// Placed buffers sub-allocated from a few large default heaps. Each resource
// carries a small COM object as private data that gives its range back to the
// pool when Direct3D releases the resource, so owners never free explicitly.

#include "native_graphics/backend/d3d12/native_buffer_pool_ledger.h"

#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qel::native {

// Private-data GUID under which a pooled resource holds its range.
// {6E1A3C52-9D1B-4F0E-8A3B-5127C04E9F12}
inline constexpr GUID kNativeBufferPoolAllocationGuid = {
    0x6E1A3C52, 0x9D1B, 0x4F0E, {0x8A, 0x3B, 0x51, 0x27, 0xC0, 0x4E, 0x9F, 0x12}};

class NativeD3D12BufferPool final {
 public:
  // Outlives the pool while any pooled resource exists.
  struct State {
    State(ID3D12Device* device, std::uint64_t heap_bytes, std::uint64_t largest_buffer_bytes);
    // Called with the mutex held; false when no heap could be created.
    bool CreateHeap(bool pinned, std::uint64_t* heap_id);
    void ReleaseRange(std::uint64_t heap_id, std::uint64_t offset, std::uint64_t size);

    std::mutex mutex;
    Microsoft::WRL::ComPtr<ID3D12Device> device;
    NativeBufferPoolLedger ledger;
    std::map<std::uint64_t, Microsoft::WRL::ComPtr<ID3D12Heap>> heaps;
  };

  // Throws "a buffer pool needs a heap and a buffer size". A pinned heap that
  // cannot be created is skipped.
  NativeD3D12BufferPool(ID3D12Device* device, std::uint64_t heap_bytes, std::uint64_t largest_buffer_bytes,
                        std::uint32_t pinned_heaps);
  NativeD3D12BufferPool(const NativeD3D12BufferPool&) = delete;
  NativeD3D12BufferPool& operator=(const NativeD3D12BufferPool&) = delete;

  // A buffer in COMMON state, or null when refused or when Direct3D fails.
  Microsoft::WRL::ComPtr<ID3D12Resource> Allocate(std::uint64_t size);
  NativeD3D12BufferPoolStatistics Statistics() const;

  std::uint64_t HeapSize() const { return state_->ledger.HeapSize(); }
  std::uint64_t MaxBuffer() const { return state_->ledger.MaxBuffer(); }
  const std::shared_ptr<State>& SharedState() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qel::native
