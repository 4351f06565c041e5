#include "native_graphics/backend/d3d12/native_descriptor_slice_ring.h"

namespace qel::native {

NativeDescriptorSliceRing::NativeDescriptorSliceRing(std::uint64_t cpu_start, std::uint64_t gpu_start,
                                                     std::uint32_t increment, std::uint32_t count)
    : ring_(count), cpu_start_(cpu_start), gpu_start_(gpu_start), increment_(increment), count_(count) {}

NativeDescriptorRingAllocation NativeDescriptorSliceRing::Allocate(std::uint32_t count) {
  // Alignment 1 gives exactly the descriptor run rules: no split across the
  // slice's end, TooLarge above the slice, Full until older frames retire.
  const NativeRingAllocation run = ring_.Allocate(count, 1);
  if (run.status != NativeRingStatus::Ok) return {run.status, 0, 0};
  const std::uint64_t offset = (run.position % count_) * increment_;
  return {NativeRingStatus::Ok, cpu_start_ + offset, gpu_start_ + offset};
}

}  // namespace qel::native
