/*
 * Converts guest quad vertices to native ones and draws them on the device's immediate context as
 * a triangle list or a strip. Both public draws go through DrawVertices, which checks the context,
 * converts into the shared scratch vector, uploads that to the stream's vertex buffer and then
 * sets the input assembler. Shaders, targets and the remaining state are whatever the caller has
 * bound.
 */
#include <stdexcept>

#include "native_graphics/resources/native_immediate_geometry.h"
#include "native_graphics/resources/native_immediate_stream_win.h"
#include "native_graphics/resources/native_post_quad_stream.h"

namespace qel::native {

NativePostQuadStream::NativePostQuadStream(ID3D11Device* device, const NativeCompiledShader& vertex_shader)
    : device_(device) {
  const bool has_code = vertex_shader.stage == 0 && vertex_shader.bytecode;
  // Bytecode is needed in either case; the shader object only when there is a device to run it on.
  if (!has_code || (device != nullptr && !vertex_shader.vertex_shader)) {
    throw std::runtime_error("quad stream requires native vertex shader");
  }
  if (device == nullptr) return;
  input_layout_ = immediate_stream::CreateLayout(*device, PostQuadInputLayout(), vertex_shader,
                                                 "native post quad input layout mismatch");
}

void NativePostQuadStream::Draw(ID3D11DeviceContext& context, NativeByteSpan guest) {
  DrawVertices(context, guest, false);
}

void NativePostQuadStream::DrawStrip(ID3D11DeviceContext& context, NativeByteSpan guest) {
  DrawVertices(context, guest, true);
}

void NativePostQuadStream::DrawVertices(ID3D11DeviceContext& context, NativeByteSpan guest, bool strip) {
  // A deferred context, or another device's, must not get this device's
  // buffer.
  if (!immediate_stream::IsImmediateContextOf(context, device_.Get())) {
    throw std::runtime_error("post quads require matching immediate context");
  }
  std::vector<std::uint8_t>& scratch = immediate_stream::Scratch();
  ConvertQuadVertices(guest, strip, scratch);
  immediate_stream::Upload(*device_.Get(), context, scratch, vertex_buffer_, capacity_,
                           "native quad vertex buffer creation failed", "native quad vertex upload failed");
  ID3D11Buffer* buffer = vertex_buffer_.Get();
  const UINT stride = kPostQuadStride;
  const UINT offset = 0;
  context.IASetInputLayout(input_layout_.Get());
  context.IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
  // The draw is not indexed: vertices are taken in buffer order.
  context.IASetIndexBuffer(nullptr, DXGI_FORMAT_UNKNOWN, 0);
  context.IASetPrimitiveTopology(strip ? D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // The count comes from the converted bytes, not the guest span: six strides of scratch draw six
  // vertices.
  context.Draw(static_cast<UINT>(scratch.size() / kPostQuadStride), 0);
}

}  // namespace qel::native
