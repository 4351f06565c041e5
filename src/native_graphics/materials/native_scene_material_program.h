#pragma once

// The program of a published group material as the retained scene keeps
// it: compared by identity. Besides the shader pair's guest addresses and
// its constants it carries what the native passes bind it with: the
// render-state overrides, the sampler words and textures of its sampler
// entries, and the host shaders of its two vertex variants and its pixel
// shader.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native_graphics/materials/native_material_constant_slot.h"
#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/materials/native_material_texture_entry.h"

namespace qel::native {

class NativeRenderBackend;
class NativeBackendTexture;
class ShaderBindings;

struct NativeMaterialConstantRecord {
  std::uint32_t register_class = 0;
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::uint32_t final_word = 0;
  // 1 for the constants the passes refresh every frame from the camera or
  // the world animation (NativeConstantRefreshedPerFrame).
  std::uint8_t per_frame = 0;
  bool operator==(const NativeMaterialConstantRecord&) const = default;
};

// Set when the material is built: the global classes (1 and 3) named for
// a camera matrix or an animated value.
inline std::uint8_t NativeConstantRefreshedPerFrame(std::uint32_t register_class, std::string_view name) {
  return IsNativeDynamicConstantName(register_class == 1 || register_class == 3, name) ? 1 : 0;
}

// The texture of one sampler entry, bound by its parameter name.
struct NativeSceneMaterialResource {
  std::string name;
  std::shared_ptr<NativeBackendTexture> texture;
};

// One host shader of the program. `identity` is what the shader's binding
// sets answer with BytecodeIdentity(); `keep` holds the compiled object.
struct NativeSceneShaderReference {
  const void* identity = nullptr;
  std::span<const std::uint8_t> bytecode;
  std::shared_ptr<const void> keep;
  // Vertex variants: the companion that reads its world from four
  // per-instance inputs, and where the plain shader reads that world.
  std::span<const std::uint8_t> instanced_bytecode;
  std::uint32_t world_slot = 0;
  std::uint32_t world_offset = 0;
  // A fresh binding set over the shader (reflection, constant images).
  std::function<std::unique_ptr<ShaderBindings>()> reflect;

  bool HasBytecode() const { return !bytecode.empty(); }
  bool HasInstancedCompanion() const { return !instanced_bytecode.empty(); }
};

// A vertex-stage parameter of the program: its registers in the guest's
// vertex constants, which per-instance constants may overwrite.
struct NativeSceneVertexParameter {
  std::string name;
  std::uint32_t register_index = 0;
  std::uint32_t register_count = 0;
  bool operator==(const NativeSceneVertexParameter&) const = default;
};
// A published vertex constant that occupies registers: name, first
// register, count.
using NativeMaterialVertexRange = NativeSceneVertexParameter;

struct NativeSceneMaterialProgram {
  std::shared_ptr<NativeRenderBackend> backend;  // possibly none
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  std::uint32_t pipeline_words[2] = {0, 0};
  std::vector<NativeMaterialConstantRecord> constants;
  std::vector<NativeMaterialStateOverride> state_overrides;
  std::vector<NativeMaterialSamplerOverride> samplers;
  // One per sampler entry, in the same order.
  std::vector<NativeSceneMaterialResource> resources;
  NativeSceneShaderReference vertex_main;
  NativeSceneShaderReference vertex_reversed;
  NativeSceneShaderReference pixel;
  std::vector<NativeSceneVertexParameter> vertex_parameters;
  // A model-pass program's texture records (one per texture parameter the
  // pixel shader binds) and their native textures, same order, empty for
  // an entry without texture. The retained store's programs leave them
  // empty and bind `resources` instead.
  std::vector<NativeMaterialTextureEntry> texture_entries;
  std::vector<std::shared_ptr<NativeBackendTexture>> textures;
  // Set for a model-pass program: its sampler entries are its texture
  // entries, while `samplers` also holds the overrides of parameters the
  // pixel shader does not bind (they still set the guest's sampler words).
  bool binds_texture_entries = false;

  // The pixel slot of each sampler entry, one per resource, in order.
  std::vector<std::uint32_t> SamplerEntrySlots() const;
  std::size_t SamplerEntryCount() const { return binds_texture_entries ? texture_entries.size() : samplers.size(); }

  // Applies the sampler overrides in order to `working` (a copy of the base
  // entries), then copies it to `out`. Throws "native material sampler slot
  // is invalid" above 15.
  NativeMaterialSamplerStates& ApplyNativeMaterialSamplerOverrides(NativeMaterialSamplerStates& out,
                                                                   NativeMaterialSamplerStates& working) const;
};

// FindWorldMatrixConstant's rule over a program's vertex parameters, and
// the program's world register by it (none when not found).
NativeWorldMatrixConstant FindWorldMatrixConstant(std::span<const NativeSceneVertexParameter> parameters);
std::optional<std::uint32_t> NativeProgramWorldRegister(const NativeSceneMaterialProgram& program);

}  // namespace qel::native
