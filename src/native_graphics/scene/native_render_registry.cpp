/*
 * Sets up a registry's starting state: one helper builds both hash maps empty with the same bucket
 * count, and their keys, guest addresses, are hashed with FNV-1a.
 */
#include "native_graphics/scene/native_render_registry.h"

#include "native_graphics/backend/native_fnv.h"

namespace qel::native {
namespace {

template <typename V>
NativeRenderRegistryMap<V> EmptyMap() {
  NativeRenderRegistryMap<V> map(NativeRenderRegistry::kInitialBuckets);
  // At load factor 1 the first 8 entries fit without a rehash.
  map.max_load_factor(1.0f);
  return map;
}

}  // namespace

std::size_t NativeRenderRegistryAddressHash::operator()(std::uint32_t address) const {
  return static_cast<std::size_t>(Fnv1a64Append(kFnv1a64OffsetBasis, address));
}

NativeRenderRegistry::NativeRenderRegistry(std::uint64_t refresh_budget, std::uint64_t probe_budget)
    : refresh_budget(refresh_budget),
      probe_budget(probe_budget),
      known_objects(EmptyMap<std::uint64_t>()),
      deferred(EmptyMap<std::uint64_t>()) {}

}  // namespace qel::native
