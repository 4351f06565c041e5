/*
 * Helpers for drawing converted vertices straight through Direct3D 11: an input layout, a context
 * check, and a dynamic vertex buffer that grows on demand and never shrinks. Upload updates the
 * caller's buffer and capacity together, so the two must stay a pair from call to call. A refused
 * device or context call throws std::runtime_error with the text the caller supplied.
 */
#include "native_graphics/resources/native_immediate_stream_win.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "kuv/thread/thread_slot.h"

namespace qel::native::immediate_stream {

D3D11Ref<ID3D11InputLayout> CreateLayout(ID3D11Device& device, std::span<const NativeBackendInputElement> elements,
                                         const NativeCompiledShader& shader, const char* mismatch) {
  // Zeroed, so InstanceDataStepRate stays 0, as Direct3D 11 requires for per-vertex data.
  std::array<D3D11_INPUT_ELEMENT_DESC, 2> native{};
  for (std::size_t at = 0; at < elements.size() && at < native.size(); ++at) {
    native[at].SemanticName = elements[at].semantic_name;
    native[at].SemanticIndex = elements[at].semantic_index;
    native[at].Format = static_cast<DXGI_FORMAT>(elements[at].format);
    native[at].InputSlot = elements[at].input_slot;
    native[at].AlignedByteOffset = elements[at].aligned_byte_offset;
    native[at].InputSlotClass = D3D11_INPUT_PER_VERTEX_DATA;
  }
  D3D11Ref<ID3D11InputLayout> layout;
  // Direct3D checks the elements against the input signature in the shader's bytecode, so a layout
  // that does not fit the shader fails here.
  if (FAILED(device.CreateInputLayout(native.data(), static_cast<UINT>(elements.size()),
                                      shader.bytecode->GetBufferPointer(), shader.bytecode->GetBufferSize(),
                                      &layout)) ||
      !layout) {
    throw std::runtime_error(mismatch);
  }
  return layout;
}

bool IsImmediateContextOf(ID3D11DeviceContext& context, ID3D11Device* device) {
  D3D11Ref<ID3D11Device> owner;
  context.GetDevice(&owner);
  // A null device gives false, and so does a deferred context of the right device.
  return device != nullptr && owner.Get() == device && context.GetType() == D3D11_DEVICE_CONTEXT_IMMEDIATE;
}

void Upload(ID3D11Device& device, ID3D11DeviceContext& context, const std::vector<std::uint8_t>& bytes,
            D3D11Ref<ID3D11Buffer>& buffer, std::uint32_t& capacity, const char* creation_error,
            const char* upload_error) {
  const auto size = static_cast<std::uint32_t>(bytes.size());  // at most 384 KiB after conversion
  // With a capacity of 96, an upload of 64 bytes reuses the buffer and one of 192 replaces it. A
  // capacity of 0 makes the first non-empty upload create it.
  if (capacity < size) {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = size;
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    D3D11Ref<ID3D11Buffer> grown;
    if (FAILED(device.CreateBuffer(&desc, nullptr, &grown)) || !grown) throw std::runtime_error(creation_error);
    buffer = grown;
    capacity = size;
  }
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Discarding lets the GPU go on reading the previous contents without a wait. The old bytes are
  // lost, so each upload writes its data from offset 0.
  if (FAILED(context.Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
    throw std::runtime_error(upload_error);
  }
  std::memcpy(mapped.pData, bytes.data(), bytes.size());
  context.Unmap(buffer.Get(), 0);
}

// In a thread slot: a thread_local with a destructor crashed guest
// threads' exit under Wine.
std::vector<std::uint8_t>& Scratch() {
  static kuv::thread::ThreadSlot<std::vector<std::uint8_t>> scratch;
  return scratch.Get();
}

}  // namespace qel::native::immediate_stream
