#pragma once

// The model publications of the hooked model path over the tracked model
// registry: a model instance drawn through the guest's model render routine
// is published under its own address, its owner the pose vector it is drawn
// with (the instance when it has none: it has no render object), keyed by
// its two first words and its pose vector, and depends on its own address,
// its resource node and its pose vector. Each call takes the registry's
// mutex.

#include <cstdint>
#include <optional>
#include <utility>

#include "native_graphics/world/native_tracked_model_registry.h"

namespace qel::native {

// The owner a drawn model is published under: its argument word, the pose
// vector, or the instance when it has none (the registry refuses owner 0).
constexpr std::uint32_t NativeModelPublicationOwner(std::uint32_t instance, std::uint32_t pose_vector) {
  return pose_vector != 0 ? pose_vector : instance;
}

struct NativeModelPublication {
  std::uint64_t generation = 0;
  NativeModelLayoutPtr layout;
};

// Empty when the instance is not published.
std::optional<NativeModelPublication> FindNativeModelPublication(NativeTrackedModelRegistry& registry,
                                                                 std::uint32_t instance);
// Published with these two words and this pose vector.
bool MatchNativeModelPublicationKey(NativeTrackedModelRegistry& registry, std::uint32_t instance,
                                    std::uint32_t list_word, std::uint32_t node_word, std::uint32_t pose_vector);
// A rejection recorded for the instance with this node and pose vector.
bool IsNativeModelPublicationRejected(NativeTrackedModelRegistry& registry, std::uint32_t instance,
                                      std::uint32_t node_word, std::uint32_t pose_vector);
void RejectNativeModelPublication(NativeTrackedModelRegistry& registry, std::uint32_t instance,
                                  std::uint32_t node_word, std::uint32_t pose_vector);
// Empty when the instance, its node or its pose vector was released after
// `token` (counted as refused); otherwise the new generation and layout.
// The pose vector is the dependency the between-frame pose publication
// reads the instance's pose through.
std::optional<NativeModelPublication> PublishNativeModelCapture(NativeTrackedModelRegistry& registry,
                                                                NativeModelLayout layout, std::uint64_t token);
// Records the instance's pose as render-dependent while it stays published
// under `generation`.
void MarkNativeModelRenderDependent(NativeTrackedModelRegistry& registry, std::uint32_t instance,
                                    std::uint64_t generation);
// The model pass's confirmation of that mark: true only when `model` is
// marked for `publication` (a republished model is not, until marked again).
bool IsNativeModelHandoffConfirmed(NativeTrackedModelRegistry& registry, std::uint32_t model,
                                   std::uint64_t publication);
// The registry's current pose publication (may be null).
NativeTrackedPosePublicationPtr CurrentNativeModelPosePublication(NativeTrackedModelRegistry& registry);

}  // namespace qel::native
