#pragma once

// The pass camera in a material's camera constants, both ways: writing the
// pass camera's matrices into the named constants a pass draws with, and
// recovering a camera from the constants of a captured material. Pure; the
// thread that records the pass.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {

// A constant that is refreshed from the camera every frame (per-frame flag
// 1): the pass camera's matrix goes in, "g_mViewTranspose" as is, the other
// three transposed (the registers hold the columns). False, nothing written,
// for any other constant; a camera constant of other than 64 bytes throws
// "native pass camera requires four registers".
bool WriteNativePassCameraConstant(const NativeScenePassCamera& camera, NativeMaterialConstantRecord& constant);

// A material's camera binding. Kinds: 0 none, 1 "g_mView", 2 "g_mProjection",
// 3 "g_mViewProjection", 5 "g_mViewTranspose"; any other is not a camera
// binding. Flag bit 0: the material reads the matrix register by register.
struct NativeCameraBinding {
  std::int32_t kind = 0;
  std::int32_t second = 0;
  std::uint32_t flags = 0;
};
struct NativeCameraBindingGroup {
  std::int32_t stage = 0;
  std::vector<NativeCameraBinding> bindings;
};

using NativeCameraMatrix = std::array<float, 16>;

struct NativeConstantCamera {
  NativeCameraMatrix view{};
  NativeCameraMatrix projection{};
  std::optional<NativeCameraMatrix> view_projection;
  std::array<float, 10> parameters{0, 0, 0, 0, 0, 1.0f, 0, 0, 0, 0};
  bool derived = false;
};

// The inverse of the write for a whole material; none when the constants do
// not hold one consistent camera. On success `flags` (when given) gets one
// byte per constant, 1 for those that held a camera matrix. Never throws for
// bad input.
std::optional<NativeConstantCamera> RecoverNativeCameraFromConstants(
    std::span<const NativeCameraBindingGroup> groups, std::span<const NativeMaterialConstantRecord> constants,
    std::vector<std::uint8_t>* flags = nullptr);

}  // namespace qel::native
