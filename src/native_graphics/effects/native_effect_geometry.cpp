/*
 * Turns host point records into vertices in two ways: a particle becomes four vertices sharing one
 * position, while a line becomes a ribbon widened at right angles to the line of sight. The four
 * ribbon builders differ only in the small style callable they hand to Segments or Strip, which
 * supplies colour and width; both loops take their offset from NativeEffectSideOffset and their
 * vertices from Ribbon. Float operations run in a fixed order with fixed rounding, so regrouping
 * an expression can change the output bits.
 */
#include "native_graphics/effects/native_effect_geometry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>
#include <utility>

#include "native_graphics/effects/native_effect_buffers.h"
#include "native_graphics/effects/native_effect_fused.h"

namespace qel::native {
namespace {

// Reinterprets the stored bits, it does not convert the number: the word 0x3F800000 gives 1.0, not
// 1065353216. The index is unchecked and must stay below 12.
float K(const NativeEffectConstants& constants, std::size_t n) { return std::bit_cast<float>(constants[n]); }

template <typename Point>
NativeEffectVector3 PositionOf(const Point& p) {
  return {p.x, p.y, p.z};
}

NativeEffectVector3 Difference(const NativeEffectVector3& a, const NativeEffectVector3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// The sign only picks a side: its size is ignored, and anything not above zero takes the minus
// side. The offset must already be scaled to the half width.
NativeEffectRibbonVertex Ribbon(const NativeEffectVector3& p, const NativeEffectVector3& o, float sign, float u,
                                float v, const NativeEffectColour& c) {
  NativeEffectRibbonVertex vertex;
  if (sign > 0) {
    vertex.x = p[0] + o[0];
    vertex.y = p[1] + o[1];
    vertex.z = p[2] + o[2];
  } else {
    vertex.x = p[0] - o[0];
    vertex.y = p[1] - o[1];
    vertex.z = p[2] - o[2];
  }
  vertex.u = u;
  vertex.v = v;
  vertex.r = c[0];
  vertex.g = c[1];
  vertex.b = c[2];
  vertex.a = c[3];
  return vertex;
}

NativeEffectColour ColourOf(const NativeEffectLineRecord& p) { return {p.r, p.g, p.b, p.a}; }

// Segments of the pair (A, B): A+o, A-o, B-o, B+o.
template <typename Point, typename Style>
std::vector<NativeEffectRibbonVertex> Segments(std::span<const Point> points, const NativeEffectVector3& eye,
                                               const NativeEffectConstants& constants, Style style) {
  // Integer halving drops an unpaired last point: five points give two segments and eight
  // vertices, and 250 points stop at the cap with 400 vertices.
  const std::size_t n = std::min(points.size() / 2, kNativeEffectRibbonLimit);
  std::vector<NativeEffectRibbonVertex> out;
  out.reserve(4 * n);
  const float k0 = K(constants, 0);
  const float k1 = K(constants, 1);
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = points[2 * i];
    const Point& b = points[2 * i + 1];
    const NativeEffectVector3 pa = PositionOf(a);
    const NativeEffectVector3 pb = PositionOf(b);
    const auto [colour_a, colour_b, width] = style(a, b);
    // One offset, measured at A, serves both ends, so the quad is a parallelogram even where the
    // eye sees B from another angle.
    const NativeEffectVector3 o = NativeEffectSideOffset(pa, Difference(pb, pa), width, eye, constants);
    // The corners run round the quad, not across it, so consecutive vertices share an edge. The
    // plus side carries u = K0 and the minus side u = K1.
    out.push_back(Ribbon(pa, o, 1, k0, a.v, colour_a));
    out.push_back(Ribbon(pa, o, -1, k1, a.v, colour_a));
    out.push_back(Ribbon(pb, o, -1, k1, b.v, colour_b));
    out.push_back(Ribbon(pb, o, 1, k0, b.v, colour_b));
  }
  return out;
}

// Two vertices a point; the direction averages the previous and current
// deltas, the last point measures from the one before it.
template <typename Point, typename Style>
std::vector<NativeEffectRibbonVertex> Strip(std::span<const Point> points, const NativeEffectVector3& eye,
                                            const NativeEffectConstants& constants, Style style) {
  const std::size_t n = std::min(points.size(), kNativeEffectRibbonLimit);
  std::vector<NativeEffectRibbonVertex> out;
  // Has to precede the seeding below, which reads points[1].
  if (n < 2) return out;
  out.reserve(2 * n);
  const float k0 = K(constants, 0);
  const float k1 = K(constants, 1);
  const float k2 = K(constants, 2);
  // Seeding with the first delta makes the first point average that delta with itself, so the loop
  // needs no special case for it.
  NativeEffectVector3 previous = Difference(PositionOf(points[1]), PositionOf(points[0]));
  for (std::size_t i = 0; i < n; ++i) {
    const bool last = i == n - 1;
    // The last point has no successor, so it reuses the final delta: with three points, i = 2
    // reads points[1] and points[2]. The side offset is then also measured from points[1],
    // although the vertices are placed at points[2].
    const NativeEffectVector3 q = PositionOf(points[last ? n - 2 : i]);
    const NativeEffectVector3 next = PositionOf(points[last ? n - 1 : i + 1]);
    const NativeEffectVector3 current = Difference(next, q);
    NativeEffectVector3 t;
    for (int c = 0; c < 3; ++c) {
      // The sum is rounded to float before K2 scales it; scaling each delta first could round
      // differently.
      const float sum = previous[c] + current[c];
      t[c] = sum * k2;
    }
    const auto [colour, width] = style(points[i]);
    const NativeEffectVector3 o = NativeEffectSideOffset(q, t, width, eye, constants);
    const NativeEffectVector3 p = PositionOf(points[i]);
    out.push_back(Ribbon(p, o, 1, k0, points[i].v, colour));
    out.push_back(Ribbon(p, o, -1, k1, points[i].v, colour));
    previous = current;
  }
  return out;
}

}  // namespace

// Worked example: with base minus eye (0, 0, 2), d (3, 0, 0) and half width 0.5, the cross product
// is (0, 6, 0), its squared length 36 and its root 6, giving the offset (0, 0.5, 0).
NativeEffectVector3 NativeEffectSideOffset(const NativeEffectVector3& base, const NativeEffectVector3& d,
                                           float half_width, const NativeEffectVector3& eye,
                                           const NativeEffectConstants& constants) {
  const NativeEffectVector3 e = Difference(base, eye);
  // In each component the second product is rounded to float before the call, while the first
  // enters the subtraction exactly, so swapping the two can change the last bit.
  const float cx = EffectFms(e[1], d[2], e[2] * d[1]);
  const float cy = EffectFms(e[2], d[0], e[0] * d[2]);
  const float cz = EffectFms(e[0], d[1], e[1] * d[0]);
  const float t = EffectFma(cx, cx, cy * cy);
  const float length = EffectFma(cz, cz, t);
  const float k0 = K(constants, 0);
  // An exact comparison, made ahead of the division. When K0 holds zero, it keeps a zero direction
  // or a ribbon seen end-on from dividing by a zero root.
  if (length == k0) return {k0, k0, k0};
  const float root = std::sqrt(length);
  const float s = half_width / root;
  return {s * cx, s * cy, s * cz};
}

std::vector<NativeEffectParticleVertex> BuildNativeEffectParticleQuads(std::span<const NativeEffectParticle> particles,
                                                                      const NativeEffectConstants& constants) {
  const float k0 = K(constants, 0);
  const float k1 = K(constants, 1);
  const std::array<float, 4> us = {k0, k1, k1, k0};
  const std::array<float, 4> vs = {k0, k0, k1, k1};
  const std::array<float, 3> phases = {K(constants, 9), K(constants, 10), K(constants, 11)};
  // The loop appends, so the pooled vector has to arrive empty for the result to hold exactly four
  // vertices a particle.
  std::vector<NativeEffectParticleVertex> out = ThisThreadEffectBuffers<NativeEffectParticleVertex>().Take(4 * particles.size());
  for (const NativeEffectParticle& p : particles) {
    for (std::size_t i = 0; i < 4; ++i) {
      NativeEffectParticleVertex v;
      v.x = p.x;
      v.y = p.y;
      v.z = p.z;
      v.u = us[i];
      v.v = vs[i];
      // The first corner copies the phase without an addition; corners 1 to 3 index one lower, so
      // corner 3 takes phases[2], which is K11.
      v.phase = i == 0 ? p.phase : p.phase + phases[i - 1];
      v.size = p.size;
      v.r = p.r;
      v.g = p.g;
      v.b = p.b;
      v.a = p.a;
      out.push_back(v);
    }
  }
  return out;
}

std::vector<NativeEffectRibbonVertex> BuildNativeEffectLineSegments(std::span<const NativeEffectLinePoint> points,
                                                                   const NativeEffectColour& colour, float width,
                                                                   const NativeEffectVector3& eye,
                                                                   const NativeEffectConstants& constants) {
  return Segments(points, eye, constants, [&](const NativeEffectLinePoint&, const NativeEffectLinePoint&) {
    return std::tuple{colour, colour, width};
  });
}

std::vector<NativeEffectRibbonVertex> BuildNativeEffectLineStrip(std::span<const NativeEffectLinePoint> points,
                                                                const NativeEffectColour& colour, float width,
                                                                const NativeEffectVector3& eye,
                                                                const NativeEffectConstants& constants) {
  return Strip(points, eye, constants, [&](const NativeEffectLinePoint&) { return std::pair{colour, width}; });
}

std::vector<NativeEffectRibbonVertex> BuildNativeEffectRecordSegments(std::span<const NativeEffectLineRecord> points,
                                                                     const NativeEffectVector3& eye,
                                                                     const NativeEffectConstants& constants) {
  return Segments(points, eye, constants, [](const NativeEffectLineRecord& a, const NativeEffectLineRecord& b) {
    // The width comes from the first record of the pair; the second record's width has no effect.
    return std::tuple{ColourOf(a), ColourOf(b), a.width};
  });
}

std::vector<NativeEffectRibbonVertex> BuildNativeEffectRecordStrip(std::span<const NativeEffectLineRecord> points,
                                                                  const NativeEffectVector3& eye,
                                                                  const NativeEffectConstants& constants) {
  return Strip(points, eye, constants,
               [](const NativeEffectLineRecord& p) { return std::pair{ColourOf(p), p.width}; });
}

}  // namespace qel::native
