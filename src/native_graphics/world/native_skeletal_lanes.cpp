/*
 * Multiplies 4x4 single-precision matrices and runs four skeletal records side by side through
 * rotation building and blending, one record per double lane. Values stay in double registers but
 * pass through Single after the steps where the scalar code in native_skeletal_math.cpp rounds, so
 * the order of operations and the choice between fused and separate steps are part of the result.
 * Kernel supplies sines and cosines to the rotation builder, while Cross and NormaliseLanes
 * rebuild the axes for the blend. No state is kept between calls, but rounding follows the
 * processor's current mode.
 */
#include "native_graphics/world/native_skeletal_lanes.h"

#include <immintrin.h>

#include <bit>

namespace qel::native {
namespace {

// Guest element e of a row in host lane 3 - e.
__attribute__((target("sse4.1"))) inline __m128 Reversed(float e0, float e1, float e2, float e3) {
  // _mm_set_ps takes the highest lane first, so e0 lands in lane 3 and e3 in lane 0.
  return _mm_set_ps(e0, e1, e2, e3);
}

}  // namespace

__attribute__((target("sse4.1"))) NativeMatrixRows MultiplyNativeRowsByDotProduct(const NativeMatrixRows& a,
                                                                                 const NativeMatrixRows& b) {
  __m128 columns[4];
  // The columns of b are gathered once, because the dot product below needs them as vectors for
  // all four rows of a.
  for (int j = 0; j < 4; ++j) columns[j] = Reversed(b[0][j], b[1][j], b[2][j], b[3][j]);
  NativeMatrixRows out;
  for (int i = 0; i < 4; ++i) {
    const __m128 row = Reversed(a[i][0], a[i][1], a[i][2], a[i][3]);
    // The mask 0xFF multiplies all four lanes and writes the sum to all of them; lane 0 is then
    // read. The instruction adds lanes 0 and 1, lanes 2 and 3, then both sums, so the reversed
    // load decides which elements are paired.
    for (int j = 0; j < 4; ++j) out[i][j] = _mm_cvtss_f32(_mm_dp_ps(row, columns[j], 0xFF));
  }
  return out;
}

NativeMatrixRows MultiplyNativeRowsByBroadcast(const NativeMatrixRows& local, const NativeMatrixRows& parent) {
  __m128 p[4];
  for (int k = 0; k < 4; ++k) p[k] = _mm_loadu_ps(parent[k].data());
  NativeMatrixRows out;
  for (int i = 0; i < 4; ++i) {
    const std::array<float, 4>& l = local[i];
    // Elements 3 and 2 are summed apart from 1 and 0 to match the dot product's pairing. Float
    // addition is not associative, so another grouping could change the last bit.
    const __m128 high = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(l[3]), p[3]), _mm_mul_ps(_mm_set1_ps(l[2]), p[2]));
    const __m128 low = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(l[1]), p[1]), _mm_mul_ps(_mm_set1_ps(l[0]), p[0]));
    _mm_storeu_ps(out[i].data(), _mm_add_ps(high, low));
  }
  return out;
}

namespace {

// Enables AVX2 and FMA for one function at a time; the processor that runs it must have both.
#define QEL_LANES __attribute__((target("avx2,fma")))

QEL_LANES inline __m256d Set(std::uint64_t bits) { return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(bits))); }
QEL_LANES inline __m256d Single(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
// Flips the sign bit instead of subtracting from zero, since 0 - 0 would give +0 where -0 is
// needed.
QEL_LANES inline __m256d Negate(__m256d v) { return _mm256_xor_pd(v, Set(0x8000000000000000ull)); }
QEL_LANES inline __m256d Fma(__m256d a, __m256d b, __m256d c) { return _mm256_fmadd_pd(a, b, c); }
QEL_LANES inline __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
QEL_LANES inline __m256d Load(const std::array<double, 4>& v) { return _mm256_loadu_pd(v.data()); }
QEL_LANES inline __m256d LoadInts(const std::array<std::int32_t, 4>& v) {
  return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data())));
}

// The guest's sine (cosine = false) or cosine of four doubles, not yet
// rounded to single.
QEL_LANES __m256d Kernel(__m256d v, bool cosine) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d a = _mm256_andnot_pd(Set(0x8000000000000000ull), v);
  // The cosine is taken as the sine of a + pi/2. The quarter turn only helps choose n; the 0.5
  // taken off below puts it back exactly, so r is still measured from a.
  const __m256d t = cosine ? _mm256_add_pd(a, Set(0x3FF921FB54442D18ull)) : a;
  const __m256d n = _mm256_round_pd(_mm256_mul_pd(t, Set(0x3FD45F306DC9C883ull)), _MM_FROUND_CUR_DIRECTION);
  const __m256d h = cosine ? _mm256_sub_pd(n, _mm256_set1_pd(0.5)) : n;
  // r = h * pi - a, with pi split into a high and a low part so that the fused steps keep digits a
  // single rounded pi would lose. For the cosine of 1: t is 2.571, n is 1, h is 0.5 and r is
  // 0.571; p * -r gives -0.540, and the odd n turns it into 0.540.
  const __m256d r = Fma(h, Set(0x3DE0B4611A600000ull), Fma(h, Set(0x400921FB54400000ull), Negate(a)));
  const __m256d s = _mm256_mul_pd(r, r);
  __m256d p = Fma(s, Set(0x3CE880FF6993DF95ull), Set(0xBD6AE420DC08499Cull));
  for (const std::uint64_t k : {0x3DE6123C686AD430ull, 0xBE5AE6454B5DC0ABull, 0x3EC71DE3A524F063ull,
                                0xBF2A01A01A013E1Aull, 0x3F811111111110B0ull, 0xBFC5555555555555ull,
                                0x3FF0000000000000ull}) {
    p = Fma(s, p, Set(k));
  }
  __m256d q = _mm256_mul_pd(p, Negate(r));
  // The reduction's integer as a 32-bit integer (a NaN converts even).
  const __m128i whole = _mm256_cvtpd_epi32(n);
  // Moves the low bit of each integer to bit 63, ready to flip a sign. Below the 220000000 limit n
  // stays under about 70.1 million, so it fits 32 bits.
  const __m256i odd = _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm_and_si128(whole, _mm_set1_epi32(1))), 63);
  q = _mm256_xor_pd(q, _mm256_castsi256_pd(odd));
  if (!cosine) q = _mm256_xor_pd(q, _mm256_and_pd(_mm256_cmp_pd(v, zero, _CMP_NGE_UQ), Set(0x8000000000000000ull)));
  const __m256d limit = _mm256_add_pd(t, _mm256_set1_pd(-220000000.0));
  // Lanes cannot return early, so the special cases overwrite finished results here and in the
  // next line. A NaN fails both ordered comparisons and keeps the computed value.
  q = _mm256_blendv_pd(q, Set(0xFFF8000000000000ull), _mm256_cmp_pd(limit, zero, _CMP_GE_OQ));
  return _mm256_blendv_pd(q, cosine ? _mm256_set1_pd(1.0) : v, _mm256_cmp_pd(v, zero, _CMP_EQ_OQ));
}

}  // namespace

QEL_LANES void BuildNativeRotationLanes(const NativeRotationLanes& lanes, double fraction, double one_value,
                                        double zero_value, std::array<std::array<float, 12>, 4>& rows) {
  const __m256d one = _mm256_set1_pd(one_value);
  const __m256d zero = _mm256_set1_pd(zero_value);
  const __m256d frac = _mm256_set1_pd(fraction);
  const __m256d scale = Single(_mm256_div_pd(one, Load(lanes.divisor)));
  const __m256d preset = _mm256_castsi256_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.preset_mask.data())));
  __m256d angle[3];
  for (int c = 0; c < 3; ++c) {
    const __m256d ka = LoadInts(lanes.key_a[c]);
    const __m256d kb = LoadInts(lanes.key_b[c]);
    // Keys 100 and 200 with fraction 0.25 give 125; with a divisor of 4 and one_value 1, the angle
    // is 31.25.
    const __m256d interp = Single(Fma(Single(_mm256_sub_pd(kb, ka)), frac, ka));
    // Both choices are computed and the mask's top bit picks one, so the divisor of a preset lane
    // has no effect on its angle.
    angle[c] = _mm256_blendv_pd(Single(Mul(scale, interp)), Load(lanes.preset[c]), preset);
  }
  const __m256d sx = Single(Kernel(angle[0], false));
  const __m256d sy = Single(Kernel(angle[1], false));
  const __m256d sz = Single(Kernel(angle[2], false));
  const __m256d cy = Single(Kernel(angle[1], true));
  const __m256d cz = Single(Kernel(angle[2], true));
  const __m256d cx = Single(Kernel(angle[0], true));
  const __m256d zero_sy = Single(Mul(zero, sy));
  const __m256d zero_cy = Single(Mul(zero, cy));
  const __m256d t = Single(Fma(one, cy, zero_sy));
  const __m256d d = Single(Fma(sy, sx, zero_cy));
  const __m256d e = Single(Fma(sy, cx, zero_cy));
  const __m256d out[12] = {
      Single(Fma(t, cz, Negate(Single(Mul(zero, sz))))),
      Single(Fma(zero, cz, Single(Mul(t, sz)))),
      Single(Fma(zero, cy, Negate(Single(Mul(one, sy))))),
      zero,
      Single(Fma(cz, d, Negate(Single(Mul(cx, sz))))),
      Single(Fma(cz, cx, Single(Mul(d, sz)))),
      Single(Fma(cy, sx, Negate(zero_sy))),
      zero,
      Single(Fma(cz, e, Negate(Single(Mul(sz, Negate(sx)))))),
      Single(Fma(cz, Negate(sx), Single(Mul(e, sz)))),
      Single(Fma(cy, cx, Negate(zero_sy))),
      zero,
  };
  // Each out vector holds one matrix element for four records; this turns them into twelve floats
  // per record.
  for (int k = 0; k < 12; ++k) {
    alignas(16) float lane[4];
    _mm_store_ps(lane, _mm256_cvtpd_ps(out[k]));
    for (int l = 0; l < 4; ++l) rows[l][k] = lane[l];
  }
}

namespace {

QEL_LANES inline __m256d Cross(__m256d p, __m256d q, __m256d r, __m256d s) {
  // Only r * s is rounded before the subtraction, so swapping the two products can change the
  // bits.
  return Single(Fma(p, q, Negate(Single(Mul(r, s)))));
}

QEL_LANES void NormaliseLanes(__m256d v[3], __m256d one, __m256d zero) {
  const __m256d length = Single(Fma(v[2], v[2], Single(Fma(v[0], v[0], Single(Mul(v[1], v[1]))))));
  const __m256d none = _mm256_cmp_pd(length, zero, _CMP_EQ_OQ);
  // A zero length may divide to infinity here; the blend below replaces that lane. Rounding the
  // double square root to single equals a single-precision square root.
  const __m256d inverse = Single(_mm256_div_pd(one, Single(_mm256_sqrt_pd(length))));
  for (int c = 0; c < 3; ++c) v[c] = _mm256_blendv_pd(Single(Mul(v[c], inverse)), zero, none);
}

}  // namespace

QEL_LANES void BlendNativeLanes(const NativeBlendLanes& record, const NativeBlendLanes& bone, double k_value,
                                double one_value, double zero_value, NativeBlendLanes& out) {
  const __m256d k = _mm256_set1_pd(k_value);
  const __m256d one = _mm256_set1_pd(one_value);
  const __m256d zero = _mm256_set1_pd(zero_value);
  for (int c = 0; c < 3; ++c) {
    const __m256d rt = Load(record.translation[c]);
    const __m256d rs = Load(record.scale[c]);
    // Product and sum are rounded separately here, unlike the fused rows below, so the two forms
    // must not be merged.
    _mm256_storeu_pd(out.translation[c].data(),
                     Single(_mm256_add_pd(rt, Single(Mul(Single(_mm256_sub_pd(Load(bone.translation[c]), rt)), k)))));
    _mm256_storeu_pd(out.scale[c].data(),
                     Single(_mm256_add_pd(rs, Single(Mul(Single(_mm256_sub_pd(Load(bone.scale[c]), rs)), k)))));
  }
  __m256d r1[3];
  __m256d r2[3];
  for (int c = 0; c < 3; ++c) {
    const __m256d a = Load(record.rows[1][c]);
    const __m256d b = Load(record.rows[2][c]);
    r1[c] = Single(Fma(Single(_mm256_sub_pd(Load(bone.rows[1][c]), a)), k, a));
    r2[c] = Single(Fma(Single(_mm256_sub_pd(Load(bone.rows[2][c]), b)), k, b));
  }
  // x is row 1 cross row 2, and y is row 2 cross x. Row 0 of the inputs is never read.
  __m256d x[3] = {Cross(r2[2], r1[1], r2[1], r1[2]), Cross(r1[2], r2[0], r2[2], r1[0]),
                  Cross(r2[1], r1[0], r1[1], r2[0])};
  __m256d y[3] = {Cross(x[2], r2[1], x[1], r2[2]), Cross(x[0], r2[2], r2[0], x[2]), Cross(r2[0], x[1], r2[1], x[0])};
  // Normalising waits until both cross products are done, because y is built from the unscaled x
  // and r2.
  NormaliseLanes(x, one, zero);
  NormaliseLanes(y, one, zero);
  NormaliseLanes(r2, one, zero);
  for (int c = 0; c < 3; ++c) {
    _mm256_storeu_pd(out.rows[0][c].data(), x[c]);
    _mm256_storeu_pd(out.rows[1][c].data(), y[c]);
    _mm256_storeu_pd(out.rows[2][c].data(), r2[c]);
  }
}

}  // namespace qel::native
