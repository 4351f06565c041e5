/*
 * Fills the mirror's store callbacks with lambdas that work on one retained store, and empties
 * them again on disconnect.
 */
#include "native_graphics/hooks/scene/scene_source_store.h"

#include <span>

#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/scene/native_scene_observation.h"

namespace qel::native {

void ConnectNativeSceneSourceStoreLocked(NativeRetainedSceneStore& store) {
  NativeSceneSourceStoreSeam& seam = SceneMirror().store;
  seam.holds = [&store](std::uint32_t source) {
    if (store.group_dependents.contains(source)) return true;
    // Keys sort by source first, so this finds the source's lowest key or the next source's. With
    // keys for 5 and 9, asking for 7 lands on 9 and the comparison gives false.
    const auto first = store.source_objects.lower_bound(NativeSceneSourceKey{source, 0, 0, 0});
    return first != store.source_objects.end() && first->first[0] == source;
  };
  seam.forget = [&store](std::uint32_t source) { ForgetNativeSceneSource(store, source); };
  seam.update_worlds = [&store](std::uint32_t source, std::uint64_t serial, const NativeSourceTransform& world) {
    UpdateNativeSceneSourceWorlds(store, source, serial, std::span<const std::uint8_t, 64>(world));
  };
}

void DisconnectNativeSceneSourceStoreLocked() { SceneMirror().store = NativeSceneSourceStoreSeam{}; }

}  // namespace qel::native
