#pragma once

// The register bindings a published activation copies the guest's vertex
// registers through: for each named register range of the program, the
// constant of that name in the vertex shader's main and reversed-depth
// sets. Built once per (vertex shader, program object) and cached in the
// shader, keyed weakly by the program, so a released program's entry goes
// at the next insertion. Bridge mutex held.

#include <memory>

#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/resources/native_resource_registries.h"

namespace qel::native {

using NativePublishedRegisterBinding = NativeVertexParameterPlan::Entry;

// Throws "published vertex parameters have no reversed shader" (on a miss
// only), "invalid published activation register range" and the constant
// lookups' failures; nothing is cached then.
std::shared_ptr<const NativeVertexParameterPlan>& PublishedVertexParameterBindings(
    RegisteredShader& vertex, std::shared_ptr<const NativeVertexParameterPlan>& out,
    const std::shared_ptr<const NativeSceneMaterialProgram>& program);

}  // namespace qel::native
