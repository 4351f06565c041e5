#pragma once

// One native frame dispatch as the static world walk sees it: the frame
// hooks' dispatch flag set, and, while the visibility or queued path is on,
// a fresh scene queue registry installed for the thread. Entries no world
// dispatch settled go back to the guest's own queues at the end, so nothing
// the gathers selected is lost.

#include <cstdint>
#include <memory>

#include "native_graphics/hooks/frame/scene_frame_dispatch.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {

class NativeSceneWalkFrameScope final {
 public:
  // `published`: the thread's scene publication, which the walk reads
  // while the frame dispatch runs (may be null).
  explicit NativeSceneWalkFrameScope(std::uint8_t* base,
                                     std::shared_ptr<const NativeScenePublication> published = nullptr);
  ~NativeSceneWalkFrameScope();
  NativeSceneWalkFrameScope(const NativeSceneWalkFrameScope&) = delete;
  NativeSceneWalkFrameScope& operator=(const NativeSceneWalkFrameScope&) = delete;

 private:
  std::uint8_t* base_;
  SceneFrameDispatchScope dispatch_;
  std::unique_ptr<NativeSceneQueueRegistry> queues_;
  NativeSceneQueueRegistry* previous_ = nullptr;
  std::shared_ptr<const NativeScenePublication> previous_scene_;
};

// Entries written back at the end of a frame dispatch.
std::uint64_t SceneWalkLeftoverEntries();

}  // namespace qel::native
