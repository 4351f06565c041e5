/*
 * Turns a snapshot's instance list into draw packs, one per chunk. A walk over the chunks takes
 * over the previous pack where the chunk is still the same one and reads the instances again only
 * for the rest. Chunks are matched by address, which is sound only because a reusable pack keeps
 * its chunk alive.
 */
#include "native_graphics/scene/native_scene_draw_pack.h"

#include <algorithm>

namespace qel::native {
namespace {

using Chunk = NativeSceneInstanceList::Chunk;

NativeSceneDrawPackRef BuildPack(const std::shared_ptr<Chunk>& chunk, bool hold_chunk) {
  auto pack = std::make_shared<NativeSceneDrawPack>();
  if (hold_chunk) pack->chunk = chunk;
  pack->worlds.reserve(chunk->size());
  pack->instances.reserve(chunk->size());
  for (const auto& [order, instance] : *chunk) {
    if (!instance || !instance->desc.visible) continue;
    const NativeSceneObjectDesc& desc = instance->desc;
    const NativeSceneAssetPair pair = NativeSceneAssetPairOf(*instance);
    const bool bounded = desc.bounds.has_value();
    auto& stretches = pack->stretches;
    // A new stretch starts when the pair or the presence of bounds changes. For one pair with
    // worlds 0 and 1 bounded, 2 unbounded, 3 and 4 bounded, the stretches start at 0, 2 and 3; the
    // last has bounds_start 2, so world 4 finds its bounds at 2 + (4 - 3) = 3.
    if (stretches.empty() || stretches.back().pair != pair || stretches.back().bounded != bounded) {
      stretches.push_back({pair, static_cast<std::uint32_t>(pack->worlds.size()), 0,
                           static_cast<std::uint32_t>(pack->bounds.size()), bounded});
    }
    ++stretches.back().count;
    // Assigned whole: built in place the world goes float by float.
    pack->worlds.emplace_back().m = desc.world;
    pack->instances.push_back(instance.get());
    if (bounded) pack->bounds.push_back(*desc.bounds);
  }
  return pack;
}

}  // namespace

NativeSceneDrawPacks BuildNativeSceneDrawPacks(const NativeSceneInstanceList& instances,
                                               const NativeSceneDrawPacks& previous, bool hold_chunks) {
  auto packs = std::make_shared<std::vector<NativeSceneDrawPackRef>>();
  const auto* spine = instances.spine();
  if (spine == nullptr) return packs;
  packs->reserve(spine->chunks.size());
  const std::vector<NativeSceneDrawPackRef> none;
  const auto& old = previous && hold_chunks ? *previous : none;
  // Chunks keep their order between versions; a change inserts, splits or
  // drops a few, so the old pack of a chunk is found close ahead.
  constexpr std::size_t kLookAhead = 4;
  std::size_t next_old = 0;
  // The count must match too: if only the last chunk was dropped, each remaining one is found in
  // place, yet the old list is one pack too long.
  bool all_taken = old.size() == spine->chunks.size();
  for (const std::shared_ptr<Chunk>& chunk : spine->chunks) {
    const void* key = chunk.get();
    const std::size_t stop = std::min(old.size(), next_old + kLookAhead);
    std::size_t found = stop;
    for (std::size_t i = next_old; i < stop; ++i) {
      if (old[i]->chunk.get() == key) {
        found = i;
        break;
      }
    }
    if (found != stop) {
      all_taken = all_taken && found == next_old;
      packs->push_back(old[found]);
      next_old = found + 1;
    } else {
      all_taken = false;
      packs->push_back(BuildPack(chunk, hold_chunks));
    }
  }
  if (all_taken) return previous;
  return packs;
}

}  // namespace qel::native
