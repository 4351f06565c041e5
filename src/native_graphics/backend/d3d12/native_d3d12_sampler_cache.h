#pragma once

// The one shader-visible sampler heap, cut into fixed-width tables keyed by
// the bytes of their sampler descriptions. Used by every recorder; the lock
// is held for the whole of Acquire, Prewarm and Tables. Geometry workers
// acquire tables while they replay draws, so it is a user-space lock.

#include "native_graphics/backend/d3d12/native_sampler_table_lru.h"
#include "native_graphics/backend/native_spin_lock.h"

#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace qel::native {

static_assert(sizeof(D3D12_SAMPLER_DESC) == kNativeSamplerRecordBytes);

class NativeD3D12SamplerCache final {
 public:
  // Throws "sampler cache needs a non-zero shape", "sampler cache of <n>
  // descriptors exceeds the shader-visible limit of 2048", "D3D12 sampler
  // heap creation failed: 0x...".
  NativeD3D12SamplerCache(ID3D12Device* device, std::uint32_t width, std::uint32_t table_count);

  // GPU handle of a table whose first count descriptors are these samplers;
  // the rest of the table holds point/clamp filler samplers.
  std::uint64_t Acquire(const D3D12_SAMPLER_DESC* descriptions, std::uint32_t count, std::uint64_t use_fence,
                        std::uint64_t completed_fence);
  // Creates a table ahead of use; false when the list is present, too long or
  // the heap has no unused table.
  bool Prewarm(const D3D12_SAMPLER_DESC* descriptions, std::uint32_t count);
  // Every cached list, in key order.
  std::vector<std::vector<D3D12_SAMPLER_DESC>> Tables() const;

  NativeSamplerCacheCounters Counters() const;
  ID3D12DescriptorHeap* Heap() const { return heap_.Get(); }
  std::uint32_t Width() const { return lru_.Width(); }
  std::uint32_t TableCount() const { return lru_.TableCount(); }

 private:
  void WriteTable(const D3D12_SAMPLER_DESC* descriptions, std::uint32_t count, std::uint32_t base);

  NativeSamplerTableLru lru_;
  Microsoft::WRL::ComPtr<ID3D12DescriptorHeap> heap_;
  Microsoft::WRL::ComPtr<ID3D12Device> device_;
  mutable NativeSpinLock mutex_;
  std::uint64_t cpu_start_ = 0;
  std::uint64_t gpu_start_ = 0;
  std::uint32_t increment_ = 0;
};

}  // namespace qel::native
