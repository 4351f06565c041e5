/*
 * Keeps scene objects under keys that are handed out once, and lets equal materials be shared.
 * Adding and updating validate the description before they mark its key dirty; removal looks at
 * the published instances to decide whether the mark stays. Reading on demand gives an immutable
 * instance, rebuilt when the description has changed since. The material registry and the address
 * table hold weak references, so they keep no material alive, and pruning sweeps what has expired.
 */
#include "native_graphics/scene/native_retained_scene_store.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace qel::native {

bool SameNativeSceneMatrix(const NativeSceneMatrix& a, const NativeSceneMatrix& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Written as a negated equality so that NaN counts as different, even from itself; +0 and -0
    // count as the same.
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

bool SameNativeSceneInstance(const NativeSceneObjectDesc& a, const NativeSceneObjectDesc& b) {
  // Geometry and material are compared by pointer, so an equal material built separately makes the
  // descriptions differ unless it was interned first.
  if (a.geometry != b.geometry || a.material != b.material || !SameNativeSceneMatrix(a.world, b.world)) return false;
  if (a.bounds.has_value() != b.bounds.has_value()) return false;
  if (a.bounds) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (!(a.bounds->min[i] == b.bounds->min[i]) || !(a.bounds->max[i] == b.bounds->max[i])) return false;
    }
  }
  return a.order == b.order && a.visible == b.visible;
}

void ValidateNativeSceneObject(const NativeSceneObjectDesc& desc) {
  if (!desc.geometry || !desc.material || desc.geometry->backend() != desc.material->backend()) {
    throw std::runtime_error("scene object needs geometry/material from the same backend");
  }
  const NativeSceneMatrix& w = desc.world;
  for (float value : w) {
    if (!std::isfinite(value)) throw std::runtime_error("scene object needs a finite affine world transform");
  }
  if (w[3] != 0.0f || w[7] != 0.0f || w[11] != 0.0f || w[15] != 1.0f) {
    throw std::runtime_error("scene object needs a finite affine world transform");
  }
  if (desc.bounds) {
    for (std::size_t i = 0; i < 3; ++i) {
      const float lo = desc.bounds->min[i];
      const float hi = desc.bounds->max[i];
      if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) throw std::runtime_error("invalid native scene bounds");
    }
  }
}

std::uint64_t AddNativeSceneObject(NativeRetainedSceneStore& store, NativeSceneObjectDesc desc) {
  ValidateNativeSceneObject(desc);
  // The largest value is never handed out, so the increment below cannot wrap to 0 and reuse a
  // key.
  if (store.next_key == std::numeric_limits<std::uint64_t>::max()) {
    throw std::runtime_error("native scene identity exhausted");
  }
  const std::uint64_t key = store.next_key;
  store.dirty_keys.insert(key);
  store.objects.emplace(key, NativeSceneObjectEntry{std::move(desc), nullptr, nullptr, true});
  ++store.next_key;
  return key;
}

void UpdateNativeSceneObject(NativeRetainedSceneStore& store, std::uint64_t key, NativeSceneObjectDesc desc) {
  // Validation first: a refused world (NaN included) leaves the object as it was.
  ValidateNativeSceneObject(desc);
  NativeSceneObjectEntry& entry = store.objects.at(key);
  // An update that changes nothing leaves the dirty marks as they were, so submitting the same
  // description again adds no snapshot work.
  if (SameNativeSceneInstance(entry.desc, desc)) return;
  store.dirty_keys.insert(key);
  entry.desc = std::move(desc);
  entry.dirty = true;
}

namespace {

// A published object's key stays dirty so that the next snapshot drops it.
void NoteRemoval(NativeRetainedSceneStore& store, std::uint64_t key) {
  if (store.instances_by_key.FindByKey(key) != nullptr) {
    store.dirty_keys.insert(key);
  } else {
    // Added and removed with no snapshot in between: there is no published instance to drop, so
    // the mark left by the add goes too.
    store.dirty_keys.erase(key);
  }
}

}  // namespace

bool RemoveNativeSceneObject(NativeRetainedSceneStore& store, std::uint64_t key) {
  const auto found = store.objects.find(key);
  if (found == store.objects.end()) return false;
  NoteRemoval(store, key);
  store.objects.erase(found);
  return true;
}

void ClearNativeSceneObjects(NativeRetainedSceneStore& store) {
  for (const auto& [key, entry] : store.objects) NoteRemoval(store, key);
  store.objects.clear();
}

NativeSceneInstanceRef AcquireObservedSceneInstance(NativeRetainedSceneStore& store, std::uint64_t key) {
  NativeSceneObjectEntry& entry = store.objects.at(key);
  // The stored instance is reused while it matches the description. After a change a new one is
  // built rather than the old one altered, so earlier holders keep a consistent view.
  if (!entry.immediate || !SameNativeSceneInstance(entry.immediate->desc, entry.desc)) {
    entry.immediate =
        std::make_shared<const NativeSceneInstance>(NativeSceneInstance{key, 0, entry.desc, entry.desc.world});
  }
  return entry.immediate;
}

NativeSharedVector<NativeSceneInstanceRef> AcquireNativeSceneInstances(NativeRetainedSceneStore& store,
                                                                       const std::vector<std::uint64_t>& keys) {
  NativeSharedVector<NativeSceneInstanceRef> instances;
  for (std::uint64_t key : keys) instances.PushBack(AcquireObservedSceneInstance(store, key));
  return instances;
}

void PruneNativeSceneCaches(NativeRetainedSceneStore& store) {
  store.forget_count = 0;
  // expired() is also true of a weak reference that was never set, so an entry with only one of
  // the two goes as well.
  std::erase_if(store.group_cache,
                [](const auto& item) { return item.second.geometry.expired() || item.second.material.expired(); });
  std::erase_if(store.remembered_materials, [](const auto& item) { return item.second.expired(); });
  std::erase_if(store.retained_draws, [](const auto& item) { return item.second.expired(); });
  for (auto bucket = store.material_registry.begin(); bucket != store.material_registry.end();) {
    std::erase_if(bucket->second, [](const auto& weak) { return weak.expired(); });
    bucket = bucket->second.empty() ? store.material_registry.erase(bucket) : std::next(bucket);
  }
}

NativeSceneMaterialRef InternNativeSceneMaterial(NativeRetainedSceneStore& store, NativeSceneMaterialRef candidate) {
  auto& bucket = store.material_registry[candidate->Hash()];
  for (auto at = bucket.begin(); at != bucket.end();) {
    NativeSceneMaterialRef live = at->lock();
    if (!live) {
      at = bucket.erase(at);
      continue;
    }
    // The hash only picks the bucket; the full comparison decides, so a collision cannot merge two
    // different materials.
    if (live == candidate || NativeSceneBindingsEqual(*live, *candidate)) return live;
    ++at;
  }
  bucket.push_back(candidate);
  return candidate;
}

void RememberNativeSceneMaterial(NativeRetainedSceneStore& store, std::uint32_t address,
                                 const NativeSceneMaterialRef& material) {
  if (address == 0 || !material) return;
  auto& remembered = store.remembered_materials;
  // Only a new address in a full table evicts, and it evicts the lowest address, not the oldest
  // entry: with 16384 entries, adding one drops the first and the size stays 16384. Replacing a
  // known address evicts nothing.
  if (remembered.size() >= kNativeRememberedMaterialLimit && !remembered.contains(address)) {
    remembered.erase(remembered.begin());
  }
  remembered[address] = material;
}

NativeSceneMaterialRef FindRememberedNativeSceneMaterial(const NativeRetainedSceneStore& store, std::uint32_t address) {
  const auto found = store.remembered_materials.find(address);
  // Null both for an unknown address and for a material destroyed since; the dead entry stays, as
  // the store is const here.
  return found == store.remembered_materials.end() ? nullptr : found->second.lock();
}

}  // namespace qel::native
