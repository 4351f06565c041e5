/*
 * Draws guest position triangles through a Direct3D 11 immediate context. The constructor checks
 * the shader and creates the input layout once; each Draw converts the guest bytes into scratch
 * storage, uploads them and issues a non-indexed triangle list. Draw itself sets only input
 * assembler state, so the caller binds the shaders.
 */
#include <stdexcept>

#include "native_graphics/resources/native_immediate_geometry.h"
#include "native_graphics/resources/native_immediate_stream_win.h"
#include "native_graphics/resources/native_position_triangle_stream.h"

namespace qel::native {

NativePositionTriangleStream::NativePositionTriangleStream(ID3D11Device* device,
                                                           const NativeCompiledShader& vertex_shader)
    : device_(device) {
  const bool has_code = vertex_shader.stage == 0 && vertex_shader.bytecode;
  // The shader object is required only when there is a device; bytecode of stage 0 is required
  // either way.
  if (!has_code || (device != nullptr && !vertex_shader.vertex_shader)) {
    throw std::runtime_error("position triangles require a native vertex shader");
  }
  if (device == nullptr) return;
  input_layout_ = immediate_stream::CreateLayout(*device, PositionTriangleInputLayout(), vertex_shader,
                                                 "position triangle input layout mismatch");
}

void NativePositionTriangleStream::Draw(ID3D11DeviceContext& context, NativeByteSpan guest) {
  if (!immediate_stream::IsImmediateContextOf(context, device_.Get())) {
    throw std::runtime_error("position triangles require matching immediate context");
  }
  std::vector<std::uint8_t>& scratch = immediate_stream::Scratch();
  ConvertPositionTriangles(guest, scratch);
  immediate_stream::Upload(*device_.Get(), context, scratch, vertex_buffer_, capacity_,
                           "position triangle buffer creation failed", "position triangle upload failed");
  // Taken after Upload, which is handed `vertex_buffer_` and may create the buffer.
  ID3D11Buffer* buffer = vertex_buffer_.Get();
  const UINT stride = kPositionTriangleStride;
  const UINT offset = 0;
  context.IASetInputLayout(input_layout_.Get());
  context.IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
  context.IASetIndexBuffer(nullptr, DXGI_FORMAT_UNKNOWN, 0);
  context.IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // The vertex count comes from the converted bytes, not from the guest size.
  context.Draw(static_cast<UINT>(scratch.size() / kPositionTriangleStride), 0);
}

}  // namespace qel::native
