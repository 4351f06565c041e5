#pragma once

// The key of the immediate mesh cache: draws that differ only in their
// vertex values share one mesh, whose vertices are updated in place.

#include <cstdint>

#include "native_graphics/resources/native_mesh_cache.h"

namespace qel::native {

// {vertex byte count (64 bits, low word first), declaration handle, vertex
// shader handle, reversed-depth flag + 2 x guest primitive type}.
inline NativeMeshKey MakeImmediateMeshKey(std::uint64_t vertex_bytes, std::uint32_t declaration,
                                          std::uint32_t vertex_shader, bool reversed_depth,
                                          std::uint32_t primitive) {
  NativeMeshKey key;
  key.words = {static_cast<std::uint32_t>(vertex_bytes), static_cast<std::uint32_t>(vertex_bytes >> 32), declaration,
               vertex_shader, (reversed_depth ? 1u : 0u) + 2u * primitive};
  return key;
}

}  // namespace qel::native
