/*
 * Answers for builds without Direct3D 11: objects are null and the device test is false. Acquire
 * throws when a dynamic update without a recorder gets false here.
 */
#include "native_graphics/resources/native_mesh_d3d11_objects.h"

namespace qel::native {

std::shared_ptr<ID3D11Buffer> RetainNativeD3D11Buffer(NativeBackendBuffer*) { return nullptr; }

bool NativeBackendHasD3D11Device(NativeRenderBackend&) { return false; }

std::shared_ptr<ID3D11InputLayout> CreateNativeMeshInputLayout(NativeRenderBackend&,
                                                               std::span<const NativeBackendInputElement>,
                                                               NativeByteSpan, std::uint32_t& result) {
  // Zero tells the caller that no creation was attempted.
  result = 0;
  return nullptr;
}

bool UpdateNativeVerticesOnBackendContext(NativeRenderBackend&, NativeVertexBuffer&, NativeByteSpan) { return false; }

}  // namespace qel::native
