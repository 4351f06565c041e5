/*
 * Locates a shader's "g_mWorld" matrix and compares static material layouts. Both lookup overloads
 * share one search and differ just in the lambda that reads the first register, so shader
 * constants and scene vertex parameters obey the same rules. The program lookup wraps that result
 * in an optional; the layout comparison is independent of it.
 */
#include "native_graphics/materials/native_material_constant_slot.h"

#include <algorithm>
#include <cstring>

#include "native_graphics/materials/native_scene_material_program.h"

namespace qel::native {

namespace {

// The one "g_mWorld" of four registers from at most 252 that no other
// constant overlaps; `first` gives a description's first register.
template <typename Description, typename First>
NativeWorldMatrixConstant FindWorld(std::span<const Description> constants, First first) {
  const Description* world = nullptr;
  for (const Description& constant : constants) {
    if (constant.name != "g_mWorld") continue;
    // A second "g_mWorld" rejects the whole list instead of letting the first one win. The limit
    // of 252 keeps the matrix's last register at 255 or below.
    if (world != nullptr || constant.register_count != 4 || first(constant) > 252) return {};
    world = &constant;
  }
  if (world == nullptr) return {};
  const std::uint64_t begin = first(*world);
  const std::uint64_t end = begin + 4;
  for (const Description& constant : constants) {
    // An empty constant occupies no register, yet one at 5 would pass the overlap test below
    // against a matrix at 4.
    if (&constant == world || constant.register_count == 0) continue;
    // Sixty-four bits keep low + count from wrapping. Ranges are half-open: a matrix at 4 covers 4
    // to 7, so a constant starting at 8 is accepted and one covering 2 to 4 is not.
    const std::uint64_t low = first(constant);
    const std::uint64_t high = low + constant.register_count;
    if (low < end && begin < high) return {};
  }
  return {first(*world), true};
}

}  // namespace

NativeWorldMatrixConstant FindWorldMatrixConstant(std::span<const NativeShaderConstantDescription> constants) {
  return FindWorld(constants, [](const NativeShaderConstantDescription& c) { return c.first_register; });
}

NativeWorldMatrixConstant FindWorldMatrixConstant(std::span<const NativeSceneVertexParameter> parameters) {
  return FindWorld(parameters, [](const NativeSceneVertexParameter& p) { return p.register_index; });
}

// Every rejection becomes an empty optional, which leaves register 0 as a valid answer.
std::optional<std::uint32_t> NativeProgramWorldRegister(const NativeSceneMaterialProgram& program) {
  const NativeWorldMatrixConstant world = FindWorldMatrixConstant(program.vertex_parameters);
  if (!world.found) return std::nullopt;
  return world.register_index;
}

// Order counts: the same constants or bindings in another sequence make the layouts unequal.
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
