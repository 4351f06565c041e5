/*
 * Decides whether an object is outside, inside or across a guest camera's view (0, 1 or 2) and
 * which detail level it gets. Camera values are read from guest memory once into a view, and the
 * tests then work on that copy. Classification runs from cheap to costly: distance first, then a
 * sphere around the transformed centre, and the oriented box only when the sphere straddles a
 * boundary.
 */
#include "native_graphics/hooks/scene/native_visibility_math.h"

#include <cmath>
#include <cstring>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/native_transform.h"
#include "native_graphics/scene/native_scene_sources.h"

namespace qel::native {
namespace {

// One fused step: the product of two singles is exact in double, so the
// double sum rounds once, then to single precision. The empty asm keeps the
// single-precision result: GCC's vectorized -O3 code of the nested steps
// otherwise skipped that rounding between them.
float Fma(float a, float b, float c) {
  float result = static_cast<float>(static_cast<double>(a) * static_cast<double>(b) + static_cast<double>(c));
  __asm__("" : "+x"(result));
  return result;
}

template <std::size_t N>
void ReadFloats(const GuestReader& reader, std::uint32_t address, std::array<float, N>& out) {
  GuestOffset(address, 4 * N);
  const std::uint8_t* bytes = reader.Bytes(address, 4 * N);
  for (std::size_t i = 0; i < N; ++i) out[i] = kuv::LoadBEFloat(bytes + 4 * i);
}

// P+n: the float at camera +288 + n.
float P(const NativeVisibilityView& view, std::uint32_t offset) { return view.planes[offset / 4]; }

struct SidePlane {
  bool y;  // the plane's first coefficient goes with y, else with x
  std::uint32_t a;
  std::uint32_t z;
};
// The offsets are in bytes, so 32 and 40 mean floats 8 and 10 of the plane block. Each plane has
// four floats starting at float 8: the first two planes use their x and z coefficients, the last
// two y and z (68 and 72 are floats 17 and 18). The remaining coefficients play no part in the
// sphere test.
constexpr SidePlane kSidePlanes[4] = {{false, 32, 40}, {false, 48, 56}, {true, 68, 72}, {true, 84, 88}};

// Unlike the sphere test, the box tests receive all four coefficients of each side plane.
NativeViewFrustum FrustumOf(const NativeVisibilityView& view) {
  NativeViewFrustum frustum{};
  for (int i = 0; i < 16; ++i) frustum.view[i] = view.matrix[i];
  // The four side planes follow the near and far rows of the plane block.
  for (int plane = 0; plane < 4; ++plane) {
    for (int j = 0; j < 4; ++j) frustum.planes[plane][j] = view.planes[8 + 4 * plane + j];
  }
  frustum.nearZ = view.near_distance;
  frustum.farZ = view.far_distance;
  return frustum;
}

}  // namespace

NativeVisibilityView ReadGuestVisibilitySource(const GuestReader& reader, std::uint32_t view) {
  NativeVisibilityView result;
  // The camera is reached through a pointer in the view. The matrix, planes and near and far
  // distances come from the camera, but the distance scale comes from the view itself.
  const std::uint32_t camera = ReadGuestU32(reader, GuestOffset(view, kViewCamera));
  GuestOffset(camera, kCameraFar + 4);
  ReadFloats(reader, camera + kCameraViewMatrix, result.matrix);
  ReadFloats(reader, camera + kCameraPlanes, result.planes);
  result.near_distance = ReadGuestFloat(reader, camera + kCameraNear);
  result.far_distance = ReadGuestFloat(reader, camera + kCameraFar);
  result.distance_scale = ReadGuestFloat(reader, GuestOffset(view, kViewDistanceScale));
  return result;
}

std::array<float, 4> TransformNativeCentre(const std::array<float, 16>& m, const std::array<float, 4>& c) {
  const float x = c[0];
  const float y = c[1];
  const float z = c[2];
  const float w = c[3];
  std::array<float, 4> t{};
  // Here the w term is added last, while the other three components end with the x term. Each step
  // rounds to single precision, so reordering the terms can change the last bits of the result.
  t[0] = Fma(w, m[12], Fma(y, m[4], Fma(x, m[0], z * m[8])));
  t[1] = Fma(x, m[1], Fma(w, m[13], Fma(y, m[5], z * m[9])));
  t[2] = Fma(x, m[2], Fma(w, m[14], Fma(y, m[6], z * m[10])));
  t[3] = Fma(x, m[3], Fma(w, m[15], Fma(y, m[7], z * m[11])));
  return t;
}

// With near 1 and radius 2, a z of -2 is outside, 0 straddles and 3 is clear of the near plane.
// Exact contact from outside counts as straddling. A NaN z fails every comparison and returns 1.
std::uint32_t ClassifyNativeSphere(const NativeVisibilityView& view, const std::array<float, 4>& centre,
                                   float radius) {
  const float r = radius;
  const float z = centre[2];
  bool straddle = false;
  const float near_plus = view.near_distance + r;
  const float near_minus = view.near_distance - r;
  if (z < near_plus) {
    if (z < near_minus) return 0;
    straddle = true;
  }
  const float far_minus = view.far_distance - r;
  const float far_plus = view.far_distance + r;
  if (z > far_minus) {
    if (z > far_plus) return 0;
    straddle = true;
  }
  for (const SidePlane& plane : kSidePlanes) {
    const float a = plane.y ? centre[1] : centre[0];
    const float s = Fma(a, P(view, plane.a), z * P(view, plane.z));
    // Positive values lie outside the plane: above r the sphere is out, and between -r and r it
    // crosses. A crossing doesn't end the loop, because a later plane may still reject the sphere.
    if (s > -r) {
      if (s > r) return 0;
      straddle = true;
    }
  }
  return straddle ? 2 : 1;
}

// The sixteen floats are the centre followed by three axes of four floats each, so the second axis
// starts at float 8.
std::uint32_t TestNativeViewOrientedBox(const NativeVisibilityView& view, const std::array<float, 16>& box) {
  NativeOrientedBox oriented{};
  for (int i = 0; i < 4; ++i) oriented.centre[i] = box[i];
  for (int axis = 0; axis < 3; ++axis) {
    for (int j = 0; j < 4; ++j) oriented.axis[axis][j] = box[4 + 4 * axis + j];
  }
  return static_cast<std::uint32_t>(TestOrientedBoxAgainstFrustum(FrustumOf(view), oriented));
}

std::uint32_t TestNativeViewBox(const NativeVisibilityView& view, const std::array<float, 4>& centre,
                                const std::array<float, 4>& extents) {
  const float c[3] = {centre[0], centre[1], centre[2]};
  const float e[3] = {extents[0], extents[1], extents[2]};
  return static_cast<std::uint32_t>(TestBoxAgainstFrustum(FrustumOf(view), c, e));
}

// At most three levels count, so no more than two distances are read. With distances 10 and 30, a
// distance of 20 gives level 1, exactly 30 still gives 1, and 31 gives 2.
std::uint32_t SelectNativeLodLevel(const NativeSourceVisibility& visibility, float distance) {
  const std::uint32_t n = visibility.lod_count < 3 ? visibility.lod_count : 3;
  if (n < 2 || std::isnan(distance)) return 0;
  std::uint32_t level = 0;
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    if (visibility.lod_distances[i] < distance) level = i + 1;
  }
  return level;
}

NativeVisibilityClass ClassifyNativeTransformed(const NativeVisibilityView& view,
                                                const NativeSourceVisibility& visibility,
                                                const std::array<float, 4>& transformed) {
  NativeVisibilityClass result;
  result.transformed = transformed;
  result.distance = result.transformed[2] * -view.distance_scale;
  // The limit is inclusive: a z of -50 with scale 2 gives 100, which passes a draw distance of
  // 100. A culled object returns early, with its sphere, final class and detail level left at
  // their defaults.
  if (result.distance > visibility.draw_distance) {
    result.distance_culled = true;
    return result;
  }
  result.sphere = ClassifyNativeSphere(view, result.transformed, visibility.radius);
  // The box test settles only the undecided case and works from the stored bounds, not from the
  // transformed centre.
  result.final_class = result.sphere == 2 ? TestNativeViewOrientedBox(view, visibility.bounds) : result.sphere;
  result.lod = SelectNativeLodLevel(visibility, result.distance);
  return result;
}

}  // namespace qel::native
