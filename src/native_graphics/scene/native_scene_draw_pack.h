#pragma once

// What recording reads of a snapshot's visible instances, laid out for one
// pass over thousands of them: per chunk of the snapshot's instance list a
// pack of the chunk's visible worlds side by side, each on its own cache
// line, and the stretches of them that share a geometry and a material.
// A frame then reads 64 bytes per unculled instance and compares assets
// once per stretch instead of once per instance.

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "native_graphics/native_shared_vector.h"
#include "native_graphics/scene/native_scene_object.h"

namespace qel::native {

// Snapshot order: (order, key).
using NativeSceneOrderKey = std::array<std::uint64_t, 2>;
using NativeSceneInstanceList = NativeSharedVector<std::pair<NativeSceneOrderKey, NativeSceneInstanceRef>>;

// A geometry and a material that instances draw with.
using NativeSceneAssetPair = std::pair<const NativeRetainedDraw*, const NativeSceneMaterial*>;

inline NativeSceneAssetPair NativeSceneAssetPairOf(const NativeSceneInstance& instance) {
  return {instance.desc.geometry.get(), instance.desc.material.get()};
}

struct alignas(64) NativeSceneDrawWorld {
  NativeSceneMatrix m{};
};

struct NativeSceneDrawPack {
  // Consecutive worlds of one pair, all with bounds or all without.
  struct Stretch {
    NativeSceneAssetPair pair;
    std::uint32_t start = 0;
    std::uint32_t count = 0;
    // Index of the first world's bounds in `bounds`; unused without bounds.
    std::uint32_t bounds_start = 0;
    bool bounded = false;
  };

  // The chunk the pack was read from, when held: a held chunk is never
  // changed in place, so the next snapshot may share this pack for as long
  // as its list still has the chunk.
  std::shared_ptr<const void> chunk;
  // The visible instances, in list order.
  std::vector<NativeSceneDrawWorld> worlds;
  std::vector<const NativeSceneInstance*> instances;
  // Of the bounded worlds only, in order.
  std::vector<NativeSceneBounds> bounds;
  std::vector<Stretch> stretches;
};
using NativeSceneDrawPackRef = std::shared_ptr<const NativeSceneDrawPack>;
using NativeSceneDrawPacks = std::shared_ptr<const std::vector<NativeSceneDrawPackRef>>;

// The packs of `instances`, one per chunk, taking over those of `previous`
// whose chunks the list still has (`previous` itself when it has them
// all). With `hold_chunks` clear the packs keep no chunk alive and are
// valid only while the list is, and nothing is taken over.
NativeSceneDrawPacks BuildNativeSceneDrawPacks(const NativeSceneInstanceList& instances,
                                               const NativeSceneDrawPacks& previous, bool hold_chunks);

}  // namespace qel::native
