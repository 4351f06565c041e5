/*
 * Translates a stored pipeline description into Direct3D 12's creation structure and creates the
 * state object from it. The cache calls the builder through its portable interface, possibly from
 * several threads at once; a build keeps its working data in locals and shares just the device and
 * root signature. The creation structure borrows its pointers, so the description and the element
 * vector must outlive the creation call. The last two functions connect the cache to this builder
 * and give callers back the Direct3D interface.
 */
#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache_d3d12.h"

#include "native_graphics/backend/d3d12/native_d3d12_check.h"
#include "native_graphics/cache/native_sha256.h"
#include "native_graphics/backend/native_render_state.h"

#include <algorithm>
#include <array>

namespace qel::native {

// Compares the total size only; a changed order of members with the same size would pass.
static_assert(sizeof(NativeD3D12InputElement) == sizeof(D3D12_INPUT_ELEMENT_DESC));

// Each ComPtr takes its own reference, so device and root signature live at least as long as the
// builder.
NativeD3D12PipelineStateBuilder::NativeD3D12PipelineStateBuilder(ID3D12Device* device,
                                                                 ID3D12RootSignature* root_signature)
    : device_(device), root_signature_(root_signature) {}

D3D12_GRAPHICS_PIPELINE_STATE_DESC MakeNativeD3D12PipelineStateDesc(const NativeD3D12PipelineDescription& description,
                                                                    ID3D12RootSignature* root_signature,
                                                                    std::vector<D3D12_INPUT_ELEMENT_DESC>& elements) {
  // The reserved word stands where the scissor word would be.
  const std::array<std::uint32_t, 6> words = {description.state_words[0], description.state_words[1],
                                              description.state_words[2], description.state_words[3],
                                              description.state_words[4], description.reserved};
  const NativeBlendRasterDesc state = TranslateGuestBlendRasterState(words);

  // Starts from zero, so what is not set below stays off or 0, such as the stencil test, depth
  // bias and independent blending.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
  desc.pRootSignature = root_signature;
  desc.VS = {description.vertex_shader->data(), description.vertex_shader->size()};
  desc.PS = {description.pixel_shader->data(), description.pixel_shader->size()};

  // With independent blending off, Direct3D applies the first target's blend state to all render
  // targets.
  D3D12_RENDER_TARGET_BLEND_DESC& blend = desc.BlendState.RenderTarget[0];
  blend.BlendEnable = state.blend_enable ? TRUE : FALSE;
  blend.LogicOpEnable = FALSE;
  // These casts convert nothing: the translated state must already hold Direct3D's own enum
  // numbers.
  blend.SrcBlend = static_cast<D3D12_BLEND>(state.src_color);
  blend.DestBlend = static_cast<D3D12_BLEND>(state.dst_color);
  blend.BlendOp = static_cast<D3D12_BLEND_OP>(state.color_op);
  blend.SrcBlendAlpha = static_cast<D3D12_BLEND>(state.src_alpha);
  blend.DestBlendAlpha = static_cast<D3D12_BLEND>(state.dst_alpha);
  blend.BlendOpAlpha = static_cast<D3D12_BLEND_OP>(state.alpha_op);
  blend.LogicOp = D3D12_LOGIC_OP_NOOP;
  blend.RenderTargetWriteMask = state.write_mask;

  desc.RasterizerState.FillMode = static_cast<D3D12_FILL_MODE>(state.fill_mode);
  desc.RasterizerState.CullMode = static_cast<D3D12_CULL_MODE>(state.cull_mode);
  desc.RasterizerState.FrontCounterClockwise = state.front_counter_clockwise ? TRUE : FALSE;
  desc.RasterizerState.DepthClipEnable = state.depth_clip ? TRUE : FALSE;

  desc.DepthStencilState.DepthEnable = state.depth_enable ? TRUE : FALSE;
  desc.DepthStencilState.DepthWriteMask = state.depth_write ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
  desc.DepthStencilState.DepthFunc = static_cast<D3D12_COMPARISON_FUNC>(state.depth_func);

  // All sample bits are set; a mask of 0 would discard every sample.
  desc.SampleMask = 0xFFFFFFFFu;
  elements.clear();
  elements.reserve(description.input_elements.size());
  for (const NativeD3D12InputElementRecord& element : description.input_elements) {
    // The name pointer borrows the description's string, so no text is copied.
    elements.push_back({element.semantic_name.c_str(), element.semantic_index,
                        static_cast<DXGI_FORMAT>(element.format), element.input_slot, element.aligned_byte_offset,
                        static_cast<D3D12_INPUT_CLASSIFICATION>(element.input_classification),
                        element.instance_step_rate});
  }
  // Taken after the loop, when the vector no longer grows and its address is final. Shaders that
  // need no vertex input give a null pointer and a count of 0.
  desc.InputLayout = {elements.empty() ? nullptr : elements.data(), static_cast<UINT>(elements.size())};

  desc.PrimitiveTopologyType = static_cast<D3D12_PRIMITIVE_TOPOLOGY_TYPE>(description.topology_type);
  desc.NumRenderTargets = description.render_target_count;
  // The limit keeps the loop inside the format arrays, while NumRenderTargets above keeps the
  // count as given. With 3 targets, formats 0 to 2 are copied and the others stay
  // DXGI_FORMAT_UNKNOWN, which is 0.
  const std::uint32_t formats = std::min(description.render_target_count, kNativeD3D12MaxRenderTargets);
  for (std::uint32_t i = 0; i < formats; ++i) {
    desc.RTVFormats[i] = static_cast<DXGI_FORMAT>(description.render_target_formats[i]);
  }
  desc.DSVFormat = static_cast<DXGI_FORMAT>(description.depth_format);
  desc.SampleDesc = {description.sample_count, description.sample_quality};
  return desc;
}

std::unique_ptr<NativeD3D12PipelineStateObject> NativeD3D12PipelineStateBuilder::CreatePipelineState(
    const NativeD3D12PipelineDescription& description) {
  // Declared here because desc points into it until CreateGraphicsPipelineState returns.
  std::vector<D3D12_INPUT_ELEMENT_DESC> elements;
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC desc =
      MakeNativeD3D12PipelineStateDesc(description, root_signature_.Get(), elements);
  Microsoft::WRL::ComPtr<ID3D12PipelineState> state;
  // A failed result leaves as an exception, which the cache turns into an Unbuilt entry.
  CheckD3D12Result(device_->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&state)), "pipeline state creation");
  return std::make_unique<NativeD3D12PipelineState>(std::move(state));
}

std::unique_ptr<NativeD3D12PipelineCache> CreateNativeD3D12PipelineCache(
    ID3D12Device* device, ID3D12RootSignature* root_signature,
    std::span<const std::uint8_t> serialized_root_signature, NativeD3D12PipelineCacheOptions options) {
  // The bytes must be the serialized form of the same root signature: their digest goes into each
  // key and the manifest identity, while pipelines are built with the object.
  return std::make_unique<NativeD3D12PipelineCache>(
      std::make_unique<NativeD3D12PipelineStateBuilder>(device, root_signature),
      Sha256Digest(serialized_root_signature), std::move(options));
}

ID3D12PipelineState* AcquireNativeD3D12PipelineState(NativeD3D12PipelineCache& cache,
                                                     const NativeD3D12PipelineRequest& request) {
  // The cast is unchecked, so the cache must use a builder that returns NativeD3D12PipelineState,
  // as the function above arranges. No reference is added for the caller; the pointer is good
  // while the cache lives.
  return static_cast<NativeD3D12PipelineState*>(cache.Acquire(request))->Get();
}

}  // namespace qel::native
