#include "native_graphics/world/native_skeletal_math.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace qel::native {
namespace {

constexpr double Bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

constexpr double kInvPi = Bits(0x3FD45F306DC9C883);
constexpr double kPiHigh = Bits(0x400921FB54400000);
constexpr double kPiLow = Bits(0x3DE0B4611A600000);
constexpr double kHalfPi = Bits(0x3FF921FB54442D18);
// From 220000000 radians up the guest gives up on the reduction.
constexpr double kReductionLimit = 220000000.0;
constexpr std::uint64_t kGivenUpBits = 0xFFF8000000000000;
// The odd polynomial in r, highest coefficient first, ending in 1.
constexpr std::array<double, 9> kSineTerms = {
    Bits(0x3CE880FF6993DF95), Bits(0xBD6AE420DC08499C), Bits(0x3DE6123C686AD430),
    Bits(0xBE5AE6454B5DC0AB), Bits(0x3EC71DE3A524F063), Bits(0xBF2A01A01A013E1A),
    Bits(0x3F811111111110B0), Bits(0xBFC5555555555555), 1.0};

static_assert(kInvPi == 0.3183098861837907 && kPiHigh == 3.1415926534682512 && kPiLow == 1.2154201012607932e-10);
static_assert(kHalfPi == 1.5707963267948966);
static_assert(kSineTerms[0] == 2.7204790957888847e-15 && kSineTerms[1] == -7.642917806891047e-13 &&
              kSineTerms[2] == 1.605893649037159e-10 && kSineTerms[3] == -2.5052106798274583e-08 &&
              kSineTerms[4] == 2.7557319210152756e-06 && kSineTerms[5] == -0.0001984126984120184 &&
              kSineTerms[6] == 0.008333333333333165 && kSineTerms[7] == -0.16666666666666666);

// Rounded to single precision and widened back, as the guest's single
// instructions leave a value in its registers.
inline double F(double v) { return static_cast<double>(static_cast<float>(v)); }

inline double FlipSign(double v) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^ (1ull << 63)); }

// `reduced` is the reduction's integer: the sign flips on its odd values
// (a NaN converts as the guest converts it, to an even integer).
inline bool IsOdd(double reduced) { return !std::isnan(reduced) && (static_cast<std::int64_t>(reduced) & 1) != 0; }

double Kernel(double v, bool cosine) {
  const double a = std::fabs(v);
  const double t = cosine ? a + kHalfPi : a;
  if (t - kReductionLimit >= 0) return std::bit_cast<double>(kGivenUpBits);
  if (v == 0) return cosine ? 1.0 : v;
  const double q = std::nearbyint(t * kInvPi);
  const double h = cosine ? q - 0.5 : q;
  const double r = std::fma(h, kPiLow, std::fma(h, kPiHigh, -a));
  const double s = r * r;
  double p = kSineTerms[0];
  for (std::size_t i = 1; i < kSineTerms.size(); ++i) p = std::fma(p, s, kSineTerms[i]);
  double result = p * -r;
  if (IsOdd(q)) result = FlipSign(result);
  // Not (0 <= v): a negative sine, and the guest's test also flips a NaN.
  if (!cosine && !(v >= 0)) result = FlipSign(result);
  return result;
}

// f(fma(p, q, -f(r x s))): one component of a cross product.
inline double Cross(double p, double q, double r, double s) { return F(std::fma(p, q, -F(r * s))); }

void Normalise(std::array<double, 3>& c, double scale, double zeroValue) {
  const double length = F(std::fma(c[2], c[2], F(std::fma(c[0], c[0], F(c[1] * c[1])))));
  if (length == zeroValue) {
    c = {zeroValue, zeroValue, zeroValue};
    return;
  }
  const double root = static_cast<double>(std::sqrt(static_cast<float>(length)));
  const double k = F(scale / root);
  for (double& component : c) component = F(component * k);
}

}  // namespace

double NativeGuestSine(double v) { return Kernel(v, false); }

double NativeGuestCosine(double v) { return Kernel(v, true); }

NativeRotationRows BuildNativeEulerRotationRows(const std::array<double, 3>& angles, double one, double zero) {
  const double sx = F(NativeGuestSine(angles[0]));
  const double sy = F(NativeGuestSine(angles[1]));
  const double sz = F(NativeGuestSine(angles[2]));
  const double cy = F(NativeGuestCosine(angles[1]));
  const double cz = F(NativeGuestCosine(angles[2]));
  const double cx = F(NativeGuestCosine(angles[0]));
  const double zero_sy = F(zero * sy);
  const double zero_cy = F(zero * cy);
  const double t = F(std::fma(one, cy, zero_sy));
  const double d = F(std::fma(sy, sx, zero_cy));
  const double e = F(std::fma(sy, cx, zero_cy));
  // Row 2 starts from -f(sz * -sx), which is f(sx * sz) only when rounding
  // to nearest.
  return {{
      {F(std::fma(t, cz, -F(zero * sz))), F(std::fma(zero, cz, F(t * sz))), F(std::fma(zero, cy, -F(one * sy))), zero},
      {F(std::fma(cz, d, -F(cx * sz))), F(std::fma(cz, cx, F(d * sz))), F(std::fma(cy, sx, -zero_sy)), zero},
      {F(std::fma(cz, e, -F(sz * -sx))), F(std::fma(cz, -sx, F(e * sz))), F(std::fma(cy, cx, -zero_sy)), zero},
  }};
}

void BuildNativeOrthonormalBasis(std::array<double, 3>& u, std::array<double, 3>& v, std::array<double, 3>& side,
                                 double scale, double zeroValue) {
  side = {Cross(v[2], u[1], v[1], u[2]), Cross(u[2], v[0], v[2], u[0]), Cross(v[1], u[0], u[1], v[0])};
  u = {Cross(side[2], v[1], side[1], v[2]), Cross(side[0], v[2], v[0], side[2]), Cross(v[0], side[1], v[1], side[0])};
  Normalise(side, scale, zeroValue);
  Normalise(u, scale, zeroValue);
  Normalise(v, scale, zeroValue);
}

}  // namespace qel::native
