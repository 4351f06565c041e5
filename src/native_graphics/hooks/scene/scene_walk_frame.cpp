/*
 * Brackets one frame dispatch on the current thread: the constructor swaps in a scene publication
 * and, if a gate asks for it, a queue registry, and the destructor restores both. Entries still
 * queued at the end are written to the guest's queues and counted.
 */
#include "native_graphics/hooks/scene/scene_walk_frame.h"

#include <atomic>
#include <exception>
#include <utility>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

std::atomic<std::uint64_t> g_leftover_entries{0};
std::atomic<std::uint64_t> g_leftover_frames{0};

}  // namespace

NativeSceneWalkFrameScope::NativeSceneWalkFrameScope(std::uint8_t* base,
                                                     std::shared_ptr<const NativeScenePublication> published)
    : base_(base) {
  NativeSceneWalkThread& thread = ThisThreadSceneWalk();
  previous_scene_ = std::exchange(thread.published_scene, std::move(published));
  // Leaves queues_ null, which tells the destructor that no registry was installed.
  if (!NativeGateEnabled(NativeGate::kSceneVisibility) && !NativeGateEnabled(NativeGate::kSceneQueued)) return;
  queues_ = std::make_unique<NativeSceneQueueRegistry>();
  previous_ = thread.scene_queues;
  thread.scene_queues = queues_.get();
}

NativeSceneWalkFrameScope::~NativeSceneWalkFrameScope() {
  ThisThreadSceneWalk().published_scene = std::move(previous_scene_);
  if (queues_ == nullptr) return;
  ThisThreadSceneWalk().scene_queues = previous_;
  if (queues_->empty()) return;
  // Taken before the write-back, so the total doesn't depend on what that leaves in the registry.
  const std::uint64_t entries = queues_->entry_count();
  // An exception leaving a destructor would end the process, so a failed write-back is logged and
  // the frame goes on.
  try {
    queues_->WriteBack(GuestReader(base_));
  } catch (const std::exception& error) {
    SceneHooksLog("sub_821A5080", spdlog::level::err, "Native scene queues could not be written back: {}",
                  error.what());
  }
  g_leftover_entries.fetch_add(entries);
  const std::uint64_t frames = g_leftover_frames.fetch_add(1) + 1;
  if (frames <= 8) {
    SceneHooksLog("sub_821A5080", spdlog::level::warn,
                  "Native scene queues: {} entries outside a world dispatch went back to the guest's queues", entries);
  }
}

std::uint64_t SceneWalkLeftoverEntries() { return g_leftover_entries.load(); }

}  // namespace qel::native
