/*
 * Reuses scene instances per thread: each lookup first acquires a fresh instance from the retained
 * scene store, then returns the cached one instead if both descriptions match. Hits and misses are
 * tallied in process-wide relaxed atomics, while the cache pointer belongs to the calling thread.
 */
#include "native_graphics/hooks/draw/native_queued_scene_draws.h"

#include <atomic>
#include <stdexcept>

#include "kuv/thread/thread_slot.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/scene/native_retained_scene_store.h"

namespace qel::native {
namespace {

std::atomic<std::uint64_t> g_hits{0};
std::atomic<std::uint64_t> g_misses{0};

}  // namespace

NativeSceneInstanceThreadCache*& ThisThreadSceneInstanceCache() {
  static kuv::thread::ThreadSlot<NativeSceneInstanceThreadCache*> cache;
  return cache.Get();
}

NativeSceneInstanceRef ReuseCachedSceneInstance(NativeRetainedSceneStore& store, std::uint64_t observation) {
  NativeSceneInstanceRef made = AcquireObservedSceneInstance(store, observation);
  NativeSceneInstanceThreadCache* cache = ThisThreadSceneInstanceCache();
  // A thread with no cache installed gets the fresh instance, and neither counter moves.
  if (cache == nullptr) return made;
  // Indexing inserts an empty entry for a new key, so the null test below has to come before the
  // comparison. The reference stays bound to that entry, which a miss then overwrites.
  NativeSceneInstanceRef& cached = cache->instances[observation];
  if (cached && SameNativeSceneInstance(cached->desc, made->desc)) {
    g_hits.fetch_add(1, std::memory_order_relaxed);
    return cached;
  }
  g_misses.fetch_add(1, std::memory_order_relaxed);
  cached = made;
  return made;
}

NativeSceneInstanceRef ReuseCachedSceneInstance(Bridge& bridge, std::uint64_t observation) {
  if (!bridge.retained_scene) throw std::runtime_error("native retained scene is not open");
  return ReuseCachedSceneInstance(*bridge.retained_scene, observation);
}

NativeSceneInstanceReuseCounts SceneInstanceReuseCountsForTest() {
  return {g_hits.load(std::memory_order_relaxed), g_misses.load(std::memory_order_relaxed)};
}

void ResetSceneInstanceReuseCountsForTest() {
  g_hits.store(0, std::memory_order_relaxed);
  g_misses.store(0, std::memory_order_relaxed);
}

}  // namespace qel::native
