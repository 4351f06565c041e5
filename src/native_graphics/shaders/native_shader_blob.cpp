/*
 * Copies a span of bytes into a newly created D3D blob, and throws rather than return one that is
 * missing or of another size.
 */
#include "native_graphics/shaders/native_shader_blob.h"

#include <d3dcompiler.h>

#include <cstring>
#include <stdexcept>

namespace qel::native {

Microsoft::WRL::ComPtr<ID3DBlob> CreateShaderBlob(std::span<const std::uint8_t> bytes) {
  Microsoft::WRL::ComPtr<ID3DBlob> blob;
  if (FAILED(D3DCreateBlob(bytes.size(), &blob)) || !blob || blob->GetBufferSize() != bytes.size()) {
    throw std::runtime_error("shader blob allocation failed");
  }
  if (!bytes.empty()) std::memcpy(blob->GetBufferPointer(), bytes.data(), bytes.size());
  return blob;
}

}  // namespace qel::native
