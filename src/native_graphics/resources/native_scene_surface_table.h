#pragma once

// The bridge's scene-surface table: per guest surface the native surface
// that stands for it, the guest texture handle it is sampled through and the
// guest addresses that name it; and the middleware shaders the embedded-shader
// draws register by guest address. The release of a guest resource purges
// both (hooks/resources/texture_hooks.cpp). Under the bridge mutex.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "native_graphics/resources/native_render_surface.h"
#include "native_graphics/resources/native_resource_registries.h"

namespace qel::native {

struct NativeSceneSurfaceEntry {
  // Empty once the guest released the texture it stands for.
  std::optional<NativeRenderSurface> surface;
  std::uint32_t texture = 0;
  std::set<std::uint32_t> addresses;
};

struct NativeSceneSurfaceTable {
  NativeGuestKeyMap<NativeSceneSurfaceEntry> entries;
  // The key of the entry native scene work goes to, if any.
  std::optional<std::uint32_t> current;

  // Drops `address` from every entry's address set; true when one held it.
  bool ForgetAddress(std::uint32_t address) {
    bool held = false;
    for (auto& [key, entry] : entries) held = entry.addresses.erase(address) != 0 || held;
    return held;
  }
  // Empties every entry that stands for `texture` (it no longer exists) and
  // stops naming such an entry current; the count of entries emptied.
  std::size_t EmptyTexture(std::uint32_t texture) {
    std::size_t emptied = 0;
    for (auto& [key, entry] : entries) {
      if (entry.texture != texture) continue;
      entry.surface.reset();
      entry.texture = 0;
      ++emptied;
      if (current == key) current.reset();
    }
    return emptied;
  }
};

struct NativeMiddlewareShader {
  std::shared_ptr<const ShaderBindings> bindings;
};

struct NativeMiddlewareShaders {
  NativeGuestKeyMap<NativeMiddlewareShader> shaders;
  std::uint64_t drops = 0;

  bool Erase(std::uint32_t address) {
    if (shaders.erase(address) == 0) return false;
    ++drops;
    return true;
  }
};

}  // namespace qel::native
