#pragma once

// The scene's camera: the scene-begin override picks the three camera
// matrices the native draw paths use (the producer's published copy when
// there is one, else the live record) and can trace camera submissions;
// the camera override blends the camera between simulation ticks and
// widens the field of view for a render target narrower than 16:9, only
// while the translated routine runs, restoring the record afterwards.
// Guest render thread.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/scene/native_camera_interpolation.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kSceneBeginAddress = 0x821BE8D0;
inline constexpr std::uint32_t kGuestCameraAddress = 0x821CDDF8;
// The frame step's call of the camera routine.
inline constexpr std::uint32_t kFrameStepCameraReturn = 0x821A4EB0;

// Written by the frame hooks for the thread that renders.
struct NativeFrameInterpolation {
  bool active = false;
  std::uint32_t steps_since_render = 0;
  std::uint64_t tick = 0;
  float alpha = 1.0f;
  std::uint32_t mode = 0;  // 1: blend cameras
};

struct NativeCameraThreadState {
  // The matrices the native draw paths use for the current scene.
  NativeScenePassCamera slot;
  bool slot_valid = false;
  // The frame's published cameras (qel_native_scene_camera_owned), or null.
  std::shared_ptr<const NativeScenePassCameraMap> published;
  std::unordered_map<std::uint32_t, NativeCameraInterpolator> interpolation;
  NativeFrameInterpolation frame;
};
NativeCameraThreadState& ThisThreadCameraState();

// Projection (+32), view (+96) and view-projection (+160), byte-swapped;
// "guest shader reference overflow" past 2^32.
NativeScenePassCamera ReadGuestCameraMatrices(const GuestReader& reader, std::uint32_t camera);

void SceneBeginOverride(PPCContext& ctx, std::uint8_t* base);
void InterpolateGuestCamera(PPCContext& ctx, std::uint8_t* base);

// Read once at start-up from qel_aspect, and the render size.
void SetNativeCameraAspect(NativeAspectMode mode, std::int32_t render_width, std::int32_t render_height);

bool InstallCameraOverrides();

}  // namespace qel::native
