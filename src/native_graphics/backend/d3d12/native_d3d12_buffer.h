/*
 * Ties a tracked resource to its size, its dynamic flag and a token that shows whether the buffer
 * still exists.
 */
#pragma once

// A buffer of the Direct3D 12 back end over a tracked resource.

#include <windows.h>
#include <d3d12.h>

#include <cstdint>
#include <memory>

#include "native_graphics/backend/d3d12/native_d3d12_frame_cycle.h"
#include "native_graphics/backend/d3d12/native_d3d12_liveness_token.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D12Buffer final : public NativeBackendBuffer {
 public:
  D3D12Buffer(TrackedResource tracked, std::uint64_t size, bool dynamic);
  ~D3D12Buffer() override;
  std::uint64_t Size() const override { return size_; }

  // The reference is valid only as long as the buffer.
  const TrackedResource& Tracked() const { return tracked_; }
  ID3D12Resource* Resource() const { return tracked_.resource.Get(); }
  bool Dynamic() const { return dynamic_ != 0; }
  const NativeLivenessToken& Liveness() const { return liveness_; }

 private:
  TrackedResource tracked_;
  std::uint64_t size_ = 0;
  std::uint8_t dynamic_ = 0;
  // Only ownership matters, not the character: weak references, such as those in pending uploads,
  // expire once the buffer resets it.
  NativeLivenessToken liveness_ = std::make_shared<char>(0);
};

}  // namespace qel::native
