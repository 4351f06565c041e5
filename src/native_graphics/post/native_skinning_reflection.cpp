/*
 * Collects two flags from a shader's inputs by matching their semantic names, so a shader reading
 * both bone indices and weights yields 0x0101.
 */
#include "native_graphics/post/native_skinning_reflection.h"

#include "native_graphics/world/native_skinning_semantics.h"

namespace qel::native {

std::uint16_t FindSkinningSemantics(const NativeShaderReflection* reflection) {
  if (reflection == nullptr) return 0;
  ReflectedShaderCounts counts;
  if (!reflection->Describe(counts)) return 0;
  std::uint16_t flags = 0;
  for (std::uint32_t i = 0; i < counts.input_parameters; ++i) {
    ReflectedParameter parameter;
    // An input that cannot be read is skipped, and flags found on the others still count.
    if (!reflection->Input(i, parameter)) continue;
    // Declared but never read: the draw does not take it.
    if (parameter.read_write_mask == 0 || parameter.semantic_index != 0) continue;
    if (NativeSemanticIs(parameter.semantic_name, "BLENDINDICES")) flags |= kNativeSkinningIndices;
    if (NativeSemanticIs(parameter.semantic_name, "BLENDWEIGHT")) flags |= kNativeSkinningWeights;
  }
  return flags;
}

}  // namespace qel::native
