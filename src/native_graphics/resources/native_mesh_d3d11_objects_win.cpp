/*
 * Connects buffers and meshes to Direct3D 11 by unwrapping the back end's objects and calling the
 * device or a context directly. Objects handed out carry their own COM reference inside a shared
 * pointer. Vertex updates go through the immediate context of the buffer's own device, and the
 * snapshot is replaced only after the new bytes are written. Triangle and line draws validate
 * their range first and then share one routine that binds the mesh and draws.
 */
#include <d3d11.h>
#include <wrl/client.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/resources/native_mesh_d3d11_objects.h"
#include "native_graphics/resources/native_vertex_buffer.h"

namespace qel::native {
namespace {

// The added reference belongs to the shared pointer, whose deleter gives it back, so the caller's
// own reference is unaffected. Null yields an empty pointer.
template <typename T>
std::shared_ptr<T> Retain(T* object) {
  if (!object) return nullptr;
  object->AddRef();
  return std::shared_ptr<T>(object, [](T* held) { held->Release(); });
}

}  // namespace

std::shared_ptr<ID3D11Buffer> RetainNativeD3D11Buffer(NativeBackendBuffer* buffer) {
  return Retain(NativeD3D11Buffer(buffer));
}

bool NativeBackendHasD3D11Device(NativeRenderBackend& backend) { return NativeD3D11Device(&backend) != nullptr; }

std::shared_ptr<ID3D11InputLayout> CreateNativeMeshInputLayout(NativeRenderBackend& backend,
                                                               std::span<const NativeBackendInputElement> elements,
                                                               NativeByteSpan bytecode, std::uint32_t& result) {
  result = 0;
  ID3D11Device* device = NativeD3D11Device(&backend);
  if (!device) return nullptr;
  std::vector<D3D11_INPUT_ELEMENT_DESC> descs;
  descs.reserve(elements.size());
  for (const NativeBackendInputElement& element : elements) {
    // Initialisers follow the field order of D3D11_INPUT_ELEMENT_DESC. The semantic name is copied
    // as a pointer, so the elements must outlive the creation call.
    descs.push_back({element.semantic_name, element.semantic_index, static_cast<DXGI_FORMAT>(element.format),
                     element.input_slot, element.aligned_byte_offset,
                     static_cast<D3D11_INPUT_CLASSIFICATION>(element.input_slot_class),
                     element.instance_step_rate});
  }
  Microsoft::WRL::ComPtr<ID3D11InputLayout> layout;
  const HRESULT hr = device->CreateInputLayout(descs.data(), static_cast<UINT>(descs.size()), bytecode.data(),
                                               bytecode.size(), layout.GetAddressOf());
  if (FAILED(hr) || !layout) {
    // The bits are kept as they are: E_INVALIDARG arrives as 0x80070057.
    result = static_cast<std::uint32_t>(hr);
    return nullptr;
  }
  // Retain adds a second reference before the ComPtr releases the one from creation, so the layout
  // survives the return.
  return Retain(layout.Get());
}

bool UpdateNativeVerticesOnBackendContext(NativeRenderBackend& backend, NativeVertexBuffer& buffer,
                                          NativeByteSpan vertices) {
  ID3D11Device* device = NativeD3D11Device(&backend);
  if (!device) return false;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
  // GetImmediateContext adds a reference, which the ComPtr releases on return or on a throw.
  device->GetImmediateContext(context.GetAddressOf());
  buffer.UpdateOnContext(*context.Get(), vertices);
  return true;
}

void NativeVertexBuffer::UpdateOnContext(ID3D11DeviceContext& context, NativeByteSpan guest) {
  if (!dynamic_) throw std::runtime_error("cannot update immutable native mesh");
  if (!d3d11_buffer_) {
    throw std::runtime_error("this mesh's vertices are not on a D3D11 backend and cannot be updated through a context");
  }
  Microsoft::WRL::ComPtr<ID3D11Device> buffer_device;
  Microsoft::WRL::ComPtr<ID3D11Device> context_device;
  d3d11_buffer_->GetDevice(buffer_device.GetAddressOf());
  context.GetDevice(context_device.GetAddressOf());
  // A deferred context of the right device is refused too, since it would only record the write
  // for later.
  if (buffer_device.Get() != context_device.Get() || context.GetType() != D3D11_DEVICE_CONTEXT_IMMEDIATE) {
    throw std::runtime_error("native mesh update requires owning immediate context");
  }
  std::vector<std::uint8_t> host;
  // Prepared before mapping, so a throw here cannot leave the buffer mapped.
  NativeGuestBytes copy = PrepareUpdate(guest, host);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Discarding makes the old contents undefined, so the whole converted vertex data is copied
  // rather than just the changed part.
  if (FAILED(context.Map(d3d11_buffer_.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)) || !mapped.pData) {
    throw std::runtime_error("native mesh vertex update map failed");
  }
  std::memcpy(mapped.pData, host.data(), host.size());
  context.Unmap(d3d11_buffer_.get(), 0);
  // Comes last so that a failed map leaves the old snapshot, which later comparisons read, in
  // place.
  TakeSnapshot(std::move(copy));
}

// Does not check the range or topology itself; the triangle and line callers validate before they
// get here. The bindings stay set on the context afterwards.
void NativeIndexedMesh::DrawOnContext(ID3D11DeviceContext& context, std::uint32_t first, std::uint32_t count,
                                      std::int32_t base, std::uint32_t topology) const {
  ID3D11Buffer* vertices = vertex_buffer_->d3d11_buffer();
  ID3D11Buffer* indices = index_buffer_->d3d11_buffer();
  if (!vertices || !indices || !d3d11_input_layout_) {
    throw std::runtime_error("this mesh is not on a D3D11 backend and cannot be drawn through a context");
  }
  const UINT stride = host_stride_;
  const UINT offset = 0;
  context.IASetInputLayout(d3d11_input_layout_.get());
  context.IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
  context.IASetIndexBuffer(indices, static_cast<DXGI_FORMAT>(index_buffer_->format()), 0);
  context.IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology));
  // DrawIndexed takes the count before the first index, the reverse of this method's parameters.
  context.DrawIndexed(count, first, base);
}

void NativeIndexedMesh::DrawTrianglesOnContext(ID3D11DeviceContext& context, std::uint32_t first, std::uint32_t count,
                                               std::int32_t base) const {
  // Runs before any context state is changed.
  ValidateTriangles(first, count, base);
  DrawOnContext(context, first, count, base, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
}

void NativeIndexedMesh::DrawLinesOnContext(ID3D11DeviceContext& context, std::uint32_t first, std::uint32_t count,
                                           std::int32_t base) const {
  ValidateLines(first, count, base);
  DrawOnContext(context, first, count, base, D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
}

}  // namespace qel::native
