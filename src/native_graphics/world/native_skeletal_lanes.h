#pragma once

// The vector kernels of the guest's skeletal routines, to the bit:
// - 4x4 products of single-precision rows, as the guest's four-element dot
//   product runs on the host (the four-lane dot product on lanes loaded
//   reversed) and in the broadcast form that gives the same bits for every
//   result that is not a NaN;
// - Euler rotation rows of four records at once in four-wide double lanes
//   with fused multiply-adds, each lane the exact form of
//   BuildNativeEulerRotationRows.
// The caller sets the processor's floating-point mode: flush-to-zero and
// denormals-are-zero for the products, as the guest's vector code runs;
// neither for the rotations, as its scalar code runs. Any thread.

#include <array>
#include <cstdint>

namespace qel::native {

// Four rows of four singles, element 0 of each row first.
using NativeMatrixRows = std::array<std::array<float, 4>, 4>;

// out[i][j] = (a[i][3] b[3][j] + a[i][2] b[2][j]) + (a[i][1] b[1][j] + a[i][0] b[0][j]),
// by the host's dot-product operation, guest element 3 in host lane 0.
NativeMatrixRows MultiplyNativeRowsByDotProduct(const NativeMatrixRows& a, const NativeMatrixRows& b);

// The same sums from broadcast elements of `local` times whole rows of
// `parent`; no NaN payload promise.
NativeMatrixRows MultiplyNativeRowsByBroadcast(const NativeMatrixRows& local, const NativeMatrixRows& parent);

// Four lanes of the batched rotation: per lane either preset angles or the
// angles interpolated from two keys' integer components.
struct NativeRotationLanes {
  std::array<std::int32_t, 4> key_a[3];
  std::array<std::int32_t, 4> key_b[3];
  std::array<double, 4> divisor;
  std::array<double, 4> preset[3];
  // All ones: the lane takes its preset angles.
  std::array<std::uint64_t, 4> preset_mask;
};

// Per lane: s := f(one / divisor), angle_c := f(s * f(fma(f(b - a), fraction, a)))
// (or the preset), then the rows of BuildNativeEulerRotationRows. rows[lane]
// holds rows 0 to 2, four singles each, the fourth `zero`.
void BuildNativeRotationLanes(const NativeRotationLanes& lanes, double fraction, double one, double zero,
                              std::array<std::array<float, 12>, 4>& rows);

// Four records blended towards their bones, one lane each: translation and
// scale components f(r + f(f(b - r) k)), rotation rows f(fma(f(b - r), k, r)),
// then the rows rebuilt from blended rows 1 and 2 and normalised as
// BuildNativeOrthonormalBasis does (a lane whose length equals `zero` gets
// `zero` components). Components x, y, z only.
struct NativeBlendLanes {
  std::array<double, 4> translation[3];
  std::array<double, 4> scale[3];
  std::array<double, 4> rows[3][3];
};
void BlendNativeLanes(const NativeBlendLanes& record, const NativeBlendLanes& bone, double k, double one,
                      double zero, NativeBlendLanes& out);

}  // namespace qel::native
