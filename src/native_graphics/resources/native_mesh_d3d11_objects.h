#pragma once

// The Direct3D 11 objects that buffers and meshes keep beside their
// back-end objects, so that Direct3D 11 draw paths can bypass the recorder.
// On other back ends (and in native builds) every answer is null.

#include <cstdint>
#include <memory>
#include <span>

#include "native_graphics/backend/native_render_backend.h"

struct ID3D11Buffer;
struct ID3D11InputLayout;

namespace qel::native {

class NativeVertexBuffer;

// One reference to the buffer's Direct3D 11 object, or null.
std::shared_ptr<ID3D11Buffer> RetainNativeD3D11Buffer(NativeBackendBuffer* buffer);

// Whether the back end has a Direct3D 11 device.
bool NativeBackendHasD3D11Device(NativeRenderBackend& backend);

// The input layout of `elements` for `bytecode` on the back end's Direct3D 11
// device. Null with `result` 0 without such a device; null with the failing
// result code when creation fails.
std::shared_ptr<ID3D11InputLayout> CreateNativeMeshInputLayout(NativeRenderBackend& backend,
                                                               std::span<const NativeBackendInputElement> elements,
                                                               NativeByteSpan bytecode, std::uint32_t& result);

// Rewrites a dynamic buffer's vertices through its back end's Direct3D 11
// immediate context; false when the back end has no Direct3D 11 device.
bool UpdateNativeVerticesOnBackendContext(NativeRenderBackend& backend, NativeVertexBuffer& buffer,
                                          NativeByteSpan vertices);

}  // namespace qel::native
