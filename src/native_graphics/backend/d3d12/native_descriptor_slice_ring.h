#pragma once

// Handle arithmetic of one recorder's slice of the shader-visible view heap
// over the ring bookkeeping; runs are always contiguous inside the slice.

#include "native_graphics/backend/d3d12/native_d3d12_upload_ring.h"

#include <cstdint>

namespace qel::native {

struct NativeDescriptorRingAllocation {
  NativeRingStatus status = NativeRingStatus::Ok;
  std::uint64_t cpu_handle = 0;  // 0 unless Ok
  std::uint64_t gpu_handle = 0;  // 0 unless Ok
};

class NativeDescriptorSliceRing final {
 public:
  // cpu_start/gpu_start are the handles of the slice's first descriptor.
  // A count of 0 throws "upload ring capacity must be non-zero".
  NativeDescriptorSliceRing(std::uint64_t cpu_start, std::uint64_t gpu_start, std::uint32_t increment,
                            std::uint32_t count);

  NativeDescriptorRingAllocation Allocate(std::uint32_t count);

  void OpenFrame(std::uint64_t fence_value) { ring_.OpenFrame(fence_value); }
  void CloseFrame() { ring_.CloseFrame(); }
  void Retire(std::uint64_t completed_fence_value) { ring_.Retire(completed_fence_value); }

  const NativeUploadRing& Ring() const { return ring_; }
  std::uint64_t CpuStart() const { return cpu_start_; }
  std::uint64_t GpuStart() const { return gpu_start_; }
  std::uint32_t Increment() const { return increment_; }
  std::uint32_t Count() const { return count_; }

 private:
  NativeUploadRing ring_;
  std::uint64_t cpu_start_ = 0;
  std::uint64_t gpu_start_ = 0;
  std::uint32_t increment_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace qel::native
