#pragma once

// A scene material program's reference to a registered host shader: its
// compiled code, instancing companion and a way to reflect fresh binding
// sets over it, taken from the shader's registered binding set.

#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

// On Windows the compiled shader's bytecode, companion and world slot; the
// reflected sets have no device buffers. Elsewhere only the identity, so a
// caller supplies `reflect` itself.
NativeSceneShaderReference NativeSceneShaderReferenceOf(const ShaderBindings& bindings);

}  // namespace qel::native
