// The demo title's skeletal animation as translated code runs it: the
// update evaluates each slot of an object and propagates its hierarchy,
// whose every node world is one guest 4x4 multiply. Scalar work runs with
// the flush bits clear, vector work with them set, the context's copy of
// the control register kept in step as translated code keeps it.

#include "demo_skeletal.h"

#include <immintrin.h>

#include <bit>
#include <cmath>

#include "demo_guest_calls.h"
#include "guest_records.h"
#include "guest_records_skeletal.h"

using namespace qel::demo;

namespace {

// These are the x86 control register's flush-to-zero bit (0x8000) and denormals-are-zero bit
// (0x0040).
constexpr std::uint32_t kFlushBits = 0x8040;

// The context's copy is taken as the true register state: when both bits are already clear,
// nothing is written. Code that changes the host register must therefore update ctx.fpscr too, or
// this early return leaves the wrong mode in force.
void ScalarWork(PPCContext& ctx) {
  if ((ctx.fpscr & kFlushBits) == 0) return;
  ctx.fpscr &= ~kFlushBits;
  _mm_setcsr(ctx.fpscr);
}
void VectorWork(PPCContext& ctx) {
  // Both bits must be set to skip the write; one alone still goes through and sets the other.
  if ((ctx.fpscr & kFlushBits) == kFlushBits) return;
  ctx.fpscr |= kFlushBits;
  _mm_setcsr(ctx.fpscr);
}

// lfs / stfs / frsp.
double Lfs(std::uint8_t* base, std::uint32_t ea) { return std::bit_cast<float>(PPC_LOAD_U32(ea)); }
void Stfs(std::uint8_t* base, std::uint32_t ea, double f) { PPC_STORE_U32(ea, std::bit_cast<std::uint32_t>(static_cast<float>(f))); }
double Frsp(double f) { return static_cast<float>(f); }
// The fused forms as the translation emits them: fused in double, then
// rounded to single.
double Fmadds(double a, double c, double b) { return Frsp(std::fma(a, c, b)); }
// Operands follow the PowerPC order, multiplicand, multiplier, then addend, so this is a * c - b
// with one rounding in double and one to single.
double Fmsubs(double a, double c, double b) { return Frsp(std::fma(a, c, -b)); }

// The guest's math routine for the sine (cosine = false) or cosine, double.
double GuestSinCos(double x, bool cosine) {
  constexpr double kInvPi = std::bit_cast<double>(0x3FD45F306DC9C883ull);
  constexpr double kPiHi = std::bit_cast<double>(0x400921FB54400000ull);
  constexpr double kPiLo = std::bit_cast<double>(0x3DE0B4611A600000ull);
  constexpr double kHalfPi = std::bit_cast<double>(0x3FF921FB54442D18ull);
  constexpr double kLimit = -220000000.0;
  // The highest power comes first, as the Horner loop below consumes them.
  constexpr std::uint64_t kCoefficients[] = {0x3CE880FF6993DF95ull, 0xBD6AE420DC08499Cull, 0x3DE6123C686AD430ull,
                                             0xBE5AE6454B5DC0ABull, 0x3EC71DE3A524F063ull, 0xBF2A01A01A013E1Aull,
                                             0x3F811111111110B0ull, 0xBFC5555555555555ull};
  const double a = std::fabs(x);
  const double t = cosine ? a + kHalfPi : a;
  // The nearest whole number of half turns. For the cosine the angle is first shifted by a quarter
  // turn, since cos(a) = sin(a + pi/2).
  const double n = std::nearbyint(t * kInvPi);
  // Taking the half off again lets the reduction work on the unshifted angle. For the cosine of 1,
  // t is 2.571, n is 1 and m is 0.5, so r is pi/2 - 1 = 0.571.
  const double m = cosine ? n - 0.5 : n;
  // Pi is subtracted in two pieces so that the bits lost by a single double constant survive for
  // large m. The result is m * pi - a, the negated remainder, which is why the polynomial is
  // multiplied by -r below.
  const double r = std::fma(m, kPiLo, std::fma(m, kPiHi, -a));
  const double s = r * r;
  double p = std::fma(s, std::bit_cast<double>(kCoefficients[0]), std::bit_cast<double>(kCoefficients[1]));
  for (int i = 2; i < 8; ++i) p = std::fma(s, p, std::bit_cast<double>(kCoefficients[i]));
  p = std::fma(s, p, 1.0);
  std::uint64_t q = std::bit_cast<std::uint64_t>(p * -r);
  // fctiwz of an integral value; a NaN gives 0x80000000.
  const std::int32_t whole = std::isnan(n) ? INT32_MIN : static_cast<std::int32_t>(n);
  // Each half turn flips the sine's sign. In the cosine of 1, the polynomial gives -0.540 and the
  // odd n turns it into 0.540.
  if ((whole & 1) != 0) q ^= 1ull << 63;
  // The sine is odd, so the sign dropped by fabs returns here; the cosine is even and needs
  // nothing.
  if (!cosine && !(0 <= x)) q ^= 1ull << 63;
  // From 220000000 upwards the reduction is given up and the result is a NaN.
  if (t + kLimit >= 0) q = 0xFFF8000000000000ull;
  double result = std::bit_cast<double>(q);
  // Zero bypasses the polynomial, so the sine of -0.0 keeps its sign and the cosine is exactly 1.
  if (x == 0) result = cosine ? 1.0 : x;
  return result;
}

// The upper 3x3 of a row-vector matrix; the entries are doubles already rounded to single.
struct Euler {
  double row[3][3];
};

// The rotation rows of angles (ax, ay, az) with the guest's ONE and ZERO.
Euler GuestRotation(double ax, double ay, double az, double one, double zero) {
  const double sx = Frsp(GuestSinCos(ax, false)), cx = Frsp(GuestSinCos(ax, true));
  const double sy = Frsp(GuestSinCos(ay, false)), cy = Frsp(GuestSinCos(ay, true));
  const double sz = Frsp(GuestSinCos(az, false)), cz = Frsp(GuestSinCos(az, true));
  // With ONE = 1 and ZERO = 0 these products drop out or pass a factor through. They still take
  // part in the rounding and in the signs of zeros, so simplifying them can change result bits.
  const double fA = Frsp(sy * one);
  const double fB = Frsp(zero * sy);
  const double fC = Frsp(zero * cy);
  const double fF = Frsp(zero * sz);
  const double fM = Fmadds(one, cy, fB);
  const double fD = Fmadds(sx, sy, fC);
  const double fE = Fmadds(cx, sy, fC);
  const double fG = Frsp(sz * fM);
  const double fJ = Frsp(sz * fD);
  const double fK = Frsp(sz * cx);
  const double fL = Frsp(sz * fE);
  const double fN = Frsp(sz * -sx);
  Euler e;
  // The rows turn a row vector about x, then y, then z. With only az set, to a quarter turn, row 0
  // is about (0, 1, 0) and row 1 about (-1, 0, 0).
  e.row[0][0] = Fmsubs(cz, fM, fF);
  e.row[0][1] = Fmadds(zero, cz, fG);
  e.row[0][2] = Fmsubs(zero, cy, fA);
  e.row[1][0] = Fmsubs(cz, fD, fK);
  e.row[1][1] = Fmadds(cz, cx, fJ);
  e.row[1][2] = Fmsubs(sx, cy, fB);
  e.row[2][0] = Fmsubs(fE, cz, fN);
  e.row[2][1] = Fmadds(-cz, sx, fL);
  e.row[2][2] = Fmsubs(cx, cy, fB);
  return e;
}

// Scales v to unit length: (3, 0, 4) has the squared length 25 and the inverse 0.2, giving (0.6,
// 0, 0.8). A zero vector stays zero instead of being divided by its length. The order of the sums
// fixes the rounding.
void NormaliseInPlace(double v[3], double one, double zero) {
  const double len = Fmadds(v[2], v[2], Fmadds(v[0], v[0], Frsp(v[1] * v[1])));
  if (len == zero) {
    v[0] = v[1] = v[2] = zero;
    return;
  }
  const double inv = Frsp(one / Frsp(std::sqrt(len)));
  for (int c = 0; c < 3; ++c) v[c] = Frsp(v[c] * inv);
}

// The sign extension matters: palette components are signed 16-bit values.
std::int32_t Lha(std::uint8_t* base, std::uint32_t ea) { return static_cast<std::int16_t>(PPC_LOAD_U16(ea)); }

}  // namespace

// Animation slot evaluation: r3 = slot.
PPC_FUNC_IMPL(sub_821CE848) {
  // Matrix multiplies leave the flush bits set, so scalar code has to clear them itself before its
  // first arithmetic.
  ScalarWork(ctx);
  const std::uint32_t slot = ctx.r3.u32;
  const std::uint32_t palette = PPC_LOAD_U32(slot + 0x18);
  if (palette == 0) return;
  const double one = Lfs(base, 0x820008CC);
  const double zero = Lfs(base, 0x820009A4);
  const double time = Lfs(base, slot + 0x20);
  const double end = Lfs(base, slot + 0x24);
  // fctiwz saturates; a NaN gives the most negative integer.
  std::int32_t key = 0;
  // The range is tested before the cast because converting a NaN or an out-of-range double to an
  // integer is undefined in C++.
  if (time != time) key = INT32_MIN;
  else if (time >= 2147483647.0) key = INT32_MAX;
  else if (time < -2147483648.0) key = INT32_MIN;
  else key = static_cast<std::int32_t>(std::trunc(time));
  double frac;
  // Time 3.25 with end 10 blends keys 3 and 4 by 0.25. At time 10 the other branch takes key 9
  // with fraction 1, which lands on key 10 without reading key 11.
  if (end > time) {
    frac = Frsp(time - Frsp(static_cast<double>(key)));
  } else {
    // The subtraction is unsigned so that the most negative key wraps instead of overflowing.
    key = static_cast<std::int32_t>(static_cast<std::uint32_t>(key) - 1u);
    frac = one;
  }
  const std::uint32_t records = PPC_LOAD_U32(slot + 0x0C);
  const std::uint32_t count = PPC_LOAD_U32(slot + 0x14);
  // Each 96-byte record holds its bone at +0, its channel at +4, three rotation rows from +0x10, a
  // translation at +0x40 and a scale at +0x50. A part for which the channel sets neither a keyed
  // nor a constant flag keeps what the record held.
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint32_t rec = records + j * 96;
    const std::uint32_t channel = PPC_LOAD_U32(rec + 4);
    const std::uint32_t flags = PPC_LOAD_U32(channel + 4);
    const std::uint32_t keys = channel + PPC_LOAD_U32(channel + 0x14);
    const std::uint32_t stride = PPC_LOAD_U32(channel + 0x18);
    // The stride counts 16-bit indices, hence the factor of 2: key 3 with stride 3 starts 18 bytes
    // in.
    std::uint32_t ea0 = keys + static_cast<std::uint32_t>(key) * stride * 2;
    std::uint32_t ea1 = keys + (static_cast<std::uint32_t>(key) + 1) * stride * 2;
    // interp_c of the vectors whose indices stand at ea0 and ea1.
    const auto lerp = [&](double out[3]) {
      // The key stores an index, not a value; it selects a 6-byte palette vector of three 16-bit
      // components.
      const std::uint32_t va = palette + static_cast<std::uint32_t>(Lha(base, ea0)) * 6;
      const std::uint32_t vb = palette + static_cast<std::uint32_t>(Lha(base, ea1)) * 6;
      for (int c = 0; c < 3; ++c) {
        const double fa = Lha(base, va + 2 * c);
        const double fb = Lha(base, vb + 2 * c);
        out[c] = Fmadds(Frsp(fb - fa), frac, fa);
      }
    };
    // A key packs its indices as translation, rotation, scale, with no gap for an absent part. The
    // three keyed blocks must keep this order and step both addresses on after use: with flags
    // 0x06 the first index is the rotation's.
    if ((flags & 0x01) != 0) {
      double t[3];
      lerp(t);
      // The channel's divisor turns palette integers into units: with a divisor of 4096, 2048
      // becomes 0.5. The inverse is rounded to single before use, so a direct division could
      // differ in the last bit.
      const double inv = Frsp(one / Lfs(base, channel + 0x08));
      for (int c = 0; c < 3; ++c) Stfs(base, rec + 0x40 + 4 * c, Frsp(t[c] * inv));
      ea0 += 2;
      ea1 += 2;
    }
    // A constant translation takes no index from the key and, coming later, wins if both flags are
    // set.
    if ((flags & 0x08) != 0) {
      for (int c = 0; c < 3; ++c) PPC_STORE_U32(rec + 0x40 + 4 * c, PPC_LOAD_U32(channel + 0x1C + 4 * c));
    }
    const auto store_rows = [&](double ax, double ay, double az) {
      const Euler e = GuestRotation(ax, ay, az, one, zero);
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) Stfs(base, rec + 0x10 + 16 * r + 4 * c, e.row[r][c]);
        Stfs(base, rec + 0x10 + 16 * r + 12, zero);
      }
    };
    if ((flags & 0x02) != 0) {
      double a[3];
      lerp(a);
      const double inv = Frsp(one / Lfs(base, channel + 0x0C));
      store_rows(Frsp(inv * a[0]), Frsp(inv * a[1]), Frsp(inv * a[2]));
      ea0 += 2;
      ea1 += 2;
    }
    // Constant angles are stored as floats and skip the divisor.
    if ((flags & 0x10) != 0) store_rows(Lfs(base, channel + 0x28), Lfs(base, channel + 0x2C), Lfs(base, channel + 0x30));
    if ((flags & 0x04) != 0) {
      double s[3];
      lerp(s);
      const double inv = Frsp(one / Lfs(base, channel + 0x10));
      for (int c = 0; c < 3; ++c) Stfs(base, rec + 0x50 + 4 * c, Frsp(s[c] * inv));
    }
    if ((flags & 0x20) != 0) {
      for (int c = 0; c < 3; ++c) PPC_STORE_U32(rec + 0x50 + 4 * c, PPC_LOAD_U32(channel + 0x34 + 4 * c));
    }
  }
  // While the byte at +0x38 is set, the sampled pose is mixed with the pose stored in the bone at
  // the same offsets. The elapsed count is at +0x40 and the blend's length at +0x3C.
  if (PPC_LOAD_U8(slot + 0x38) != 0) {
    double w = Frsp(Lfs(base, slot + 0x40) / Lfs(base, slot + 0x3C));
    // Written as a negation so that a NaN, as from 0 / 0, also ends the blend.
    if (!(one > w)) {
      PPC_STORE_U8(slot + 0x38, 0);
      w = one;
    }
    // The bone's share falls as the blend runs. At w = 0.25, k is 0.75, and a sampled 2 against a
    // stored 6 gives 5.
    const double k = count != 0 ? Frsp(one - w) : 0;
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::uint32_t rec = records + j * 96;
      const std::uint32_t bone = PPC_LOAD_U32(rec);
      // Here the product is rounded before the sum, whereas the rotation rows below use a fused
      // step; sharing one helper would change low bits.
      for (std::uint32_t part : {0x40u, 0x50u}) {
        for (int c = 0; c < 3; ++c) {
          const double r = Lfs(base, rec + part + 4 * c);
          const double b = Lfs(base, bone + part + 4 * c);
          Stfs(base, rec + part + 4 * c, Frsp(r + Frsp(Frsp(b - r) * k)));
        }
      }
      double row[3][3];
      for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 3; ++c) {
          const double r = Lfs(base, rec + 0x10 + 16 * i + 4 * c);
          const double b = Lfs(base, bone + 0x10 + 16 * i + 4 * c);
          row[i][c] = Fmadds(Frsp(b - r), k, r);
        }
      }
      double* r1 = row[1];
      double* r2 = row[2];
      // Mixing rows component by component leaves them neither unit length nor perpendicular. Row
      // 2 keeps its direction, x is row 1 cross row 2, and y is row 2 cross x. Rows (0, 1, 0) and
      // (0, 0, 1) give x = (1, 0, 0) and y = (0, 1, 0).
      double x[3] = {Fmsubs(r2[2], r1[1], Frsp(r1[2] * r2[1])), Fmsubs(r2[0], r1[2], Frsp(r2[2] * r1[0])),
                     Fmsubs(r2[1], r1[0], Frsp(r2[0] * r1[1]))};
      double y[3] = {Fmsubs(r2[1], x[2], Frsp(r2[2] * x[1])), Fmsubs(x[0], r2[2], Frsp(r2[0] * x[2])),
                     Fmsubs(r2[0], x[1], Frsp(r2[1] * x[0]))};
      double z[3] = {r2[0], r2[1], r2[2]};
      NormaliseInPlace(x, one, zero);
      NormaliseInPlace(y, one, zero);
      NormaliseInPlace(z, one, zero);
      for (int c = 0; c < 3; ++c) {
        Stfs(base, rec + 0x10 + 4 * c, x[c]);
        Stfs(base, rec + 0x20 + 4 * c, y[c]);
        Stfs(base, rec + 0x30 + 4 * c, z[c]);
      }
    }
  }
  // Publishing comes last, so the local matrices receive the blended pose. A bone whose byte at +4
  // is zero keeps its local matrix.
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint32_t rec = records + j * 96;
    const std::uint32_t bone = PPC_LOAD_U32(rec);
    if (PPC_LOAD_U8(bone + 4) == 0) continue;
    const std::uint32_t local = PPC_LOAD_U32(bone);
    for (std::uint32_t i = 0; i < 3; ++i) {
      const double s = Lfs(base, rec + 0x50 + 4 * i);
      // Scale i multiplies the whole of row i, so for row vectors the scale acts before the
      // rotation.
      for (std::uint32_t c = 0; c < 3; ++c) Stfs(base, local + 16 * i + 4 * c, Frsp(s * Lfs(base, rec + 0x10 + 16 * i + 4 * c)));
      PPC_STORE_U32(local + 16 * i + 12, PPC_LOAD_U32(rec + 0x10 + 16 * i + 12));
    }
    // The translation row is copied as four raw words; the fourth, at +0x4C, is set by none of the
    // steps above.
    for (std::uint32_t c = 0; c < 4; ++c) PPC_STORE_U32(local + 48 + 4 * c, PPC_LOAD_U32(rec + 0x40 + 4 * c));
  }
}

namespace {

// lvx: the aligned block, element 3 in host lane 0.
__m128 Lvx(std::uint8_t* base, std::uint32_t ea) {
  // The low four address bits are dropped, as the instruction does: 0x1008 reads the block at
  // 0x1000.
  const std::uint32_t at = ea & ~15u;
  return _mm_set_ps(std::bit_cast<float>(PPC_LOAD_U32(at)), std::bit_cast<float>(PPC_LOAD_U32(at + 4)),
                    std::bit_cast<float>(PPC_LOAD_U32(at + 8)), std::bit_cast<float>(PPC_LOAD_U32(at + 12)));
}
// The guest's bytes of a vector register.
void VectorBytes(__m128 v, std::uint8_t bytes[16]) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  for (int e = 0; e < 4; ++e) {
    // Undoes the lane reversal of the load, then splits each word with its high byte first, the
    // guest's byte order.
    const std::uint32_t w = std::bit_cast<std::uint32_t>(lanes[3 - e]);
    for (int b = 0; b < 4; ++b) bytes[4 * e + b] = static_cast<std::uint8_t>(w >> (24 - 8 * b));
  }
}
void Stvx(std::uint8_t* base, std::uint32_t ea, __m128 v) {
  std::uint8_t bytes[16];
  VectorBytes(v, bytes);
  const std::uint32_t at = ea & ~15u;
  for (int i = 0; i < 16; ++i) PPC_STORE_U8(at + i, bytes[i]);
}
// stvlx: the bytes from ea up to the next 16-byte boundary.
void Stvlx(std::uint8_t* base, std::uint32_t ea, __m128 v) {
  std::uint8_t bytes[16];
  VectorBytes(v, bytes);
  // An address ending in 4 stores the first 12 bytes and leaves the next block alone.
  for (std::uint32_t i = 0; i < 16 - (ea & 15u); ++i) PPC_STORE_U8(ea + i, bytes[i]);
}

// The mask multiplies all four lanes and copies the sum to each, so the caller can read lane 0.
// The attribute enables SSE4.1 for this function alone; the processor must still support it.
__attribute__((target("sse4.1"))) __m128 Vmsum4fp(__m128 a, __m128 b) { return _mm_dp_ps(a, b, 0xFF); }

}  // namespace

// 4x4 multiply: r3 = out, r4 = a, r5 = b (row vectors, out = a x b).
PPC_FUNC_IMPL(sub_821C8198) {
  VectorWork(ctx);
  // Both inputs are loaded in full before any result is stored, so the output may overlap either
  // matrix.
  ctx.v[0] = std::bit_cast<PPCVRegister>(Lvx(base, ctx.r5.u32));
  ctx.v[4] = std::bit_cast<PPCVRegister>(Lvx(base, ctx.r4.u32));
  PPC_STORE_U32(ctx.r1.u32 + 20, ctx.r3.u32);
  for (std::uint32_t i = 1; i < 4; ++i) {
    ctx.v[i] = std::bit_cast<PPCVRegister>(Lvx(base, ctx.r5.u32 + 16 * i));
    ctx.v[4 + i] = std::bit_cast<PPCVRegister>(Lvx(base, ctx.r4.u32 + 16 * i));
  }
  // Columns of b: m_i = column 3 - i after the transposition of rows 3..0.
  __m128 m0 = std::bit_cast<__m128>(ctx.v[3]);
  __m128 m1 = std::bit_cast<__m128>(ctx.v[2]);
  __m128 m2 = std::bit_cast<__m128>(ctx.v[1]);
  __m128 m3 = std::bit_cast<__m128>(ctx.v[0]);
  _MM_TRANSPOSE4_PS(m0, m1, m2, m3);
  // The rows went into the transposition in reverse, matching the reversed lanes, so column 0
  // comes out in m3.
  const __m128 column[4] = {m3, m2, m1, m0};
  __m128 result[4];
  for (int i = 0; i < 4; ++i) {
    const __m128 row = std::bit_cast<__m128>(ctx.v[4 + i]);
    float d[4];
    for (int j = 0; j < 4; ++j) d[j] = _mm_cvtss_f32(Vmsum4fp(row, column[j]));
    result[i] = _mm_set_ps(d[0], d[1], d[2], d[3]);
  }
  // Three 16-byte rows are spilled below the stack pointer without opening a frame: r1 = 0x7008
  // gives 0x6FD0. No guest call may come between the spill and the reload.
  const std::uint32_t spill = (ctx.r1.u32 & ~15u) - 48;
  for (std::uint32_t i = 1; i < 4; ++i) Stvx(base, spill + 16 * (i - 1), result[i]);
  const std::uint32_t out = ctx.r3.u32;
  const bool aligned = (out & 15u) == 0;
  aligned ? Stvx(base, out, result[0]) : Stvlx(base, out, result[0]);
  for (std::uint32_t i = 1; i < 4; ++i) {
    const __m128 row = Lvx(base, spill + 16 * (i - 1));
    aligned ? Stvx(base, out + 16 * i, row) : Stvlx(base, out + 16 * i, row);
  }
}

// Hierarchy propagation: r3 = node, r4 = parent world.
PPC_FUNC_IMPL(sub_821D1688) {
  EnterFrame(ctx, base, 0x70);
  // The routine calls itself and keeps its node, child count and index in these registers, so each
  // level must save the caller's values in its own frame.
  PPC_STORE_U32(ctx.r1.u32 + 0x60, ctx.r29.u32);
  PPC_STORE_U32(ctx.r1.u32 + 0x64, ctx.r30.u32);
  PPC_STORE_U32(ctx.r1.u32 + 0x68, ctx.r31.u32);
  ctx.r31.u64 = ctx.r3.u32;
  // The parent world moves to r5 before r4 is reused for the node's local matrix. The product,
  // local at +0xB0 times parent, goes to the node's world at +0xF0.
  ctx.r5.u64 = ctx.r4.u32;
  ctx.r3.u64 = ctx.r31.u32 + 0xF0;
  ctx.r4.u64 = ctx.r31.u32 + 0xB0;
  PPC_CALL_GUEST(kGuestMatrixMultiply, 0x821D16B8);
  ctx.r30.u64 = PPC_LOAD_U32(ctx.r31.u32 + 0x58);
  for (ctx.r29.u64 = 0; ctx.r29.u32 < ctx.r30.u32; ctx.r29.u64 = ctx.r29.u32 + 1) {
    // Children lie side by side, 0x130 bytes each, and take this node's world as their parent. The
    // multiply above must therefore finish before the loop; a node with no children ends the
    // descent.
    ctx.r3.u64 = static_cast<std::uint32_t>(PPC_LOAD_U32(ctx.r31.u32 + 0x50) + 0x130 * ctx.r29.u32);
    ctx.r4.u64 = ctx.r31.u32 + 0xF0;
    PPC_CALL_GUEST(kGuestHierarchyPropagation, 0x821D16E4);
  }
  // The saved values are addressed from r1, so they are read back before the frame is left.
  ctx.r29.u64 = PPC_LOAD_U32(ctx.r1.u32 + 0x60);
  ctx.r30.u64 = PPC_LOAD_U32(ctx.r1.u32 + 0x64);
  ctx.r31.u64 = PPC_LOAD_U32(ctx.r1.u32 + 0x68);
  LeaveFrame(ctx, base, 0x70);
}

// Skeletal update: r3 = object. Its slots, then its hierarchy; then the
// slots' clocks move on and the blend slot restarts every 600 updates.
PPC_FUNC_IMPL(sub_8210B4E8) {
  EnterFrame(ctx, base, 0x70);
  PPC_STORE_U32(ctx.r1.u32 + 0x68, ctx.r31.u32);
  ctx.r31.u64 = ctx.r3.u32;
  const std::uint32_t object = ctx.r31.u32;
  const std::uint32_t slots = PPC_LOAD_U32(object + kSkeletalObjectSlots);
  const std::uint32_t count = PPC_LOAD_U32(object + kSkeletalObjectSlotCount);
  // Slots run in order, so where two slots drive the same local matrix, the later one's result
  // stays.
  for (std::uint32_t i = 0; i < count; ++i) {
    ctx.r3.u64 = slots + kSkeletalSlotStride * i;
    PPC_CALL_GUEST(kGuestSlotEvaluation, 0x8210B52C);
  }
  ctx.r3.u64 = PPC_LOAD_U32(object + kSkeletalObjectRoot);
  ctx.r4.u64 = PPC_LOAD_U32(object + kSkeletalObjectParentWorld);
  PPC_CALL_GUEST(kGuestHierarchyPropagation, 0x8210B540);
  // The multiplies of the propagation left the flush bits set; the clock arithmetic needs them
  // clear.
  ScalarWork(ctx);
  const std::uint32_t frames = PPC_LOAD_U32(object + kSkeletalObjectFrames) + 1;
  PPC_STORE_U32(object + kSkeletalObjectFrames, frames);
  const std::uint32_t clock = slots;
  // Only the first slot's clock advances here, after evaluation, so the new time shows in the next
  // update.
  double time = Frsp(Lfs(base, clock + 0x20) + static_cast<double>(kSkeletalTimeStep));
  // Subtracting the end instead of resetting to zero keeps the overshoot: 10.25 with end 10
  // continues at 0.25.
  if (time >= Lfs(base, clock + 0x24)) time = Frsp(time - Lfs(base, clock + 0x24));
  Stfs(base, clock + 0x20, time);
  const std::uint32_t blend = slots + kSkeletalSlotStride;
  // A restart sets the count to 0, so the next evaluation starts wholly from the bone's stored
  // pose. The count then grows by one per update until the evaluation clears the byte at +0x38.
  if (frames % kSkeletalBlendRestartEvery == 0) {
    PPC_STORE_U8(blend + 0x38, 1);
    Stfs(base, blend + 0x40, 0.0);
  } else if (PPC_LOAD_U8(blend + 0x38) != 0) {
    Stfs(base, blend + 0x40, Frsp(Lfs(base, blend + 0x40) + 1.0));
  }
  ctx.r31.u64 = PPC_LOAD_U32(ctx.r1.u32 + 0x68);
  LeaveFrame(ctx, base, 0x70);
}

namespace qel::demo {

void RunDemoSkeletalStep(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t scene = ctx.r3.u32;
  // The class word of the first object marks the whole set as laid out. While it matches, the
  // records are left alone, so clocks and blends carry over between steps.
  if (PPC_LOAD_U32(kDemoSkeletalObjects[0] + kSkeletalObjectClassWord) != kDemoSkeletalObjectClass) {
    WriteDemoSkeletalObjects(GuestPoker(base));
  }
  for (std::uint32_t o = 0; o < kDemoSkeletalObjects.size(); ++o) {
    ctx.r3.u64 = kDemoSkeletalObjects[o];
    PPC_CALL_GUEST(kGuestSkeletalUpdate, 0x821A4E40);
  }
  // The update calls reuse r3 for their own arguments, so the caller's value is put back.
  ctx.r3.u64 = scene;
}

}  // namespace qel::demo
