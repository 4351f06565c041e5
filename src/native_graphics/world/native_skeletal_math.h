#pragma once

// Rotation rows from Euler angles and an orthonormal frame from two
// directions, computed as the guest's animation code computes them, to the
// bit: values held as doubles, every step the guest rounds to single
// precision rounded here too, and the fused multiply-adds exactly where the
// guest fuses. The guest's two data constants (1.0 and 0.0 in its image)
// are the caller's to read and pass in, since they take part in the
// arithmetic and decide signed zeros. Pure functions; any thread.

#include <array>

namespace qel::native {

// The guest's sine and cosine, in double precision (not yet rounded to
// single). Zero gives the argument itself (sine) or 1.0 (cosine); a
// magnitude from 220000000 up gives the NaN 0xFFF8000000000000.
double NativeGuestSine(double v);
double NativeGuestCosine(double v);

// Three rows of four values, each single-precision representable; the
// fourth value of every row is `zero`.
using NativeRotationRows = std::array<std::array<double, 4>, 3>;

// The rotation about x, then y, then z (row vectors) for angles {x, y, z}
// in radians.
NativeRotationRows BuildNativeEulerRotationRows(const std::array<double, 3>& angles, double one, double zero);

// side := u x v, u := v x side, then side, u and v normalised in that
// order; a vector whose squared length equals `zeroValue` becomes all
// `zeroValue`, any other is scaled by scale / sqrt(length).
void BuildNativeOrthonormalBasis(std::array<double, 3>& u, std::array<double, 3>& v, std::array<double, 3>& side,
                                 double scale, double zeroValue);

}  // namespace qel::native
