#pragma once

// A pipeline of the Direct3D 12 back end: a state object of the pipeline cache
// and the draw state that goes with it.

#include <windows.h>
#include <d3d12.h>

#include <cstdint>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D12Pipeline final : public NativeBackendPipeline {
 public:
  // The state object stays owned by the pipeline cache.
  D3D12Pipeline(ID3D12PipelineState* state, D3D_PRIMITIVE_TOPOLOGY topology, bool uses_blend_factor,
                bool blend_factor_from_alpha)
      : state_(state),
        topology_(topology),
        uses_blend_factor_(uses_blend_factor ? 1 : 0),
        blend_factor_from_alpha_(blend_factor_from_alpha ? 1 : 0) {}
  bool UsesBlendFactor() const override { return uses_blend_factor_ != 0; }

  ID3D12PipelineState* State() const { return state_; }
  D3D_PRIMITIVE_TOPOLOGY Topology() const { return topology_; }
  bool BlendFactorFromAlpha() const { return blend_factor_from_alpha_ != 0; }

 private:
  ID3D12PipelineState* state_ = nullptr;
  D3D_PRIMITIVE_TOPOLOGY topology_ = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  std::uint8_t uses_blend_factor_ = 0;
  std::uint8_t blend_factor_from_alpha_ = 0;
};

}  // namespace qel::native
