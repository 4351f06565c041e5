#pragma once

// What the queued scene group draws share with the published static
// groups: the observed instance of a draw, taken from the thread's cache
// while it is the same instance, so an unchanged object keeps its instance
// from one pass to the next.

#include <cstdint>
#include <map>

#include "native_graphics/scene/native_scene_object.h"

namespace qel::native {

struct Bridge;
struct NativeRetainedSceneStore;

// A thread's cached observed instances by observation key; the thread that
// installs one owns it.
struct NativeSceneInstanceThreadCache {
  std::map<std::uint64_t, NativeSceneInstanceRef> instances;
};
NativeSceneInstanceThreadCache*& ThisThreadSceneInstanceCache();

// The store's observed instance of `observation` (std::out_of_range for an
// unknown key); with a thread cache, its cached instance when that is the
// same instance (a hit), else the new one, cached (a miss).
NativeSceneInstanceRef ReuseCachedSceneInstance(NativeRetainedSceneStore& store, std::uint64_t observation);
// The same in the bridge's retained scene ("native retained scene is not
// open" without one). Bridge mutex held.
NativeSceneInstanceRef ReuseCachedSceneInstance(Bridge& bridge, std::uint64_t observation);

struct NativeSceneInstanceReuseCounts {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
};
NativeSceneInstanceReuseCounts SceneInstanceReuseCountsForTest();
void ResetSceneInstanceReuseCountsForTest();

}  // namespace qel::native
