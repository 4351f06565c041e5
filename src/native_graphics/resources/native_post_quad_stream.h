#pragma once

// Post quads drawn straight through a Direct3D 11 immediate context, with
// an input layout of their own and a dynamic vertex buffer that only
// grows. The thread that owns the immediate context.

#include <d3d11.h>

#include <cstdint>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/shaders/native_compiled_shader.h"

namespace qel::native {

class NativePostQuadStream {
 public:
  // Without a device only the shader is checked, and drawing cannot run.
  NativePostQuadStream(ID3D11Device* device, const NativeCompiledShader& vertex_shader);

  // Whole quads (two triangles each) and strips. The context must be this
  // device's immediate context.
  void Draw(ID3D11DeviceContext& context, NativeByteSpan guest);
  void DrawStrip(ID3D11DeviceContext& context, NativeByteSpan guest);

  std::uint32_t capacity() const { return capacity_; }

 private:
  void DrawVertices(ID3D11DeviceContext& context, NativeByteSpan guest, bool strip);

  D3D11Ref<ID3D11Device> device_;
  D3D11Ref<ID3D11InputLayout> input_layout_;
  D3D11Ref<ID3D11Buffer> vertex_buffer_;
  std::uint32_t capacity_ = 0;
};

}  // namespace qel::native
