#pragma once

// Whether a stored material activation may be reused for a draw: the same
// scene back end, the very parameter groups the caller holds, the same
// compiled shaders and the same published native textures. The caller holds
// the bridge lock, which guards every table read here.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

// A registered shader: its vertex and pixel binding sets.
struct NativeRegisteredShader {
  std::shared_ptr<ShaderBindings> vertex;
  std::shared_ptr<ShaderBindings> pixel;
};

struct NativeGuestTextureEntry {
  std::shared_ptr<NativeBackendTexture> texture;
  bool published = false;
};

// The bridge tables the check reads.
struct NativeActivationTables {
  const NativeRenderBackend* scene_backend = nullptr;
  std::map<std::uint32_t, std::shared_ptr<const void>> material_parameters;
  std::unordered_map<std::uint32_t, NativeRegisteredShader> registered_shaders;
  std::unordered_map<std::uint32_t, NativeGuestTextureEntry> native_textures;
};

struct NativeMaterialActivation {
  const NativeRenderBackend* backend = nullptr;
  std::uint32_t first_shader_key = 0;
  std::uint32_t second_shader_key = 0;
  // The first key's vertex and pixel code, then the second key's pixel code.
  std::array<const void*, 3> bytecode{};
  std::vector<const NativeBackendTexture*> textures;
  std::vector<std::uint32_t> texture_addresses;  // 0: no guest texture
};

bool ActivateMaterialParametersLocked(const NativeActivationTables& tables, const NativeMaterialActivation& record,
                                      std::uint32_t material_key, const void* parameter_groups);

}  // namespace qel::native
