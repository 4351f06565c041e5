/*
 * Announces a buffer's destruction to its device while the object is still intact, and only then
 * drops the liveness token.
 */
#include "native_graphics/backend/d3d12/native_d3d12_buffer.h"

#include <utility>

namespace qel::native {

D3D12Buffer::D3D12Buffer(TrackedResource tracked, std::uint64_t size, bool dynamic)
    : tracked_(std::move(tracked)), size_(size), dynamic_(dynamic ? 1 : 0) {}

D3D12Buffer::~D3D12Buffer() {
  if (tracked_.device != nullptr) tracked_.device->NotifyResourceDestroyed(this);
  liveness_.reset();
}

}  // namespace qel::native
