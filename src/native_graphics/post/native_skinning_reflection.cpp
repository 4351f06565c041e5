#include "native_graphics/post/native_skinning_reflection.h"

#include <string_view>

namespace qel::native {
namespace {

bool SameSemantic(std::string_view name, std::string_view wanted) {
  if (name.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != wanted[i]) return false;
  }
  return true;
}

}  // namespace

std::uint16_t FindSkinningSemantics(const NativeShaderReflection* reflection) {
  if (reflection == nullptr) return 0;
  ReflectedShaderCounts counts;
  if (!reflection->Describe(counts)) return 0;
  std::uint16_t flags = 0;
  for (std::uint32_t i = 0; i < counts.input_parameters; ++i) {
    ReflectedParameter parameter;
    if (!reflection->Input(i, parameter)) continue;
    // Declared but never read: the draw does not take it.
    if (parameter.read_write_mask == 0 || parameter.semantic_index != 0) continue;
    if (SameSemantic(parameter.semantic_name, "BLENDINDICES")) flags |= kNativeSkinningIndices;
    if (SameSemantic(parameter.semantic_name, "BLENDWEIGHT")) flags |= kNativeSkinningWeights;
  }
  return flags;
}

}  // namespace qel::native
