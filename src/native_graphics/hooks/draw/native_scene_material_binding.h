#pragma once

// A published scene material program turned into a drawable scene material
// for a pass's render state: final render state and sampler words, the
// back-end pipeline with its per-instance companion, the samplers, and the
// material captured through temporary binding sets. Callers hold the
// bridge mutex.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/hooks/draw/native_scene_capture.h"
#include "native_graphics/materials/native_scene_material_program.h"

namespace qel::native {

// The four per-instance world rows the companion reads.
inline constexpr std::uint32_t kNativeInstanceInputSlot = 15;
inline constexpr std::uint32_t kNativeMaxPlainInputElements = 28;
inline constexpr std::uint64_t kNativeInstancedVertexKeyBit = 0x80;

struct NativeBoundSceneMaterial {
  NativeSceneCapture capture;
  NativeMaterialState render_state;
  NativeMaterialSamplerStates samplers{};
};

// Uploads the constants into both stages and binds the program's textures
// with `samplers` (one per resource) into the pixel set. Throws "native
// scene material resources are incomplete", "native material shader
// changed register requirements" and "native material resource does not
// match its shader".
void MatchNativeMaterialResourcesToShaders(const NativeSceneMaterialProgram& program, ShaderBindings& vertex,
                                           ShaderBindings& pixel,
                                           std::span<const NativeMaterialConstantRecord> constants,
                                           std::span<NativeBackendSampler* const> samplers);

// `desc` arrives with its input layout and target fields; the shaders and
// state words are filled here. The caller's render state and sampler
// states are overwritten before any later step can fail. Throws "native
// material has no backend", "native material has no shader bytecode",
// "native material sampler slot is invalid", the back end's and the
// capture's refusals.
NativeBoundSceneMaterial& BindNativeSceneMaterial(const NativeSceneMaterialProgram& program,
                                                  NativeBoundSceneMaterial& result, NativeBackendPipelineDesc& desc,
                                                  bool reversed_depth,
                                                  std::span<const NativeMaterialConstantRecord> constants,
                                                  NativeMaterialState& render_state, NativeMaterialSamplerStates& samplers,
                                                  std::int32_t anisotropy, bool palette,
                                                  std::span<const NativeMaterialStateOverride> overrides);

// Captures the material through temporary binding sets of the selected
// variant, released on every exit.
NativeBoundSceneMaterial& ValidateNativeSceneMaterialResources(
    const NativeSceneMaterialProgram& program, NativeBoundSceneMaterial& result, NativeBackendPipeline* pipeline,
    bool reversed_depth, std::span<const NativeMaterialConstantRecord> constants,
    std::span<NativeBackendSampler* const> samplers, const NativeSceneBlendFactor& blend_factor, bool palette);

}  // namespace qel::native
