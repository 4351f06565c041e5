#pragma once

// The override of the guest's between-frame step (0x821A4DE8): the step of
// between_frame_step.h over the process-wide state. Both preloads publish
// into the native scene, the geometry preload reading it; the group
// descriptors and the model publications are still stand-ins.

#include <cstdint>
#include <functional>
#include <memory>

#include "native_graphics/hooks/frame/native_engine_step_grant.h"
#include "native_graphics/hooks/scene/camera_overrides.h"

namespace qel::native {

struct BetweenFrameState;
class GuestReader;
struct NativeSceneGroupMaterial;
class NativeStaticMaterialScene;
struct StaticGeometryMeshSource;

inline constexpr std::uint32_t kBetweenFrameStepAddress = 0x821A4DE8;

// Installs it; false (logged by the installer) when it has no slot. UI
// thread at start-up, once the function table exists.
bool InstallBetweenFrameStepOverride();

// The model passes' program cache as the material preload's publications
// ask it, under the bridge mutex (null: every group keeps the preload's own
// program). UI thread at start-up, or tests.
using NativeStaticGroupModelPass =
    std::function<std::shared_ptr<const NativeSceneGroupMaterial>(const GuestReader& reader, std::uint32_t group,
                                                                  std::uint32_t material)>;
void SetNativeStaticGroupModelPass(NativeStaticGroupModelPass lookup);

// The camera override's frame interpolation context for the engine's step
// grant, which the override writes on its thread before the guest's step
// (whose camera call may blend) runs: active in free-running mode, blending
// (mode 1) only there with one tick per step.
NativeFrameInterpolation NativeFrameInterpolationOf(const NativeEngineStepGrant& grant);

// The process-wide state the override runs on, made on first use.
BetweenFrameState& BetweenFrameStepState();

// The material preload's scene; bridge mutex held.
NativeStaticMaterialScene& StaticMaterialsLocked();

// Where the geometry preload builds its meshes (the scene back end and its
// mesh shader); until it is set, a load defers with "native scene geometry
// has no back end". Start-up, bridge mutex held.
void SetStaticGeometryMeshSource(StaticGeometryMeshSource source);

}  // namespace qel::native
