#pragma once

// What the motion-vector draws need of a model draw: whether its vertex
// shader takes bone indices and weights, and its batch world back in host
// order. Pure.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

struct NativeSkinningSemantics {
  bool blendIndices = false;
  bool blendWeights = false;
};

inline bool NativeSemanticIs(std::string_view name, std::string_view wanted) {
  if (name.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != wanted[i]) return false;
  }
  return true;
}

// Names compare without regard to case.
template <typename Name>
NativeSkinningSemantics FindSkinningSemanticsByName(std::span<const Name> names) {
  NativeSkinningSemantics found;
  for (const Name& name : names) {
    const std::string_view view(name);
    found.blendIndices = found.blendIndices || NativeSemanticIs(view, "BLENDINDICES");
    found.blendWeights = found.blendWeights || NativeSemanticIs(view, "BLENDWEIGHT");
  }
  return found;
}

inline NativeSkinningSemantics FindSkinningSemantics(std::span<const NativeBackendInputElement> declaration) {
  NativeSkinningSemantics found;
  for (const NativeBackendInputElement& element : declaration) {
    if (element.semantic_name == nullptr) continue;
    const std::string_view name(element.semantic_name);
    found.blendIndices = found.blendIndices || NativeSemanticIs(name, "BLENDINDICES");
    found.blendWeights = found.blendWeights || NativeSemanticIs(name, "BLENDWEIGHT");
  }
  return found;
}

// Word k of the result is the byte-swapped word (k mod 4) x 4 + k / 4.
inline std::array<std::uint32_t, 16> TransposeBigEndianMatrix(const std::array<std::uint32_t, 16>& words) {
  std::array<std::uint32_t, 16> out{};
  for (std::size_t k = 0; k < 16; ++k) {
    const std::uint32_t w = words[(k % 4) * 4 + k / 4];
    out[k] = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
  }
  return out;
}

// The same over 64 guest-order bytes, as host floats.
inline std::array<float, 16> TransposeBigEndianMatrix(std::span<const std::uint8_t, 64> bytes) {
  std::array<float, 16> out{};
  for (std::size_t k = 0; k < 16; ++k) {
    const std::uint8_t* w = bytes.data() + 4 * ((k % 4) * 4 + k / 4);
    out[k] = std::bit_cast<float>(std::uint32_t{w[0]} << 24 | std::uint32_t{w[1]} << 16 | std::uint32_t{w[2]} << 8 |
                                  std::uint32_t{w[3]});
  }
  return out;
}

}  // namespace qel::native
