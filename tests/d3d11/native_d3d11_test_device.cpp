/*
 * Compiles two small HLSL shaders at run time and supplies tests with a back end, a ready pipeline
 * description and probes for error text and reference counts. The bytecode is built on first
 * request and kept for the rest of the process, so later descriptions reuse it without compiling
 * again.
 */
#include "native_d3d11_test_device.h"

#include <d3dcompiler.h>

#include <stdexcept>
#include <string>

namespace qel::native::test {
namespace {

constexpr std::string_view kVertexSource = R"(
struct Output { float4 position : SV_Position; };
Output main(float2 position : POSITION) {
  Output output;
  output.position = float4(position, 0.0, 1.0);
  return output;
}
)";

constexpr std::string_view kPixelSource = R"(
cbuffer Colour : register(b0) { float4 colour; };
float4 main() : SV_Target { return colour; }
)";

const NativeBackendInputElement kPositionElement = {"POSITION", 0, 16 /* R32G32_FLOAT */, 0, 0, 0, 0};

}  // namespace

std::unique_ptr<D3D11Backend> MakeTestBackend() {
  std::unique_ptr<NativeRenderBackend> backend = CreateNativeD3D11Backend({0, 0});
  // The cast has no run-time check, so it relies on the factory making a D3D11Backend. Ownership
  // moves from one unique_ptr to the other with no gap in which anything can throw.
  return std::unique_ptr<D3D11Backend>(static_cast<D3D11Backend*>(backend.release()));
}

std::vector<std::uint8_t> CompileShader(std::string_view source, const char* entry, const char* profile) {
  Microsoft::WRL::ComPtr<ID3DBlob> code;
  Microsoft::WRL::ComPtr<ID3DBlob> errors;
  const HRESULT result =
      D3DCompile(source.data(), source.size(), nullptr, nullptr, nullptr, entry, profile, 0, 0, &code, &errors);
  if (FAILED(result)) {
    // The error blob can be null even on failure, so it is tested before its text is read.
    std::string text = errors
                           ? std::string(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize())
                           : std::string("no compiler text");
    throw std::runtime_error("shader compilation failed: " + text);
  }
  const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
  return {bytes, bytes + code->GetBufferSize()};
}

const std::vector<std::uint8_t>& TriangleVertexShader() {
  // A compile that throws leaves the static uninitialised, and the next call tries again.
  static const std::vector<std::uint8_t> bytecode = CompileShader(kVertexSource, "main", "vs_5_0");
  return bytecode;
}

const std::vector<std::uint8_t>& TrianglePixelShader() {
  static const std::vector<std::uint8_t> bytecode = CompileShader(kPixelSource, "main", "ps_5_0");
  return bytecode;
}

NativeBackendPipelineDesc TrianglePipelineDesc(const std::array<std::uint32_t, 6>& render_state) {
  NativeBackendPipelineDesc desc;
  desc.vertex_shader = TriangleVertexShader();
  desc.pixel_shader = TrianglePixelShader();
  desc.vertex_shader_key = 1;
  desc.pixel_shader_key = 2;
  // The span points at a namespace-scope constant, so it stays valid in the returned description;
  // a local element would dangle.
  desc.input_layout = std::span<const NativeBackendInputElement>(&kPositionElement, 1);
  desc.input_layout_key = 3;
  desc.render_state = render_state;
  desc.render_target_count = 1;
  desc.render_target_formats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  return desc;
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

ULONG ReferenceCount(IUnknown* object) {
  // Release returns the count after its decrement, which equals the count before AddRef: 2 goes to
  // 3 and back to 2. The object must not be null.
  object->AddRef();
  return object->Release();
}

}  // namespace qel::native::test
