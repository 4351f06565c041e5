#pragma once

// One texture parameter of a material that its pixel shader binds, as the
// material's program keeps it (read by hooks/draw/native_material_textures.h).

#include <array>
#include <cstdint>
#include <string>

namespace qel::native {

struct NativeMaterialTextureEntry {
  std::string name;
  std::uint32_t texture = 0;
  std::uint32_t slot = 0;
  std::array<std::uint32_t, 4> sampler_words{};
  std::uint32_t level_range = 0;  // with texture_bound only
  std::uint8_t texture_bound = 0;
  std::uint8_t global = 0;
  bool operator==(const NativeMaterialTextureEntry&) const = default;
};

}  // namespace qel::native
