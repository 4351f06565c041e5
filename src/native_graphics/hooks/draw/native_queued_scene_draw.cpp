#include "native_graphics/hooks/draw/native_queued_scene_draw.h"

#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/scene_queue_override.h"
#include "native_graphics/hooks/frame/scene_sources_for_pass.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

NativeQueuedSceneDrawCounters g_counters;
std::uint64_t g_queued_draws = 0;

// At most 32 distinct texts of one family, each logged the first time.
class DistinctTexts {
 public:
  bool First(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (seen_.size() >= 32) return false;
    return seen_.insert(text).second;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> seen_;
};
DistinctTexts& FallbackTexts() {
  static DistinctTexts texts;
  return texts;
}

bool Owned() {
  return NativeGateEnabled(NativeGate::kSceneMaterialOwned);
}

void RequireLifetime(Bridge& bridge, const NativeQueuedSceneGroup& group) {
  const auto sources = NativeSceneSourcesForPass(bridge);
  if (group.currentObject == 0 || sources->sources.FindByKey(group.currentObject) == nullptr) {
    throw std::runtime_error("queued instance has no audited scene lifetime");
  }
}

}  // namespace

NativeQueuedSceneGroup* QueuedSceneGroupForCaller(std::uint32_t caller) {
  return caller == kQueuedGroupDrawSite ? CurrentQueuedSceneGroup() : nullptr;
}

bool QueuedSceneDrawUsesSceneRecorder() { return Owned() && !FLAGS_qel_native_scene_material_audit_storage_(); }

bool DrawQueuedSceneGroupDrawLocked(Bridge& bridge, NativeQueuedSceneGroup& group, const NativeQueuedSceneDraw& draw) {
  const bool owned = Owned();
  try {
    RequireLifetime(bridge, group);
    // The instance itself comes with the observation of the draw.
    throw std::runtime_error("queued scene instances are not observed yet");
  } catch (const std::exception& error) {
    ++g_counters.fallback;
    if (owned) ++g_counters.rejected;
    if (FallbackTexts().First(error.what())) {
      kuv::GetLogger("core")->info("Native scene queued fallback: {}", error.what());
    }
  }
  FlushNativeQueuedSceneGroup(bridge, group);
  if (draw.record_now) draw.record_now();
  return false;
}

void LogNativeSceneQueued(std::uint64_t submitted) {
  if (!NativeGateEnabled(NativeGate::kSceneQueued) || submitted % 100000 != 0) return;
  kuv::GetLogger("core")->info("Native scene queued: objects={} rendered={} draws={} fallback={}",
                               SceneQueueCounters().instances, NativeQueuedGroupFlushes(), g_queued_draws,
                               g_counters.fallback);
}

NativeQueuedSceneDrawCounters QueuedSceneDrawCounters() { return g_counters; }
void ResetQueuedSceneDrawCountersForTest() {
  g_counters = {};
  g_queued_draws = 0;
}

}  // namespace qel::native
