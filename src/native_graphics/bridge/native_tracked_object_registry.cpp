/*
 * Creates the process's registry once and answers, under its mutex, whether a model address is
 * still recorded with a given publication value.
 */
#include "native_graphics/bridge/native_tracked_object_registry.h"

namespace qel::native {

NativeTrackedObjectRegistry* BridgeFrameTraceState() {
  static NativeTrackedObjectRegistry* const registry = [] {
    auto* made = new NativeTrackedObjectRegistry();  // lives until the process ends
    made->entries.max_load_factor(1.0f);
    made->keyed_addresses.max_load_factor(1.0f);
    made->key_entries.max_load_factor(1.0f);
    made->tracked_addresses.max_load_factor(1.0f);
    made->address_data.max_load_factor(1.0f);
    made->owner_links.max_load_factor(1.0f);
    return made;
  }();
  return registry;
}

bool IsNativeModelHandoffConfirmed(NativeTrackedObjectRegistry& registry, std::uint32_t model,
                                   std::uint64_t publication) {
  // Lookup and comparison share one lock, so the entry cannot change between them. An unknown
  // model gives false, even for publication 0.
  std::lock_guard lock(registry.mutex);
  const auto found = registry.address_data.find(model);
  return found != registry.address_data.end() && found->second == publication;
}

}  // namespace qel::native
