#pragma once

// A sampler of the Direct3D 11 back end.

#include <d3d11.h>

#include <utility>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D11Sampler final : public NativeBackendSampler {
 public:
  explicit D3D11Sampler(D3D11Ref<ID3D11SamplerState> sampler) : sampler(std::move(sampler)) {}
  D3D11Ref<ID3D11SamplerState> sampler;
};

}  // namespace qel::native
