/*
 * Holds native records by guest address, with an atomic total and per-bucket counts beside the map
 * so that many lookups can answer without the mutex. Tracking and forgetting change the map, the
 * address set and the counts under one lock; the lookup reads the counts first and locks only when
 * they leave the answer open.
 */
#include "native_graphics/hooks/buffers/native_tracked_model_objects.h"

#include <utility>

namespace qel::native {

void TrackNativeModelObject(NativeTrackedObjectRegistry& registry, std::uint32_t address,
                            std::shared_ptr<void> record) {
  std::lock_guard lock(registry.mutex);
  registry.entries[address].record = std::move(record);
  // Only a first insertion raises the bucket count. Tracking an address twice adds one, which the
  // single decrement in ForgetNativeModelObject takes back.
  if (registry.tracked_addresses.insert(address).second) {
    registry.buckets[NativeTrackedObjectRegistry::BucketOf(address)].fetch_add(1);
  }
  registry.tracked_count.store(registry.entries.size());
}

bool ForgetNativeModelObject(NativeTrackedObjectRegistry& registry, std::uint32_t address) {
  if (!IsNativeModelObjectTracked(registry, address)) return false;
  std::shared_ptr<void> released;  // dropped after the mutex
  std::lock_guard lock(registry.mutex);
  // Searched again because another thread may have removed the entry between the check above and
  // this lock.
  const auto found = registry.entries.find(address);
  if (found == registry.entries.end()) return false;
  released = std::move(found->second.record);
  registry.entries.erase(found);
  if (registry.tracked_addresses.erase(address) != 0) {
    registry.buckets[NativeTrackedObjectRegistry::BucketOf(address)].fetch_sub(1);
  }
  registry.address_data.erase(address);
  registry.owner_links.erase(address);
  if (registry.event_recording.load() != 0) {
    registry.release_events.emplace_back(address, ++registry.release_sequence);
  }
  ++registry.forgotten;
  registry.tracked_count.store(registry.entries.size());
  return true;
}

bool IsNativeModelObjectTracked(NativeTrackedObjectRegistry& registry, std::uint32_t address) {
  if (registry.tracked_count.load() == 0) return false;
  if (registry.event_recording.load() == 0 &&
      registry.buckets[NativeTrackedObjectRegistry::BucketOf(address)].load() == 0) {
    return false;
  }
  std::lock_guard lock(registry.mutex);
  return registry.entries.contains(address);
}

}  // namespace qel::native
