/*
 * Looks up, publishes and marks model layouts in a shared registry, where a generation number
 * tells one publication of an instance from the next. Publishing registers a layout and queues its
 * first pose; a later mark ties the instance to that generation, and the handoff check compares
 * against the mark. Functions that touch the registry's maps directly hold its mutex for the whole
 * lookup, while the rejection and publishing functions go through the registry's own calls.
 */
#include "native_graphics/world/native_model_publications.h"

#include <mutex>

namespace qel::native {

std::optional<NativeModelPublication> FindNativeModelPublication(NativeTrackedModelRegistry& registry,
                                                                 std::uint32_t instance) {
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.layouts.find(instance);
  if (found == registry.layouts.end()) return std::nullopt;
  // Serial and layout are read under one lock, so they belong to the same publication.
  return NativeModelPublication{found->second.serial, found->second.layout};
}

bool MatchNativeModelPublicationKey(NativeTrackedModelRegistry& registry, std::uint32_t instance,
                                    std::uint32_t list_word, std::uint32_t node_word, std::uint32_t pose_vector) {
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.layouts.find(instance);
  if (found == registry.layouts.end()) return false;
  const NativeModelLayout& layout = *found->second.layout;
  return layout.classWord == list_word && layout.resource == node_word && layout.pose_vector == pose_vector;
}

bool IsNativeModelPublicationRejected(NativeTrackedModelRegistry& registry, std::uint32_t instance,
                                      std::uint32_t node_word, std::uint32_t pose_vector) {
  return IsNativeModelCaptureRejected(registry, instance, node_word, pose_vector);
}

void RejectNativeModelPublication(NativeTrackedModelRegistry& registry, std::uint32_t instance,
                                  std::uint32_t node_word, std::uint32_t pose_vector) {
  RejectNativeModelCapture(registry, instance, node_word, pose_vector);
}

std::optional<NativeModelPublication> PublishNativeModelCapture(NativeTrackedModelRegistry& registry,
                                                                NativeModelLayout layout, std::uint64_t token) {
  // Fills in the owner only when the caller left it 0; a given owner is kept.
  if (layout.owner == 0) layout.owner = NativeModelPublicationOwner(layout.instance, layout.pose_vector);
  // Copied out first because the layout is moved in the call below, where the order of argument
  // evaluation is not fixed.
  const std::uint32_t extra = layout.pose_vector;
  auto [generation, published] = RegisterNativeModelLayout(registry, std::move(layout), extra, token);
  if (!published) return std::nullopt;
  // Its first pose is due at the next pose publication.
  MarkNativeModelPosePending(registry, published->instance, generation);
  // The pointer is moved only here, since the pending mark above still reads the instance through
  // it.
  return NativeModelPublication{generation, std::move(published)};
}

void MarkNativeModelRenderDependent(NativeTrackedModelRegistry& registry, std::uint32_t instance,
                                    std::uint64_t generation) {
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.layouts.find(instance);
  // Check and insertion share one lock, so a caller holding an outdated generation cannot
  // overwrite the mark of a newer one.
  if (found == registry.layouts.end() || found->second.serial != generation) return;
  registry.renderDependent.insert_or_assign(instance, generation);
}

bool IsNativeModelHandoffConfirmed(NativeTrackedModelRegistry& registry, std::uint32_t model,
                                   std::uint64_t publication) {
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.renderDependent.find(model);
  // Generations must be equal: a mark made for 5 does not confirm publication 6.
  return found != registry.renderDependent.end() && found->second == publication;
}

NativeTrackedPosePublicationPtr CurrentNativeModelPosePublication(NativeTrackedModelRegistry& registry) {
  const std::lock_guard lock(registry.mutex);
  // The pointer is copied while the lock is held, so the caller keeps its own copy after the mutex
  // is released.
  return registry.posePublication;
}

}  // namespace qel::native
