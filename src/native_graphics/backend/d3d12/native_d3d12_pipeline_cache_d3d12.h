#pragma once

// The Direct3D 12 side of the pipeline cache: pipeline state objects created
// on the back end's device with its one root signature.

#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache.h"

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qel::native {

class NativeD3D12PipelineState final : public NativeD3D12PipelineStateObject {
 public:
  explicit NativeD3D12PipelineState(Microsoft::WRL::ComPtr<ID3D12PipelineState> state) : state_(std::move(state)) {}
  ID3D12PipelineState* Get() const { return state_.Get(); }

 private:
  Microsoft::WRL::ComPtr<ID3D12PipelineState> state_;
};

class NativeD3D12PipelineStateBuilder final : public NativeD3D12PipelineBuilder {
 public:
  NativeD3D12PipelineStateBuilder(ID3D12Device* device, ID3D12RootSignature* root_signature);

  // Throws "D3D12 pipeline state creation failed: 0x..." and the render-state
  // translation's own errors.
  std::unique_ptr<NativeD3D12PipelineStateObject> CreatePipelineState(
      const NativeD3D12PipelineDescription& description) override;

 private:
  Microsoft::WRL::ComPtr<ID3D12Device> device_;
  Microsoft::WRL::ComPtr<ID3D12RootSignature> root_signature_;
};

// The creation description of an entry; the input layout points into
// `elements` and into the description's own texts.
D3D12_GRAPHICS_PIPELINE_STATE_DESC MakeNativeD3D12PipelineStateDesc(const NativeD3D12PipelineDescription& description,
                                                                    ID3D12RootSignature* root_signature,
                                                                    std::vector<D3D12_INPUT_ELEMENT_DESC>& elements);

// The cache of a back end: keys and the manifest header carry the SHA-256 of
// the serialized root signature.
std::unique_ptr<NativeD3D12PipelineCache> CreateNativeD3D12PipelineCache(
    ID3D12Device* device, ID3D12RootSignature* root_signature,
    std::span<const std::uint8_t> serialized_root_signature, NativeD3D12PipelineCacheOptions options);

// The cache's object for a request, as the Direct3D 12 interface.
ID3D12PipelineState* AcquireNativeD3D12PipelineState(NativeD3D12PipelineCache& cache,
                                                     const NativeD3D12PipelineRequest& request);

}  // namespace qel::native
