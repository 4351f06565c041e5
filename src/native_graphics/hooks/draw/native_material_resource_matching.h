#pragma once

// A model-pass program's resources put into the binding sets that will
// draw it, matched by name: the group material's constant values into the
// stage each belongs to, the program's textures and one sampler per texture
// entry into the pixel set, and every other pixel binding released.

#include <span>

#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

// Throws "native scene material resources are incomplete", "native material
// shader changed register requirements" and "native material resource does
// not match its shader".
void MatchNativeMaterialResourcesToShaders(const NativeSceneMaterialProgram& program, ShaderBindings& vertex,
                                           ShaderBindings& pixel,
                                           std::span<const NativeMaterialConstantValue> constants,
                                           std::span<NativeBackendSampler* const> samplers);

}  // namespace qel::native
