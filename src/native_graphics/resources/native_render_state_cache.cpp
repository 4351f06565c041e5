/*
 * Finds the state object of a key and has the caller's factory make it when the map has none. UI
 * callers try a two-entry pair first. The pair's raw pointers stay valid because the map owns the
 * objects and nothing here erases one.
 */
#include "native_graphics/resources/native_render_state_cache.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <stdexcept>
#include <utility>

#include "kuv/logging.h"

namespace qel::native {

std::string NativeRenderStateCreatedLine(std::size_t cached, const NativeRenderStateKey& key) {
  return fmt::format(
      "Native render state: cached={}, blend={:#x}, depth={:#x}, raster={:#x}, alpha={:#x}, write_mask={}, "
      "scissor={}",
      cached, key[0], key[1], key[2], key[3], key[4], key[5]);
}

NativeD3D11StateObject& NativeRenderStateObjectCache::Find(const NativeRenderStateKey& key,
                                                           NativeRenderStateUser user, bool reuse_off,
                                                           const Factory& create) {
  const bool ui = user == NativeRenderStateUser::kUi;
  if (ui && !reuse_off) {
    if (pair_[0].object != nullptr && pair_[0].key == key) return *pair_[0].object;
    if (pair_[1].object != nullptr && pair_[1].key == key) {
      // With A, B held, a request for B leaves B, A, so alternating callers stay out of the map.
      std::swap(pair_[0], pair_[1]);
      return *pair_[0].object;
    }
  }
  ++map_searches_;
  auto found = objects_.find(key);
  bool created = false;
  if (found == objects_.end()) {
    std::unique_ptr<NativeD3D11StateObject> object = create ? create(key) : nullptr;
    // An empty factory ends here too. The throw comes before any insertion, so only the search
    // count has changed.
    if (!object) throw std::runtime_error("native render state creation failed");
    found = objects_.emplace(key, std::move(object)).first;
    created = true;
  }
  NativeD3D11StateObject& object = *found->second;
  if (ui) {
    // Shift before overwriting: A, B followed by C becomes C, A.
    pair_[1] = pair_[0];
    pair_[0] = {key, &object};
  }
  // size() already includes the new object, so the first one logs cached=1.
  if (created && user == NativeRenderStateUser::kPost) {
    if (const auto logger = kuv::GetLogger("core")) logger->info("{}", NativeRenderStateCreatedLine(size(), key));
  }
  return object;
}

NativeD3D11StateObject* NativeRenderStateObjectCache::Held(const NativeRenderStateKey& key) const {
  const auto found = objects_.find(key);
  return found == objects_.end() ? nullptr : found->second.get();
}

}  // namespace qel::native
