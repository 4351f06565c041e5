#pragma once

// The override of the guest's between-frame step (0x821A4DE8): the step of
// between_frame_step.h over the process-wide state, with the stand-ins of
// the retained scene and the model publications until those exist.

#include <cstdint>

namespace qel::native {

struct BetweenFrameState;
class StaticGeometryStandIn;
class StaticMaterialStandIn;

inline constexpr std::uint32_t kBetweenFrameStepAddress = 0x821A4DE8;

// Installs it; false (logged by the installer) when it has no slot. UI
// thread at start-up, once the function table exists.
bool InstallBetweenFrameStepOverride();

// The process-wide state the override runs on, made on first use.
BetweenFrameState& BetweenFrameStepState();

// The stand-ins of the retained scene's static sources that the state's
// preloads read; written only under the bridge mutex.
struct StaticScenePreloadStandIns {
  StaticGeometryStandIn* geometry = nullptr;
  StaticMaterialStandIn* materials = nullptr;
};
StaticScenePreloadStandIns BetweenFrameStandIns();

}  // namespace qel::native
