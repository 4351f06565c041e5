#pragma once

// A sampler of the Direct3D 12 back end: the description the sampler table
// turns into descriptors.

#include <windows.h>
#include <d3d12.h>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D12Sampler final : public NativeBackendSampler {
 public:
  explicit D3D12Sampler(const D3D12_SAMPLER_DESC& desc) : desc_(desc) {}
  const D3D12_SAMPLER_DESC& Desc() const { return desc_; }

 private:
  D3D12_SAMPLER_DESC desc_{};
};

}  // namespace qel::native
