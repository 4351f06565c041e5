/*
 * Generates big-endian 16-bit index bytes for quad, line and strip draws.
 * BuildNativeGeneratedIndices checks the count and picks the pattern, handing strips to
 * BuildNativeStripIndices, which makes its own, stricter check.
 */
#include "native_graphics/hooks/draw/native_index_patterns.h"

#include <stdexcept>

namespace qel::native {
namespace {

void PutIndex(std::vector<std::uint8_t>& bytes, std::uint64_t index) {
  bytes.push_back(static_cast<std::uint8_t>(index >> 8));
  bytes.push_back(static_cast<std::uint8_t>(index));
}

}  // namespace

std::vector<std::uint8_t> BuildNativeStripIndices(std::uint64_t vertex_count) {
  // The lower bound also keeps vertex_count - 2 from wrapping. The largest index is vertex_count -
  // 1, at most 65535, so it fits 16 bits. Five vertices give 0 1 2, 2 1 3 and 2 3 4: 18 bytes.
  if (vertex_count < 3 || vertex_count > kMaxGeneratedIndexVertices) {
    throw std::runtime_error("invalid native triangle strip size");
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(6 * (vertex_count - 2));
  for (std::uint64_t i = 0; i + 2 < vertex_count; ++i) {
    PutIndex(bytes, i + (i & 1));
    PutIndex(bytes, i | 1);
    PutIndex(bytes, i + 2);
  }
  return bytes;
}

std::shared_ptr<const NativeGeneratedIndices> BuildNativeGeneratedIndices(std::uint32_t type,
                                                                          std::uint64_t vertex_count) {
  const bool quads = type == static_cast<std::uint32_t>(NativeIndexPattern::kQuadList);
  const bool lines = type == static_cast<std::uint32_t>(NativeIndexPattern::kLineList);
  // One or two vertices pass here for a strip and are refused by the strip builder with its own
  // text.
  if (vertex_count < 1 || vertex_count > kMaxGeneratedIndexVertices || (quads && vertex_count % 4 != 0) ||
      (lines && vertex_count % 2 != 0)) {
    throw std::runtime_error("invalid generated index vertex count");
  }
  NativeGeneratedIndices pattern;
  if (quads) {
    // Six 2-byte indices per four vertices make 3 bytes a vertex: 8 vertices take 24.
    pattern.bytes.reserve(3 * vertex_count);
    for (std::uint64_t v = 0; v < vertex_count; v += 4) {
      for (const std::uint64_t corner : {0, 1, 2, 0, 2, 3}) PutIndex(pattern.bytes, v + corner);
    }
  } else if (lines) {
    pattern.bytes.reserve(2 * vertex_count);
    for (std::uint64_t v = 0; v < vertex_count; ++v) PutIndex(pattern.bytes, v);
  } else if (type == static_cast<std::uint32_t>(NativeIndexPattern::kTriangleStrip)) {
    pattern.bytes = BuildNativeStripIndices(vertex_count);
  } else {
    throw std::runtime_error("invalid native index pattern");
  }
  return std::make_shared<const NativeGeneratedIndices>(std::move(pattern));
}

}  // namespace qel::native
