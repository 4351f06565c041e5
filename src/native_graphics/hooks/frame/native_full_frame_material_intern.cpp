/*
 * Trades a material for the retained store's shared one; a null material, or a bridge without a
 * store, returns the argument before the store is dereferenced.
 */
#include "native_graphics/hooks/frame/native_full_frame_material_intern.h"

#include <utility>

#include "native_graphics/native_bridge.h"
#include "native_graphics/scene/native_retained_scene_store.h"

namespace qel::native {

std::shared_ptr<const NativeSceneMaterial> InternNativeFullFrameMaterialLocked(
    Bridge& bridge, std::shared_ptr<const NativeSceneMaterial> material) {
  if (!material || !bridge.retained_scene) return material;
  return InternNativeSceneMaterial(*bridge.retained_scene, std::move(material));
}

}  // namespace qel::native
