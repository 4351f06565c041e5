#pragma once

// The visibility arithmetic the guest's gather and tree traversal share:
// the view record's copy, the view-space transform of a centre in the
// guest's exact operation order (single precision, each fused step in
// double and rounded once), the sphere test against the near and far
// distances and four side planes, the box tests and the LOD choice.

#include <array>
#include <cstdint>

#include "native_graphics/scene/native_visibility_view.h"

namespace qel::native {

class GuestReader;
struct NativeSourceVisibility;

// View record words.
inline constexpr std::uint32_t kViewDistanceScale = 8;
inline constexpr std::uint32_t kViewStamp = 12;
inline constexpr std::uint32_t kViewCamera = 16;
inline constexpr std::uint32_t kViewCentre = 32;
// Camera record words.
inline constexpr std::uint32_t kCameraViewMatrix = 96;
inline constexpr std::uint32_t kCameraPlanes = 288;
inline constexpr std::uint32_t kCameraNear = 384;
inline constexpr std::uint32_t kCameraFar = 388;

// "guest shader reference overflow" when a range passes 2^32, and the
// reader's errors.
NativeVisibilityView ReadGuestVisibilitySource(const GuestReader& reader, std::uint32_t view);

// The centre (x, y, z, w) in view space, bit for bit as the guest computes it.
std::array<float, 4> TransformNativeCentre(const std::array<float, 16>& m, const std::array<float, 4>& c);

// 0 outside, 1 inside, 2 straddling; a NaN comparison never culls.
std::uint32_t ClassifyNativeSphere(const NativeVisibilityView& view, const std::array<float, 4>& centre,
                                   float radius);

// The guest bridge's box tests over this view: 0 outside, 1 inside, 2
// straddling. The oriented box: 16 floats (centre, then three half-axes);
// the axis-aligned one: centre and extents; both in world space.
std::uint32_t TestNativeViewOrientedBox(const NativeVisibilityView& view, const std::array<float, 16>& box);
std::uint32_t TestNativeViewBox(const NativeVisibilityView& view, const std::array<float, 4>& centre,
                                const std::array<float, 4>& extents);

// The largest i + 1 (i below n - 1, n = min(count, 3)) whose threshold i is
// below d; 0 when none, n < 2 or d NaN.
std::uint32_t SelectNativeLodLevel(const NativeSourceVisibility& visibility, float distance);

struct NativeVisibilityClass {
  std::array<float, 4> transformed{};
  float distance = 0.0f;
  bool distance_culled = false;
  std::uint32_t sphere = 0;
  std::uint32_t final_class = 0;
  std::uint32_t lod = 0;
};
// Distance cull, sphere and box tests and the LOD level of one object's
// visibility record from its transformed centre (the guest's, under the audit).
NativeVisibilityClass ClassifyNativeTransformed(const NativeVisibilityView& view,
                                                const NativeSourceVisibility& visibility,
                                                const std::array<float, 4>& transformed);

}  // namespace qel::native
