#pragma once

#include <d3d11.h>
#include <d3d11shader.h>
#include <d3dcommon.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>

namespace qel::native {

// One compiled shader stage. Moved between owners, never copied. Members are
// declared in reverse release order: destruction releases the instanced
// bytecode, the pixel shader, the vertex shader, the reflection and the
// bytecode, then the two strings.
struct NativeCompiledShader {
  std::uint8_t stage = 0;  // 0 vertex, 1 pixel
  std::string entry_name;
  std::string profile;
  std::uint64_t source_hash = 0;  // FNV-1a of the HLSL as received
  std::uint64_t source_length = 0;
  Microsoft::WRL::ComPtr<ID3DBlob> bytecode;
  Microsoft::WRL::ComPtr<ID3D11ShaderReflection> reflection;
  Microsoft::WRL::ComPtr<ID3D11VertexShader> vertex_shader;
  Microsoft::WRL::ComPtr<ID3D11PixelShader> pixel_shader;
  Microsoft::WRL::ComPtr<ID3DBlob> instanced_bytecode;
  std::uint32_t world_buffer_slot = 0;
  std::uint32_t world_offset = 0;

  NativeCompiledShader() = default;
  NativeCompiledShader(NativeCompiledShader&&) noexcept = default;
  NativeCompiledShader& operator=(NativeCompiledShader&&) noexcept = default;
  NativeCompiledShader(const NativeCompiledShader&) = delete;
  NativeCompiledShader& operator=(const NativeCompiledShader&) = delete;

  bool IsPixel() const { return stage == 1; }
};

}  // namespace qel::native
