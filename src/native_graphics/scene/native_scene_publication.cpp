/*
 * Turns changes collected in the retained store into immutable data that readers can hold without
 * following later edits. Dirty object keys become a new snapshot, which is bundled with the
 * geometry, material, camera and source tables and then swapped into the store's atomic slot.
 * Group records are written straight to the store's tables and reach readers with the next bundle.
 * Draws start from a source, find its published instance in a bundle and get either that instance
 * or a derived copy. Ticks must rise from one snapshot to the next.
 */
#include "native_graphics/scene/native_scene_publication.h"

#include <algorithm>
#include <stdexcept>

namespace qel::native {
namespace {

// Pairs a store entry with its new instance until all dirty keys are processed. The raw pointer
// stays valid because store.objects is not modified in between.
struct PendingPublication {
  NativeSceneObjectEntry* entry = nullptr;
  NativeSceneInstanceRef instance;
};

// Chunk by chunk: a chunk whose entries all stay is left shared.
template <typename Table, typename Keep>
void KeepEntries(Table& table, Keep keep) {
  // The index moves on only in the body, because removing a chunk shifts the next one into its
  // place. A null spine is an empty table.
  for (std::size_t c = 0; table.spine() != nullptr && c < table.spine()->chunks.size();) {
    const auto& chunk = *table.spine()->chunks[c];
    if (std::all_of(chunk.begin(), chunk.end(), keep)) {
      ++c;
      continue;
    }
    // Write access is requested only once an entry is known to go; from here on use `owned`, not
    // `chunk`, which refers to the storage seen before that request.
    auto& spine = table.MutableSpine();
    auto& owned = spine.MutableChunk(c);
    const std::size_t before = owned.size();
    // keep runs a second time on each element here, so it must give the same answer as in the scan
    // above.
    std::erase_if(owned, [&](const auto& element) { return !keep(element); });
    // The spine's count covers all chunks, so it drops by what this one lost: a chunk going from 4
    // entries to 1 lowers it by 3.
    spine.count -= before - owned.size();
    if (owned.empty()) {
      // No empty chunk is left behind. With chunks A, B, C and B emptied at c = 1, C moves to
      // index 1 and is examined next.
      spine.chunks.erase(spine.chunks.begin() + static_cast<std::ptrdiff_t>(c));
    } else {
      ++c;
    }
  }
}

// Looks up by address alone, then compares the identity, so a record left by an earlier group at
// the same address is reported as absent.
template <typename Record, typename Table>
std::shared_ptr<const Record> FindGroupRecord(const Table& table, std::uint32_t address, std::uint64_t identity) {
  const auto* found = table.FindByKey(address);
  if (found == nullptr || (*found)->identity != identity) return nullptr;
  return *found;
}

}  // namespace

// Applies the dirty keys to copies of the ordered list and the key table, then updates the store
// and puts the new snapshot in its slot last.
NativeSceneSnapshotRef BuildNativeSceneSnapshot(NativeRetainedSceneStore& store, std::uint64_t tick) {
  const NativeSceneSnapshotRef latest = store.latest_snapshot.load();
  if (latest && latest->tick >= tick) throw std::runtime_error("native scene ticks must increase");
  // After tick 7, building tick 8 is consecutive; building tick 9 is not, and every instance made
  // then starts without motion.
  const bool consecutive = latest && tick == latest->tick + 1;

  // The loop edits these copies, so an exception inside it leaves the store's own lists, dirty
  // flags and dirty keys as they were.
  NativeSceneInstanceList ordered = store.snapshot_instances;
  NativeSceneInstancesByKey by_key = store.instances_by_key;
  std::vector<PendingPublication> pending;
  // Applied to the pair counts once the lists are built.
  std::vector<std::pair<NativeSceneAssetPair, std::int64_t>> pair_changes;
  for (const std::uint64_t key : store.dirty_keys) {
    const auto* old_element = by_key.FindByKey(key);
    const NativeSceneInstanceRef old = old_element != nullptr ? old_element->second : nullptr;
    const auto found = store.objects.find(key);
    // The object is gone from the store. If it was never published either, having come and gone
    // between two snapshots, there is nothing to undo.
    if (found == store.objects.end()) {
      if (old) {
        ordered.Erase(NativeSceneOrderOf(*old));
        by_key.Erase(key);
        pair_changes.emplace_back(NativeSceneAssetPairOf(*old), -1);
      }
      continue;
    }
    NativeSceneObjectEntry& entry = found->second;
    // An entry that is not dirty keeps its published instance, which is simply put back under its
    // key.
    NativeSceneInstanceRef instance = entry.published;
    if (entry.dirty) {
      const NativeSceneObjectDesc& desc = entry.desc;
      // Previous equal to current means no motion, the default for new, reappearing or re-skinned
      // objects.
      NativeSceneMatrix previous = desc.world;
      // Motion continues only across one tick with the same assets, visible throughout.
      if (consecutive && instance && instance->desc.geometry == desc.geometry &&
          instance->desc.material == desc.material && instance->desc.visible && desc.visible) {
        previous = instance->desc.world;
      }
      instance = std::make_shared<const NativeSceneInstance>(NativeSceneInstance{key, tick, desc, previous});
      pending.push_back({&entry, instance});
    }
    if (instance) {
      // The list is keyed by order, so a changed order would leave the old element behind at its
      // former position. With the same order, the insertion below replaces it.
      if (old && old->desc.order != instance->desc.order) {
        ordered.Erase(NativeSceneOrderOf(*old));
      }
      if (old) pair_changes.emplace_back(NativeSceneAssetPairOf(*old), -1);
      pair_changes.emplace_back(NativeSceneAssetPairOf(*instance), 1);
      ordered.InsertOrAssign({NativeSceneOrderOf(*instance), instance});
      by_key.InsertOrAssign({key, instance});
    }
  }
  // Entries are marked published only after the whole loop has succeeded; until then they still
  // count as dirty.
  for (PendingPublication& update : pending) {
    update.entry->published = std::move(update.instance);
    update.entry->dirty = false;
  }
  store.snapshot_instances = ordered;
  store.snapshot_draw_packs = BuildNativeSceneDrawPacks(ordered, store.snapshot_draw_packs, true);
  bool pairs_changed = false;
  // Additions first, so that an instance replaced by one of the same pair
  // never takes its count through zero.
  for (const bool adding : {true, false}) {
    for (const auto& [pair, change] : pair_changes) {
      if ((change > 0) != adding) continue;
      // A pair seen for the first time is inserted here with count 0, which the next line
      // recognises as a change to the set.
      std::uint64_t& count = store.snapshot_asset_counts[pair];
      // The set changes when a pair gains its first user or loses its last. The signed change is
      // converted to unsigned, so 1 plus -1 wraps to exactly 0.
      if (count == 0 || count + change == 0) pairs_changed = true;
      count += change;
      if (count == 0) store.snapshot_asset_counts.erase(pair);
    }
  }
  // While the set of pairs is the same, successive snapshots share one vector, even if the counts
  // behind it moved.
  if (pairs_changed) {
    std::vector<NativeSceneAssetPair> pairs;
    pairs.reserve(store.snapshot_asset_counts.size());
    for (const auto& [pair, count] : store.snapshot_asset_counts) pairs.push_back(pair);
    store.snapshot_asset_pairs = std::make_shared<const std::vector<NativeSceneAssetPair>>(std::move(pairs));
  }
  store.instances_by_key = std::move(by_key);
  store.dirty_keys.clear();
  auto snapshot = std::make_shared<const NativeSceneSnapshot>(
      NativeSceneSnapshot{tick, std::move(ordered), store.snapshot_draw_packs, store.snapshot_asset_pairs});
  store.latest_snapshot.store(snapshot);
  return snapshot;
}

// The snapshot must be built before the tables are copied, since building it refreshes
// store.instances_by_key. If it throws, the slot keeps the former publication and the dirty
// sources stay queued.
NativeScenePublicationRef PublishNativeScene(
    NativeRetainedSceneStore& store, std::uint64_t tick, std::shared_ptr<const NativeSceneSources::Publication> sources,
    std::shared_ptr<const NativeSceneMembership::Publication> membership,
    std::map<std::uint32_t, std::shared_ptr<const NativeSceneTreeImage>> tree_images,
    std::map<std::uint32_t, std::shared_ptr<const std::vector<std::uint32_t>>> group_orders) {
  auto publication = std::make_shared<NativeScenePublication>();
  publication->sources = std::move(sources);
  publication->membership = std::move(membership);
  publication->tree_images = std::move(tree_images);
  publication->group_orders = std::move(group_orders);
  publication->snapshot = BuildNativeSceneSnapshot(store, tick);
  publication->pass_cameras = store.pass_cameras;
  publication->group_geometry = store.group_geometry;
  publication->group_materials = store.group_materials;
  publication->instances_by_key = store.instances_by_key;

  NativeSceneSourceIndex index = store.source_index;
  // Only dirty sources are resolved again, from source to object key to instance. A source whose
  // object got a new instance must therefore be in this set, or the index keeps the older one.
  for (const NativeSceneSourceKey& source : store.dirty_sources) {
    NativeSceneInstanceRef instance;
    if (const auto object = store.source_objects.find(source); object != store.source_objects.end()) {
      if (const auto* element = publication->instances_by_key.FindByKey(object->second)) instance = element->second;
    }
    const auto* existing = index.FindByKey(source);
    // A source without an object, or whose object has no published instance, loses its index
    // entry.
    if (instance) {
      if (existing == nullptr || existing->second != instance) index.InsertOrAssign({source, instance});
    } else if (existing != nullptr) {
      index.Erase(source);
    }
  }
  publication->source_index = index;
  store.source_index = std::move(index);
  store.dirty_sources.clear();
  NativeScenePublicationRef published = std::move(publication);
  // Stored only when complete, so whoever loads the slot sees tables and snapshot that belong
  // together.
  store.publication.store(published);
  return published;
}

void PublishNativeSceneGroupGeometry(NativeRetainedSceneStore& store, std::uint32_t address, std::uint64_t identity,
                                     std::shared_ptr<const NativeRetainedDraw> geometry,
                                     std::optional<NativeSceneGeometryHandoff> handoff) {
  if (address == 0 || identity == 0 || !geometry) {
    throw std::runtime_error("invalid native scene geometry publication");
  }
  if (const auto* found = store.group_geometry.FindByKey(address)) {
    const NativeSceneGroupGeometry& entry = **found;
    // Geometry is compared by pointer, so an equal draw in a different object still counts as a
    // change.
    if (entry.identity == identity && entry.geometry == geometry && entry.handoff == handoff) return;
  }
  // Records are const: a change replaces the record at this address, and holders of the old one
  // keep it intact.
  store.group_geometry.InsertOrAssign(std::make_shared<const NativeSceneGroupGeometry>(
      NativeSceneGroupGeometry{address, identity, std::move(geometry), handoff}));
}

// Reads the store's table rather than the last publication, so it sees a record before the next
// PublishNativeScene.
std::shared_ptr<const NativeSceneGroupGeometry> FindPublishedNativeSceneGroupGeometry(
    const NativeRetainedSceneStore& store, std::uint32_t address, std::uint64_t identity) {
  return FindGroupRecord<NativeSceneGroupGeometry>(store.group_geometry, address, identity);
}

void PublishNativeSceneGroupMaterial(NativeRetainedSceneStore& store, std::uint32_t address, std::uint64_t identity,
                                     std::shared_ptr<const NativeSceneMaterialProgram> program,
                                     std::vector<NativeMaterialConstantRecord> constants,
                                     std::vector<NativeMaterialConstantValue> values) {
  if (address == 0 || identity == 0 || !program) {
    throw std::runtime_error("invalid native material program publication");
  }
  if (const auto* found = store.group_materials.FindByKey(address)) {
    const NativeSceneGroupMaterial& entry = **found;
    // The program is compared by pointer, the constants and values by content, so resending equal
    // constants leaves the record in place.
    if (entry.identity == identity && entry.program == program && entry.constants == constants &&
        entry.values == values) {
      return;
    }
  }
  store.group_materials.InsertOrAssign(std::make_shared<const NativeSceneGroupMaterial>(
      NativeSceneGroupMaterial{address, identity, std::move(program), std::move(constants), std::move(values)}));
}

std::shared_ptr<const NativeSceneGroupMaterial> FindPublishedNativeSceneGroupMaterial(
    const NativeRetainedSceneStore& store, std::uint32_t address, std::uint64_t identity) {
  return FindGroupRecord<NativeSceneGroupMaterial>(store.group_materials, address, identity);
}

void PruneStaleNativeScenePublications(NativeRetainedSceneStore& store, const NativeSceneGroupTable* sources) {
  if (sources == nullptr) {
    store.group_materials = {};
    store.group_geometry = {};
    return;
  }
  // A record stays only while its address still carries the same identity: one published with
  // identity 5 goes once the table reports 7, or nothing, for that address.
  const auto live = [&](const auto& record) {
    const std::optional<std::uint64_t> identity = sources->GroupIdentity(record->address);
    return identity && *identity == record->identity;
  };
  KeepEntries(store.group_materials, live);
  KeepEntries(store.group_geometry, live);
}

// The returned reference keeps the instance alive even after the publication is released.
NativeSceneInstanceRef FindPublishedSceneObject(const NativeScenePublication& publication, std::uint64_t key) {
  const auto* found = publication.instances_by_key.FindByKey(key);
  return found != nullptr ? found->second : nullptr;
}

NativeSceneInstanceRef CreatePublishedNativeSceneInstance(const NativeScenePublication& publication,
                                                          const NativeSceneSourceRef& source,
                                                          const std::shared_ptr<const NativeRetainedDraw>& geometry,
                                                          const NativeSceneMaterialRef& material,
                                                          const NativeSceneMatrix& world,
                                                          NativeSceneInstanceCache* cache) {
  const auto* found = publication.source_index.FindByKey(MakeNativeSceneSourceKey(source));
  if (found == nullptr) return nullptr;
  const NativeSceneInstanceRef& published = found->second;
  // The caller's geometry must be the very object that was published; a source whose geometry has
  // since been swapped yields nothing.
  if (!geometry || !material || geometry != published->desc.geometry || geometry->backend() != material->backend()) {
    return nullptr;
  }
  // The previous world must match too. An instance that moved from x = 1 to x = 2 and is asked for
  // at x = 2 gets a derived copy, because the result must carry no motion.
  if (material == published->desc.material && SameNativeSceneMatrix(world, published->desc.world) &&
      SameNativeSceneMatrix(world, published->previous_world)) {
    return published;
  }
  NativeSceneInstanceCache::Entry* entry = nullptr;
  if (cache != nullptr) {
    constexpr std::size_t kCacheLimit = 65536;
    // A full cache is emptied only for a new key; an instance already in it keeps its entry and
    // the rest.
    if (cache->entries.size() >= kCacheLimit && !cache->entries.contains(published.get())) cache->entries.clear();
    entry = &cache->entries[published.get()];
    entry->stamp = cache->stamp;
    // Each published instance has room for one derived form, so alternating between two materials
    // or worlds misses every time.
    if (entry->derived && entry->derived->desc.material == material &&
        SameNativeSceneMatrix(entry->derived->desc.world, world)) {
      ++cache->hits;
      return entry->derived;
    }
  }
  // The copy keeps the published key, tick, order, visibility and bounds; only the material and
  // the two worlds change.
  NativeSceneInstance derived = *published;
  derived.desc.material = material;
  derived.desc.world = world;
  // With both worlds equal, blending between ticks draws the instance at `world` for any blend.
  derived.previous_world = world;
  auto made = std::make_shared<const NativeSceneInstance>(std::move(derived));
  if (entry != nullptr) {
    // The entry holds the published instance so that its address cannot be reused while it keys the entry.
    entry->source = published;
    entry->derived = made;
    ++cache->misses;
  }
  return made;
}

// With no cache, each call that needs a derived instance allocates a new one, so repeated results
// cannot be matched by pointer.
NativeSceneInstanceRef CreatePublishedNativeSceneInstance(const NativeScenePublication& publication,
                                                          const NativeSceneSourceRef& source,
                                                          const std::shared_ptr<const NativeRetainedDraw>& geometry,
                                                          const NativeSceneMaterialRecord& record) {
  return CreatePublishedNativeSceneInstance(publication, source, geometry, record.material, record.world, nullptr);
}

}  // namespace qel::native
