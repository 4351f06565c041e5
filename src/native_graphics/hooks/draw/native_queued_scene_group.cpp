/*
 * Holds each thread's current group pointer, returned by reference so that a caller can install
 * and restore it, and forwards boundary marks to the thread's tracker.
 */
#include "native_graphics/hooks/draw/native_queued_scene_group.h"


#include "kuv/thread/thread_slot.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

struct CurrentGroup {
  NativeQueuedSceneGroup* group = nullptr;
};

}  // namespace

NativeQueuedSceneGroup*& CurrentQueuedSceneGroup() {
  static kuv::thread::ThreadSlot<CurrentGroup> slot;
  return slot.Get().group;
}

void MarkCurrentGroupBoundary(std::uint32_t reason) {
  // With no tracker on this thread the mark is dropped.
  if (CurrentNativeStaticGroupTracker() == nullptr) return;
  MarkCurrentStaticGroupBoundary(reason, FLAGS_qel_native_scene_reject_compatibility_storage_());
}

}  // namespace qel::native
