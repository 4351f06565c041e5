#pragma once

// Index patterns that turn the guest's non-indexed quad, line and strip
// draws into indexed ones. The bytes are 16-bit indices, high byte first, as
// guest index buffers hold them, so the mesh cache takes them like guest
// indices. A pattern never changes once built; callers keep one per
// (type, vertex count) and hand it to any number of draws, on any thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "native_graphics/resources/native_generated_indices.h"

namespace qel::native {

enum class NativeIndexPattern : std::uint32_t {
  kQuadList = 0,
  kLineList = 1,
  kTriangleStrip = 2,
};

inline constexpr std::uint64_t kMaxGeneratedIndexVertices = 65536;

// Quads give 0 1 2 0 2 3 per four vertices, lines 0 .. n-1, strips their
// triangles. A count outside 1..65536, or not whole quads or lines, gives
// "invalid generated index vertex count"; another type "invalid native
// index pattern". The count is taken whole, so no caller's narrowing can
// turn a huge count into a small one.
std::shared_ptr<const NativeGeneratedIndices> BuildNativeGeneratedIndices(std::uint32_t type,
                                                                          std::uint64_t vertex_count);

// Triangle i is (i + (i & 1), i | 1, i + 2): every triangle keeps the first
// one's winding. "invalid native triangle strip size" outside 3..65536.
std::vector<std::uint8_t> BuildNativeStripIndices(std::uint64_t vertex_count);

}  // namespace qel::native
