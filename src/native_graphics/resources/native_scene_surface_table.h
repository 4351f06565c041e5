#pragma once

// The bridge's scene-surface table: per guest surface the native surface
// that stands for it, the guest texture handle it is sampled through and the
// guest addresses that name it; and the middleware shaders the embedded-shader
// draws register by guest address. The release of a guest resource purges
// both (hooks/resources/texture_hooks.cpp) by address, so the table keeps
// which entries each address and each texture concern; an address's list is
// emptied, not freed, when it is forgotten, so that a release frees no
// memory (guest addresses come back). Under the bridge mutex.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "native_graphics/native_spare_map_nodes.h"
#include "native_graphics/resources/native_render_surface.h"
#include "native_graphics/resources/native_resource_registries.h"

namespace qel::native {

struct NativeSceneSurfaceEntry {
  // Empty once the guest released the texture it stands for.
  std::optional<NativeRenderSurface> surface;
  std::uint32_t texture = 0;
  // Few per entry; a vector, so that forgetting one frees nothing.
  std::vector<std::uint32_t> addresses;
};

class NativeSceneSurfaceTable {
 public:
  // The entry of a guest surface, made empty when there is none. Entries
  // are never erased, so the indexes below hold them by address.
  NativeSceneSurfaceEntry& Entry(std::uint32_t key) { return entries_[key]; }
  const NativeSceneSurfaceEntry* Find(std::uint32_t key) const {
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
  }
  std::size_t size() const { return entries_.size(); }
  bool HoldsAddress(std::uint32_t address) const { return by_address_.contains(address); }

  void AddAddress(std::uint32_t key, std::uint32_t address) {
    NativeSceneSurfaceEntry& entry = Entry(key);
    std::vector<std::uint32_t>& addresses = entry.addresses;
    if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) return;
    addresses.push_back(address);
    by_address_[address].push_back({key, &entry});
  }
  void SetTexture(std::uint32_t key, std::uint32_t texture) {
    NativeSceneSurfaceEntry& entry = Entry(key);
    if (entry.texture == texture) return;
    if (entry.texture != 0) Unlist(by_texture_, entry.texture, key);
    entry.texture = texture;
    if (texture != 0) by_texture_[texture].push_back({key, &entry});
  }

  // Drops `address` from every entry's address list; true when one held it.
  bool ForgetAddress(std::uint32_t address) {
    const auto found = by_address_.find(address);
    if (found == by_address_.end() || found->second.empty()) return false;
    for (const Listed& listed : found->second) std::erase(listed.entry->addresses, address);
    found->second.clear();
    return true;
  }
  // Empties every entry that stands for `texture` (it no longer exists) and
  // stops naming such an entry current; the count of entries emptied.
  std::size_t EmptyTexture(std::uint32_t texture) {
    const auto found = by_texture_.find(texture);
    if (found == by_texture_.end()) return 0;
    for (const Listed& listed : found->second) {
      listed.entry->surface.reset();
      listed.entry->texture = 0;
      if (current == listed.key) current.reset();
    }
    const std::size_t emptied = found->second.size();
    found->second.clear();
    return emptied;
  }

  // The key of the entry native scene work goes to, if any.
  std::optional<std::uint32_t> current;

 private:
  struct Listed {
    std::uint32_t key = 0;
    NativeSceneSurfaceEntry* entry = nullptr;
  };

  static void Unlist(NativeGuestKeyMap<std::vector<Listed>>& index, std::uint32_t at, std::uint32_t key) {
    const auto found = index.find(at);
    if (found == index.end()) return;
    std::erase_if(found->second, [key](const Listed& listed) { return listed.key == key; });
  }

  NativeGuestKeyMap<NativeSceneSurfaceEntry> entries_;
  NativeGuestKeyMap<std::vector<Listed>> by_address_;
  NativeGuestKeyMap<std::vector<Listed>> by_texture_;
};

struct NativeMiddlewareShader {
  std::shared_ptr<const ShaderBindings> bindings;
};

struct NativeMiddlewareShaders {
  NativeGuestKeyMap<NativeMiddlewareShader> shaders;
  SpareMapNodes<NativeGuestKeyMap<NativeMiddlewareShader>> spare_nodes;
  std::uint64_t drops = 0;

  NativeMiddlewareShader& Entry(std::uint32_t address) { return spare_nodes.TryEmplace(shaders, address).first->second; }
  bool Erase(std::uint32_t address) {
    if (!spare_nodes.Erase(shaders, address)) return false;
    ++drops;
    return true;
  }
};

}  // namespace qel::native
