#pragma once

// What the two Direct3D 11 immediate streams share.

#include <d3d11.h>

#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/shaders/native_compiled_shader.h"

namespace qel::native::immediate_stream {

// The stream's layout over the shader's bytecode; throws `mismatch` when
// the device refuses it.
D3D11Ref<ID3D11InputLayout> CreateLayout(ID3D11Device& device, std::span<const NativeBackendInputElement> elements,
                                         const NativeCompiledShader& shader, const char* mismatch);

// True when the context is the device's immediate context.
bool IsImmediateContextOf(ID3D11DeviceContext& context, ID3D11Device* device);

// Grows the buffer to the bytes when needed (a failed creation keeps the
// old buffer and capacity) and writes them with a discarding map.
void Upload(ID3D11Device& device, ID3D11DeviceContext& context, const std::vector<std::uint8_t>& bytes,
            D3D11Ref<ID3D11Buffer>& buffer, std::uint32_t& capacity, const char* creation_error,
            const char* upload_error);

std::vector<std::uint8_t>& Scratch();

}  // namespace qel::native::immediate_stream
