#include "native_graphics/materials/native_material_constant_slot.h"

#include <algorithm>
#include <cstring>

namespace qel::native {

NativeWorldMatrixConstant FindWorldMatrixConstant(std::span<const NativeShaderConstantDescription> constants) {
  const NativeShaderConstantDescription* world = nullptr;
  for (const NativeShaderConstantDescription& constant : constants) {
    if (constant.name != "g_mWorld") continue;
    if (world != nullptr || constant.register_count != 4 || constant.first_register > 252) return {};
    world = &constant;
  }
  if (world == nullptr) return {};
  const std::uint64_t begin = world->first_register;
  const std::uint64_t end = begin + 4;
  for (const NativeShaderConstantDescription& constant : constants) {
    if (&constant == world || constant.register_count == 0) continue;
    const std::uint64_t first = constant.first_register;
    const std::uint64_t last = first + constant.register_count;
    if (first < end && begin < last) return {};
  }
  return {world->first_register, true};
}

bool NativeStaticMaterialLayoutEqual(const NativeStaticMaterialLayout& a, const NativeStaticMaterialLayout& b) {
  if (a.first_shader != b.first_shader || a.second_shader != b.second_shader) return false;
  const auto same_constant = [](const NativeShaderConstantDescription& x, const NativeShaderConstantDescription& y) {
    return x.name == y.name && x.first_register == y.first_register && x.register_count == y.register_count;
  };
  const auto same_binding = [](const NativeStaticMaterialLayout::Binding& x,
                               const NativeStaticMaterialLayout::Binding& y) {
    return x.name == y.name && x.first == y.first && x.second == y.second &&
           std::memcmp(x.words, y.words, sizeof(x.words)) == 0 && x.value == y.value && x.last == y.last;
  };
  return std::ranges::equal(a.constants, b.constants, same_constant) &&
         std::ranges::equal(a.bindings, b.bindings, same_binding) && a.words == b.words;
}

}  // namespace qel::native
