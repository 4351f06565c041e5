/*
 * One call creates the device, then the root signature, which needs the device, and last the
 * shaders. Each step that fails throws a runtime_error, so a caller never receives a half-filled
 * result. The functions are inline, so several test sources can include them.
 */
#pragma once

// A Direct3D 12 device on the default adapter, a root signature that takes
// an input layout, and two small compiled shaders for pipeline tests.

#include <windows.h>
#include <d3d12.h>
#include <d3dcompiler.h>
#include <wrl/client.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::test {

// The byte vectors are copies, so they do not depend on the compiler's blobs, which are released
// when the functions below return.
struct D3D12PipelineTestDevice {
  Microsoft::WRL::ComPtr<ID3D12Device> device;
  Microsoft::WRL::ComPtr<ID3D12RootSignature> root_signature;
  std::vector<std::uint8_t> serialized_root_signature;
  std::vector<std::uint8_t> vertex_shader;
  std::vector<std::uint8_t> pixel_shader;
};

inline std::vector<std::uint8_t> CompileTestShader(const char* source, const char* target) {
  Microsoft::WRL::ComPtr<ID3DBlob> code, errors;
  const HRESULT result =
      D3DCompile(source, std::char_traits<char>::length(source), "pipeline_test", nullptr, nullptr, "main", target,
                 D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &errors);
  if (FAILED(result)) {
    // The compiler does not hand out a message blob for every failure, so the pointer is tested
    // before its text is read.
    throw std::runtime_error(std::string("shader compile failed: ") +
                             (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "no message"));
  }
  const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
  return {bytes, bytes + code->GetBufferSize()};
}

// Throws when no device can be made.
inline D3D12PipelineTestDevice MakeD3D12PipelineTestDevice() {
  D3D12PipelineTestDevice out;
  // A null adapter asks for the default one, and 11_0 is the lowest feature level the device must
  // reach.
  if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&out.device)))) {
    throw std::runtime_error("no Direct3D 12 device");
  }
  D3D12_ROOT_SIGNATURE_DESC desc{};
  // Without this flag, a pipeline that has an input layout could not be created over this root
  // signature.
  desc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
  Microsoft::WRL::ComPtr<ID3DBlob> blob, errors;
  if (FAILED(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &errors))) {
    throw std::runtime_error("root signature serialization failed");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(blob->GetBufferPointer());
  out.serialized_root_signature.assign(bytes, bytes + blob->GetBufferSize());
  if (FAILED(out.device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                             IID_PPV_ARGS(&out.root_signature)))) {
    throw std::runtime_error("root signature creation failed");
  }
  // The inputs, three floats for POSITION and two for TEXCOORD0, fix the input layout a pipeline
  // with this shader needs.
  out.vertex_shader = CompileTestShader(
      "struct VOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };\n"
      "VOut main(float3 pos : POSITION, float2 uv : TEXCOORD0) {\n"
      "  VOut o; o.pos = float4(pos, 1.0); o.uv = uv; return o; }\n",
      "vs_5_0");
  out.pixel_shader = CompileTestShader(
      "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {\n"
      "  return float4(uv, 0.5, 1.0); }\n",
      "ps_5_0");
  return out;
}

}  // namespace qel::test
