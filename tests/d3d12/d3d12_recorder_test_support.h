/*
 * Lets tests draw through the real device recorder. MakeRecorderBackend installs a factory that
 * calls CreateD3D12Recorder, and RecorderOf hands that recorder back by its concrete type.
 * MakeRecorderPipelineState compiles the shaders held here as strings and builds a pipeline for
 * the root signature the caller passes. kCoveringTriangle and ColourDesc supply vertices and
 * textures that fit that pipeline's input layout and target format.
 */
#pragma once

// A back end with the real device recorder, and pipelines made for its root
// signature: the vertex shader offsets a float2 position by vertex constants
// b0; one pixel shader returns pixel constants b0, the other samples t0/s0
// at the centre and multiplies by them.

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_recorder.h"

#include <windows.h>
#include <d3d12.h>
#include <d3dcompiler.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::native::test {

inline NativeD3D12Options RecorderBackendOptions() {
  NativeD3D12Options options = NativeD3D12RegistryOptions(false);
  options.upload_bytes = 8 * 1024 * 1024;
  options.view_descriptors = 16384;
  options.sampler_tables = 16;
  options.buffer_pool_heap_bytes = 1024 * 1024;
  options.buffer_pool_max_buffer_bytes = 64 * 1024;
  return options;
}

inline std::unique_ptr<D3D12Backend> MakeRecorderBackend(NativeD3D12Options options = RecorderBackendOptions()) {
  D3D12BackendParts parts;
  // The factory captures nothing and receives the back end as an argument, so it stays valid once
  // this function's locals are gone.
  parts.recorder = [](D3D12Backend& backend, std::uint32_t index) { return CreateD3D12Recorder(backend, index); };
  return std::make_unique<D3D12Backend>(std::move(options), std::move(parts));
}

// Throws std::bad_cast when the recorder at this index is of another type, as in a back end built
// from other parts. The caller gets a reference and no ownership.
inline D3D12Recorder& RecorderOf(D3D12Backend& backend, std::uint32_t index = 0) {
  return dynamic_cast<D3D12Recorder&>(backend.DeviceRecorder(index));
}

inline std::vector<std::uint8_t> CompileRecorderShader(const char* source, const char* target) {
  Microsoft::WRL::ComPtr<ID3DBlob> code, errors;
  const HRESULT result = D3DCompile(source, std::char_traits<char>::length(source), "recorder_test", nullptr,
                                    nullptr, "main", target, 0, 0, &code, &errors);
  if (FAILED(result)) {
    // The compiler may leave the error blob null, so it is tested before its text is read.
    throw std::runtime_error(std::string("shader compile failed: ") +
                             (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "no message"));
  }
  const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
  // Copies the bytecode into the vector, as the blob is released when this function returns.
  return {bytes, bytes + code->GetBufferSize()};
}

// Positions are already in clip space, with w fixed at 1, so no matrix is needed. With offset.x at
// 1, a vertex at x = -1 lands at 0, the middle of the viewport.
inline constexpr const char* kRecorderVertexShader =
    "cbuffer Offset : register(b0) { float4 offset; };\n"
    "float4 main(float2 pos : POSITION) : SV_Position { return float4(pos + offset.xy, 0.0, 1.0); }\n";
inline constexpr const char* kRecorderTintShader =
    "cbuffer Tint : register(b0) { float4 tint; };\n"
    "float4 main(float4 pos : SV_Position) : SV_Target { return tint; }\n";
// All pixels sample the same point, so the target gets one flat colour: a texel with red 1.0 and a
// tint with red 0.5 give 0.5. In a 2x2 texture that point is the corner shared by all four texels,
// so a texture of one colour keeps the result independent of the filter.
inline constexpr const char* kRecorderSamplingShader =
    "Texture2D colour : register(t0);\n"
    "SamplerState point_sampler : register(s0);\n"
    "cbuffer Tint : register(b0) { float4 tint; };\n"
    "float4 main(float4 pos : SV_Position) : SV_Target {\n"
    "  return colour.Sample(point_sampler, float2(0.5, 0.5)) * tint; }\n";

// One RGBA8 target, no depth, triangle list, blending off.
inline Microsoft::WRL::ComPtr<ID3D12PipelineState> MakeRecorderPipelineState(ID3D12Device* device,
                                                                             ID3D12RootSignature* root,
                                                                             bool sampling) {
  // The three statics are compiled on the first call and reused afterwards, whichever pipeline is
  // asked for. A compile error in any of them therefore throws even if the other pixel shader was
  // wanted, and the failed static is tried again on the next call.
  static const std::vector<std::uint8_t> vs = CompileRecorderShader(kRecorderVertexShader, "vs_5_0");
  static const std::vector<std::uint8_t> tint = CompileRecorderShader(kRecorderTintShader, "ps_5_0");
  static const std::vector<std::uint8_t> sample = CompileRecorderShader(kRecorderSamplingShader, "ps_5_0");
  const std::vector<std::uint8_t>& ps = sampling ? sample : tint;
  static const D3D12_INPUT_ELEMENT_DESC layout[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};
  // Zero is right for the fields left alone, but not for those set below: a write mask or sample
  // mask of 0 would discard all colour output, and 0 is no valid fill or cull mode.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
  desc.pRootSignature = root;
  desc.VS = {vs.data(), vs.size()};
  desc.PS = {ps.data(), ps.size()};
  desc.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  desc.SampleMask = 0xFFFFFFFFu;
  desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  // Without culling, the winding order of a test's triangle does not decide whether it is drawn.
  desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  desc.RasterizerState.DepthClipEnable = TRUE;
  desc.InputLayout = {layout, 1};
  desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  desc.NumRenderTargets = 1;
  // Must match the format of the render target bound for the draw; ColourDesc gives the same
  // format by number.
  desc.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  Microsoft::WRL::ComPtr<ID3D12PipelineState> state;
  if (FAILED(device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&state)))) {
    throw std::runtime_error("test pipeline creation failed");
  }
  return state;
}

// A covering triangle for any target, as float2 positions.
inline constexpr float kCoveringTriangle[] = {-1.0f, -1.0f, -1.0f, 3.0f, 3.0f, -1.0f};

// Pass true for target when the texture is to be drawn into. Fields not set here keep the defaults
// of NativeBackendTextureDesc.
inline NativeBackendTextureDesc ColourDesc(std::uint32_t width, std::uint32_t height, bool target) {
  NativeBackendTextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = 28;  // R8G8B8A8_UNORM
  desc.render_target = target;
  return desc;
}

}  // namespace qel::native::test
