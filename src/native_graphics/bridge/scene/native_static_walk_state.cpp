#include "native_graphics/bridge/scene/native_static_walk_state.h"

#include "native_graphics/bridge/scene/native_scene_tree_image.h"

namespace qel::native {

void NativeStaticWalkState::ForgetOwner(std::uint32_t owner) {
  Advance();
  std::lock_guard lock(mutex);
  tree_images.erase(owner);
}

NativeStaticWalkState& StaticWalkState() {
  static NativeStaticWalkState state;
  return state;
}

}  // namespace qel::native
