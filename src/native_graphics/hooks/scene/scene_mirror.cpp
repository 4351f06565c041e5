#include "native_graphics/hooks/scene/scene_mirror.h"

#include "kuv/thread/thread_slot.h"

namespace qel::native {

NativeSceneMirror& SceneMirror() {
  // Never destroyed: guest threads may still call the overrides while the
  // process ends.
  static NativeSceneMirror* const mirror = new NativeSceneMirror();
  return *mirror;
}

void TouchStaticWalkListsLocked(std::initializer_list<std::uint32_t> addresses) {
  NativeStaticWalkPlans& plans = SceneMirror().walk_plans;
  for (const std::uint32_t address : addresses) plans.TouchList(address);
}

std::vector<std::uint32_t>& ThisThreadCompletedTreeOwners() {
  static kuv::thread::ThreadSlot<std::vector<std::uint32_t>> slot;
  return slot.Get();
}

}  // namespace qel::native
