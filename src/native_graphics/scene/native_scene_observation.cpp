/*
 * Turns observed guest draws, group populations and transform changes into objects of the retained
 * store, found again through an ordered map of source keys. A single draw gets its shared geometry
 * first and then passes through ResolveObservedSceneAssets, which group population calls for each
 * accepted part. Added or changed objects put their source key in dirty_sources. Group results are
 * cached with the sources they depend on, so that forgetting a source also drops the cached groups
 * built from it.
 */
#include "native_graphics/scene/native_scene_observation.h"

#include <algorithm>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/materials/native_input_element_hash.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kPruneObservationMask = 0xFFF;
constexpr std::uint64_t kPruneForgetLimit = 4095;
constexpr std::uint32_t kPopulationRetryPeriod = 64;

// The material's one world binding, when it has exactly one and it is in a
// vertex-stage buffer.
const NativeSceneMatrixBinding* SourceWorldBinding(const NativeSceneMaterial& material) {
  // The count spans all buffers and stages, so a second world binding anywhere disqualifies the
  // material. The stage is that of the last match and means something only when the count is 1.
  const NativeSceneMatrixBinding* world = nullptr;
  std::uint32_t stage = 0;
  std::uint32_t count = 0;
  for (const NativeSceneConstantBuffer& buffer : material.constants()) {
    for (const NativeSceneMatrixBinding& matrix : buffer.matrices) {
      if (matrix.kind != static_cast<std::uint32_t>(NativeSceneMatrixKind::World)) continue;
      ++count;
      world = &matrix;
      stage = buffer.stage;
    }
  }
  return count == 1 && stage == 0 ? world : nullptr;
}

// Source keys that start with the given owner (and serial).
template <typename Visit>
void ForEachSourceObject(NativeRetainedSceneStore& store, NativeSceneSourceKey from, std::size_t prefix_words,
                         Visit visit) {
  // Zeros after the prefix make lower_bound land on the first matching key: {7, 0, 0, 0} with one
  // prefix word visits the keys of owner 7 and stops at owner 8. The visitor returns the next
  // iterator, which lets it erase the current entry.
  auto at = store.source_objects.lower_bound(from);
  while (at != store.source_objects.end() && std::equal(from.begin(), from.begin() + prefix_words, at->first.begin())) {
    at = visit(at);
  }
}

}  // namespace

std::optional<NativeSceneMatrix> ReadNativeSceneSourceWorld(const NativeSceneMaterial& material,
                                                            std::span<const std::uint8_t, 64> world) {
  const NativeSceneMatrixBinding* binding = SourceWorldBinding(material);
  if (binding == nullptr) return std::nullopt;
  NativeSceneMatrix m;
  for (std::size_t i = 0; i < 16; ++i) m[i] = kuv::LoadBEFloat(world.data() + 4 * i);
  if (binding->transposed != 0) {
    NativeSceneMatrix t;
    for (std::size_t r = 0; r < 4; ++r) {
      // The translation moves from elements 12 to 14 to elements 3, 7 and 11.
      for (std::size_t c = 0; c < 4; ++c) t[c * 4 + r] = m[r * 4 + c];
    }
    return t;
  }
  return m;
}

std::shared_ptr<const NativeRetainedDraw> CreateNativeRetainedDraw(NativeRetainedSceneStore& store,
                                                                   std::shared_ptr<NativeRenderBackend> backend,
                                                                   const NativeIndexedMesh& mesh, std::uint32_t start,
                                                                   std::uint32_t count, std::int32_t base) {
  const NativeRetainedDrawKey key{reinterpret_cast<std::uintptr_t>(mesh.vertex_buffer().get()),
                                  reinterpret_cast<std::uintptr_t>(mesh.index_buffer().get()),
                                  HashNativeInputElements(mesh.input_elements().elements()),
                                  start,
                                  count,
                                  static_cast<std::uint64_t>(static_cast<std::int64_t>(base))};
  // A new or expired entry locks to null and is filled below. If making the draw throws, the empty
  // entry stays and the next call fills it.
  auto& entry = store.retained_draws[key];
  if (auto draw = entry.lock()) {
    // The backend is not part of the key, so a hit has to be checked against it.
    if (draw->backend() != backend) throw std::runtime_error("native geometry backend mismatch");
    return draw;
  }
  auto draw = mesh.MakeRetainedDraw(std::move(backend), start, count, base);
  entry = draw;
  return draw;
}

std::uint64_t ObserveNativeSceneDraw(NativeRetainedSceneStore& store, const NativeSceneSourceRef& source,
                                     std::shared_ptr<NativeRenderBackend> backend, const NativeIndexedMesh& mesh,
                                     std::uint32_t start, std::uint32_t count, std::int32_t base,
                                     NativeSceneMaterialRecord& record) {
  // Checked before the geometry is made, so a refused call adds nothing to the draw cache.
  if (source.owner_serial == 0 || source.owner == 0 || !record.material) {
    throw std::runtime_error("native scene observation has no audited lifetime/material");
  }
  auto geometry = CreateNativeRetainedDraw(store, std::move(backend), mesh, start, count, base);
  return ResolveObservedSceneAssets(store, source, std::move(geometry), record);
}

std::uint64_t ResolveObservedSceneAssets(NativeRetainedSceneStore& store, const NativeSceneSourceRef& source,
                                         std::shared_ptr<const NativeRetainedDraw> geometry,
                                         NativeSceneMaterialRecord& record) {
  // Checked here as well because group population and other callers come in without
  // ObserveNativeSceneDraw.
  if (source.owner_serial == 0 || source.owner == 0 || !geometry || !record.material ||
      geometry->backend() != record.material->backend()) {
    throw std::runtime_error("native scene observation has no compatible retained assets/lifetime");
  }
  const std::uint64_t n = store.observe_count++;
  // With a count starting at 0, this prunes at n = 4095, 8191 and so on, once in 4096
  // observations.
  if ((n & kPruneObservationMask) == kPruneObservationMask) PruneNativeSceneCaches(store);
  // Interning has to precede the comparison below, which tells materials apart by object, not by
  // content.
  record.material = InternNativeSceneMaterial(store, std::move(record.material));

  // Bounds, order and visibility keep their defaults: no bounds, order 0, visible.
  NativeSceneObjectDesc desc;
  desc.geometry = std::move(geometry);
  desc.material = record.material;
  desc.world = record.world;
  const NativeSceneSourceKey key = MakeNativeSceneSourceKey(source);
  const auto found = store.source_objects.find(key);
  if (found == store.source_objects.end()) {
    // Validation first, so that a refused object leaves no dirty source behind.
    ValidateNativeSceneObject(desc);
    const std::uint64_t object = AddNativeSceneObject(store, std::move(desc));
    // If the key cannot be stored, the new object would have no source leading to it, so it is
    // removed before the exception goes on.
    try {
      store.source_objects.emplace(key, object);
      store.dirty_sources.insert(key);
    } catch (...) {
      RemoveNativeSceneObject(store, object);
      throw;
    }
    return object;
  }
  const std::uint64_t object = found->second;
  // Compared before the update, which takes the description away. The update runs either way; only
  // a real difference marks the source dirty.
  const bool changed = !SameNativeSceneInstance(store.objects.at(object).desc, desc);
  UpdateNativeSceneObject(store, object, std::move(desc));
  if (changed) store.dirty_sources.insert(key);
  return object;
}

NativeSceneGroupPopulation PopulateNativeSceneGroup(NativeRetainedSceneStore& store,
                                                    const NativeSceneGroupTable& sources, std::uint32_t group,
                                                    const std::shared_ptr<const NativeRetainedDraw>& geometry,
                                                    NativeSceneMaterialRecord& record,
                                                    const NativeScenePartFilter& accept) {
  // All counts stay zero when the request is refused or answered from the cache.
  NativeSceneGroupPopulation result;
  const std::optional<std::uint64_t> identity = sources.GroupIdentity(group);
  if (!identity || !geometry || !record.material || geometry->backend() != record.material->backend()) {
    return result;
  }
  record.material = InternNativeSceneMaterial(store, std::move(record.material));
  if (const auto cached = store.group_cache.find(group); cached != store.group_cache.end()) {
    NativeSceneGroupCacheEntry& entry = cached->second;
    // The cache holds weak references; an expired one locks to null and cannot match the non-null
    // geometry or material, so the group is populated again.
    if (entry.identity == *identity && entry.geometry.lock() == geometry && entry.material.lock() == record.material) {
      if (entry.rejected == 0) return result;
      // A population that rejected parts is redone on every 64th request.
      if (++entry.retries < kPopulationRetryPeriod) return result;
    }
  }
  // This guarantees that the world read for each part below has a value to dereference. The
  // refusal is not cached.
  if (SourceWorldBinding(*record.material) == nullptr) return result;

  std::vector<std::uint32_t> dependencies;
  sources.ForEachPart(group, [&](const NativeScenePopulationPart& part) {
    ++result.examined;
    if (part.source == nullptr) {
      ++result.rejected;
      return;
    }
    // Recorded before the filter, so that forgetting the source of a rejected part drops the
    // cached result too.
    dependencies.push_back(part.source->owner);
    if (part.world == nullptr || !accept(part)) {
      ++result.rejected;
      return;
    }
    // The caller's record is reused for each part and ends up with the world of the last accepted
    // one.
    record.world = *ReadNativeSceneSourceWorld(*record.material, *part.world);
    // Looked up beforehand, because resolving the part adds the key and would hide that it was
    // new.
    const bool existed = store.source_objects.contains(MakeNativeSceneSourceKey(*part.source));
    ResolveObservedSceneAssets(store, *part.source, geometry, record);
    if (!existed) ++result.created;
  });
  // ForgetNativeSceneSource searches this list by bisection, so it must be sorted: 9, 4, 9 becomes
  // 4, 9.
  std::sort(dependencies.begin(), dependencies.end());
  dependencies.erase(std::unique(dependencies.begin(), dependencies.end()), dependencies.end());
  for (std::uint32_t source : dependencies) store.group_dependents[source].insert(group);
  // Storing a fresh entry also restarts the retry count at 0.
  store.group_cache[group] = {*identity, geometry, record.material, std::move(dependencies), result.rejected, 0};
  return result;
}

std::uint64_t UpdateNativeSceneSourceWorlds(NativeRetainedSceneStore& store, std::uint32_t source,
                                            std::uint64_t owner_serial, std::span<const std::uint8_t, 64> world) {
  std::uint64_t moved = 0;
  // Two prefix words limit the move to objects of this owner serial; those of another lifetime at
  // the same address stay put.
  ForEachSourceObject(store, {source, owner_serial, 0, 0}, 2, [&](auto at) {
    const NativeSceneInstanceRef instance = AcquireObservedSceneInstance(store, at->second);
    const std::optional<NativeSceneMatrix> read = ReadNativeSceneSourceWorld(*instance->desc.material, world);
    // An object whose material lacks a single vertex-stage world binding is left as it is and not
    // counted.
    if (!read) return std::next(at);
    NativeSceneObjectDesc desc = instance->desc;
    desc.world = *read;
    const bool changed = !SameNativeSceneInstance(store.objects.at(at->second).desc, desc);
    UpdateNativeSceneObject(store, at->second, std::move(desc));
    if (changed) store.dirty_sources.insert(at->first);
    // Counts each object updated, even when the new matrix equals the old.
    ++moved;
    return std::next(at);
  });
  return moved;
}

void ForgetNativeSceneSource(NativeRetainedSceneStore& store, std::uint32_t source) {
  // Extracting takes the whole set out of the map, so erasing cached groups cannot disturb the
  // loop.
  if (auto dependents = store.group_dependents.extract(source)) {
    for (std::uint32_t group : dependents.mapped()) {
      ++store.dependent_drops;
      const auto cached = store.group_cache.find(group);
      // A group may have been populated again from other sources since it was linked here, so its
      // current dependencies decide whether the entry goes.
      if (cached != store.group_cache.end() &&
          std::binary_search(cached->second.dependencies.begin(), cached->second.dependencies.end(), source)) {
        store.group_cache.erase(cached);
      }
    }
  }
  std::uint64_t removed = 0;
  ForEachSourceObject(store, {source, 0, 0, 0}, 1, [&](auto at) {
    // A key the source index knows is marked dirty although its object goes; an unknown one loses
    // its mark, so an object added and forgotten before indexing leaves nothing behind.
    if (store.source_index.FindByKey(at->first) != nullptr) {
      store.dirty_sources.insert(at->first);
    } else {
      store.dirty_sources.erase(at->first);
    }
    // The object id is read from the map entry, so the entry is erased last.
    RemoveNativeSceneObject(store, at->second);
    ++removed;
    return store.source_objects.erase(at);
  });
  store.forget_count += removed;
  if (store.forget_count > kPruneForgetLimit) PruneNativeSceneCaches(store);
}

}  // namespace qel::native
