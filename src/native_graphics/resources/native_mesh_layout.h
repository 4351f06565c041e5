#pragma once

// The host vertex layout of a guest vertex declaration for one vertex
// shader: one input element and one conversion record per host attribute,
// declared attributes first, then a constant default for every shader input
// the declaration does not supply.

#include <cstdint>
#include <string>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/resources/native_mesh_shader.h"
#include "native_graphics/resources/native_owned_input_layout.h"
#include "native_graphics/resources/native_vertex_buffer.h"

namespace qel::native {

// A guest declaration element is 12 big-endian bytes: u16 stream, u16 offset,
// u32 type, u8 method, u8 usage, u8 usage index, u8 padding.
inline constexpr std::uint32_t kGuestDeclarationElementSize = 12;
inline constexpr std::uint32_t kGuestDeclarationLimit = 768;

struct NativeMeshLayout {
  NativeOwnedInputLayout elements;
  std::vector<NativeVertexConversion> conversions;
  std::uint32_t host_stride = 0;
};

// The semantic name of a guest usage, or null for a usage that is refused.
const char* NativeMeshSemanticName(std::uint32_t usage);

// The declaration and default passes; the declaration and stride must have
// passed the mesh's input checks.
NativeMeshLayout BuildNativeMeshLayout(const NativeMeshShader& shader, NativeByteSpan declaration,
                                       std::uint32_t guest_stride);

// The text of a failed Direct3D 11 input layout.
std::string NativeMeshInputLayoutMismatch(const NativeMeshShader& shader, std::uint32_t result,
                                          std::uint32_t guest_stride, const NativeMeshLayout& layout);

}  // namespace qel::native
