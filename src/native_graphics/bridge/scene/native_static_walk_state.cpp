/*
 * Tree images go stale by a moved revision rather than by a cleared map: one stamped earlier stops
 * matching and is filtered out when the current ones are gathered.
 */
#include "native_graphics/bridge/scene/native_static_walk_state.h"

#include "native_graphics/bridge/scene/native_scene_tree_image.h"

namespace qel::native {

void NativeStaticWalkState::ForgetOwner(std::uint32_t owner) {
  Advance();
  std::lock_guard lock(mutex);
  tree_images.erase(owner);
}

std::map<std::uint32_t, std::shared_ptr<const NativeSceneTreeImage>> NativeStaticWalkState::CurrentTreeImages() {
  // Read once, so the images returned all carry the same revision.
  const std::uint64_t revision = Revision();
  std::map<std::uint32_t, std::shared_ptr<const NativeSceneTreeImage>> images;
  std::lock_guard lock(mutex);
  for (const auto& [owner, image] : tree_images) {
    if (image && image->revision == revision) images.emplace(owner, image);
  }
  return images;
}

NativeStaticWalkState& StaticWalkState() {
  static NativeStaticWalkState state;
  return state;
}

}  // namespace qel::native
