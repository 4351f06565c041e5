#pragma once

// The visibility arithmetic the guest's gather and tree traversal share:
// the view record's copy, the view-space transform of a centre in the
// guest's exact operation order (single precision, each fused step in
// double and rounded once), the sphere test against the near and far
// distances and four side planes, the box tests and the LOD choice.

#include <array>
#include <cstdint>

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

struct NativeVisibilityView {
  std::array<float, 16> view{};    // camera +96, rows of four
  std::array<float, 24> planes{};  // camera +288
  float near_distance = 0.0f;
  float far_distance = 0.0f;
  float distance_scale = 0.0f;     // view +8
};

// "guest shader reference overflow" when a range passes 2^32, and the
// reader's errors.
NativeVisibilityView ReadGuestVisibilitySource(const GuestReader& reader, std::uint32_t view);

// The centre (x, y, z, w) in view space, bit for bit as the guest computes it.
std::array<float, 4> TransformNativeCentre(const std::array<float, 16>& m, const std::array<float, 4>& c);

// 0 outside, 1 inside, 2 straddling; a NaN comparison never culls.
std::uint32_t ClassifyNativeSphere(const NativeVisibilityView& view, const std::array<float, 4>& centre,
                                   float radius);

// Non-zero unless the box lies wholly outside one of the view's bounds.
// The oriented box: 16 floats (centre, then three half-axes), in world space.
std::uint32_t TestOrientedBoxAgainstFrustum(const NativeVisibilityView& view, const std::array<float, 16>& box);
// The axis-aligned box: centre and extents (x, y, z), in world space.
std::uint32_t TestBoxAgainstFrustum(const NativeVisibilityView& view, const std::array<float, 4>& centre,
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
// Transform, distance cull, sphere and box tests and the LOD level of one
// object's visibility record.
NativeVisibilityClass ClassifyNativeVisibility(const NativeVisibilityView& view,
                                               const NativeSourceVisibility& visibility);

}  // namespace qel::native
