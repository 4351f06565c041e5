/*
 * Keeps at most one confirmed publication per model in the registry's map, with each operation
 * holding the registry's mutex for its whole lookup or change.
 */
#include "native_graphics/bridge/native_model_handoff_confirmation.h"

#include <mutex>

#include "native_graphics/bridge/native_tracked_object_registry.h"

namespace qel::native {

bool IsNativeModelHandoffConfirmed(NativeTrackedObjectRegistry& registry, std::uint32_t model,
                                   std::uint64_t publication) {
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.model_confirmations.find(model);
  // A model confirmed for publication 7 fails the check for 8 until it is confirmed again, which
  // overwrites the 7.
  return found != registry.model_confirmations.end() && found->second == publication;
}

void ConfirmNativeModelHandoff(NativeTrackedObjectRegistry& registry, std::uint32_t model, std::uint64_t publication) {
  const std::lock_guard lock(registry.mutex);
  registry.model_confirmations[model] = publication;
}

void ForgetNativeModelHandoff(NativeTrackedObjectRegistry& registry, std::uint32_t model) {
  const std::lock_guard lock(registry.mutex);
  // Erasing a model that has no confirmation does nothing.
  registry.model_confirmations.erase(model);
}

}  // namespace qel::native
