#pragma once

// Whether a model draw's own vertex shader reads bone indices and weights,
// from its reflection: the velocity re-render takes the weighted skinned
// variant only where the draw itself reads BLENDWEIGHT.

#include <cstdint>
#include <memory>

#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "native_graphics/shaders/native_shader_reflection.h"

namespace qel::native {

inline constexpr std::uint16_t kNativeSkinningIndices = 0x0001;
inline constexpr std::uint16_t kNativeSkinningWeights = 0x0100;

// The indices flag in the low byte, the weights flag in the next. Only
// inputs the shader really reads (a read mask) with semantic index 0 count;
// names compare without regard to case. No reflection, or a description
// that cannot be read: neither.
std::uint16_t FindSkinningSemantics(const NativeShaderReflection* reflection);

// Over the program's main vertex shader.
inline std::uint16_t FindSkinningSemantics(const NativeSceneMaterialProgram& program) {
  if (!program.vertex_main.reflect) return 0;
  const std::unique_ptr<ShaderBindings> bindings = program.vertex_main.reflect();
  return bindings ? FindSkinningSemantics(bindings->StageView().reflection) : 0;
}

}  // namespace qel::native
