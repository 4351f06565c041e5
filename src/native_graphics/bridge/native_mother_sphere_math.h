#pragma once

// The mother ship's sphere matrices, bit for bit as the guest computes
// them: double-precision fused multiply-adds with every conversion to
// single precision at a fixed place.

#include "native_graphics/bridge/native_render_entry.h"

namespace qel::native {

struct NativeSinCos {
  float sin = 0.0f;
  float cos = 0.0f;
};

// Double precision from the single-precision angle, then converted; an
// angle of zero gives (angle, 1); NaN past the guest's argument range.
NativeSinCos NativeGuestSinCos(float angle);

// Rows 0 to 2 become the rotation about X by `angle`; row 3 stays.
void SetNativeRotationX(NativePoseMatrix& m, float angle);
// Rotates rows 0 to 2 about Y by `theta` in the guest's rounding order.
void RotateNativeRowsY(NativePoseMatrix& m, float theta);

struct NativeMotherSphereRecord {
  float angle = 0.0f;
  float phase = 0.0f;
  float distance = 0.0f;
  float speed = 0.0f;
};

// One sphere's matrix from its record, the sphere time and the object's
// world matrix (row-major).
NativePoseMatrix NativeMotherSphereMatrix(const NativeMotherSphereRecord& record, float time,
                                          const NativePoseMatrix& world);

}  // namespace qel::native
