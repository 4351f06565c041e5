/*
 * Polls the fence without blocking, and throws when it reads all ones, since a removed device
 * would otherwise pass as complete.
 */
#include "native_graphics/backend/d3d12/native_d3d12_completion.h"

#include <limits>
#include <stdexcept>

namespace qel::native {

bool D3D12Completion::IsComplete() {
  const std::uint64_t completed = fence_->GetCompletedValue();
  if (completed == std::numeric_limits<std::uint64_t>::max()) {
    throw std::runtime_error("D3D12 completion fence device removed");
  }
  return completed >= value_;
}

}  // namespace qel::native
