// Particle quads and ribbons from host point records: counts and caps, the
// side offset's guest rounding, its degenerate branch, strip directions.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "effects/effect_guest_fixture.h"
#include "native_graphics/effects/native_effect_geometry.h"

namespace qel::native::test {
namespace {

// Feeds small hand-made lists to the effect vertex builders and checks counts, positions, texture
// coordinates and colours. Eye and constants come from EffectTestContext; with the eye at (0, 0,
// -10), a segment along x gets its side offset purely along y and can be worked out by hand. The
// offset function is pinned bit for bit against a reference computed here, and the two-point strip
// test then uses that function as its own reference.
std::vector<NativeEffectLinePoint> Line(std::size_t count) {
  std::vector<NativeEffectLinePoint> points;
  for (std::size_t i = 0; i < count; ++i) points.push_back({static_cast<float>(i), 0.0f, 0.0f, 0.1f * i});
  return points;
}

TEST(EffectGeometry, SegmentAndStripCountsFollowTheirCaps) {
  struct Row {
    std::size_t points;
    std::size_t segment_vertices;
    std::size_t strip_vertices;
  };
  // Segments take points in separate pairs, four vertices a pair, up to 100 pairs: 3 points leave
  // one over and give 4, and 250 give 400 rather than 500. A strip emits two vertices a point for
  // up to 100 points, so 3 give 6 and 250 give 200.
  const Row rows[] = {{0, 0, 0}, {1, 0, 0}, {2, 4, 4}, {3, 4, 6}, {250, 400, 200}};
  const NativeEffectBuildContext context = EffectTestContext();
  for (const Row& row : rows) {
    const auto points = Line(row.points);
    EXPECT_EQ(BuildNativeEffectLineSegments(points, {1, 1, 1, 1}, 1.0f, context.eye, context.constants).size(),
              row.segment_vertices)
        << row.points;
    EXPECT_EQ(BuildNativeEffectLineStrip(points, {1, 1, 1, 1}, 1.0f, context.eye, context.constants).size(),
              row.strip_vertices)
        << row.points;
    std::vector<NativeEffectLineRecord> records(row.points);
    for (std::size_t i = 0; i < row.points; ++i) records[i].x = static_cast<float>(i);
    EXPECT_EQ(BuildNativeEffectRecordSegments(records, context.eye, context.constants).size(), row.segment_vertices);
    EXPECT_EQ(BuildNativeEffectRecordStrip(records, context.eye, context.constants).size(), row.strip_vertices);
  }
}

// The side offset in the guest's order: differences rounded once after an
// exact product, the length in two fused steps.
TEST(EffectGeometry, SideOffsetRoundsAsTheGuest) {
  const NativeEffectConstants constants = EffectTestContext().constants;
  const NativeEffectVector3 eye = {0.1f, 0.7f, -3.3f};
  const NativeEffectVector3 q = {1.3f, -2.9f, 5.7f};
  const NativeEffectVector3 d = {0.31f, 1.7f, -0.23f};
  const float ex = q[0] - eye[0], ey = q[1] - eye[1], ez = q[2] - eye[2];
  // The product of two floats is exact in a double, while c arrives as a product already rounded
  // to float. Swapping the two products can therefore change the low bits.
  const auto fms = [](float a, float b, float c) {
    return static_cast<float>(double{a} * double{b} - double{c});
  };
  const float cx = fms(ey, d[2], ez * d[1]);
  const float cy = fms(ez, d[0], ex * d[2]);
  const float cz = fms(ex, d[1], ey * d[0]);
  // cy * cy is rounded to float before the exact square of cx joins it. The sum built here is the
  // squared length; the root comes with the scale.
  const float t = static_cast<float>(double{cx} * double{cx} + double{cy * cy});
  const float length = static_cast<float>(double{cz} * double{cz} + double{t});
  const float s = 0.75f / std::sqrt(length);
  const NativeEffectVector3 o = NativeEffectSideOffset(q, d, 0.75f, eye, constants);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(o[0]), std::bit_cast<std::uint32_t>(s * cx));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(o[1]), std::bit_cast<std::uint32_t>(s * cy));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(o[2]), std::bit_cast<std::uint32_t>(s * cz));
}

TEST(EffectGeometry, LengthEqualToK0GivesTheConstantOffset) {
  const NativeEffectBuildContext context = EffectTestContext();
  // A zero direction: both sides sit on the point.
  EXPECT_EQ(NativeEffectSideOffset({1, 2, 3}, {0, 0, 0}, 1.0f, context.eye, context.constants),
            (NativeEffectVector3{0, 0, 0}));
  // The eye on the segment's line.
  const std::vector<NativeEffectLinePoint> points = {{0, 0, 0, 0}, {0, 0, 1, 1}};
  // Seen from the eye, e = (0, 0, 10) is parallel to the direction (0, 0, 1), so the cross product
  // is zero. Normalising it would multiply infinity by zero and give NaN; the length equals K0,
  // which is 0 here, so the offset is zero instead.
  const auto v = BuildNativeEffectLineSegments(points, {1, 1, 1, 1}, 1.0f, context.eye, context.constants);
  ASSERT_EQ(v.size(), 4u);
  for (const auto& vertex : v) EXPECT_EQ(vertex.x, 0.0f);
  // A NaN takes the normalising branch: NaN positions, nothing dropped.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto o = NativeEffectSideOffset({nan, 0, 0}, {1, 0, 0}, 1.0f, context.eye, context.constants);
  EXPECT_TRUE(std::isnan(o[0]) && std::isnan(o[1]) && std::isnan(o[2]));
}

TEST(EffectGeometry, SegmentVerticesGoAroundTheQuad) {
  const NativeEffectBuildContext context = EffectTestContext();
  // Eye at z = -10 looking at a segment along x: the side is along y.
  const std::vector<NativeEffectLinePoint> points = {{0, 0, 0, 0.25f}, {4, 0, 0, 0.75f}};
  const auto v = BuildNativeEffectLineSegments(points, {0.1f, 0.2f, 0.3f, 0.4f}, 2.0f, context.eye, context.constants);
  ASSERT_EQ(v.size(), 4u);
  // With e = (0, 0, 10) and d = (4, 0, 0) the cross product is (0, 40, 0), scaled to the offset
  // (0, 2, 0). The first point goes plus then minus, the second minus then plus, which walks the
  // outline.
  const float expected_y[4] = {2.0f, -2.0f, -2.0f, 2.0f};
  const float expected_x[4] = {0, 0, 4, 4};
  const float expected_u[4] = {0, 1, 1, 0};
  const float expected_v[4] = {0.25f, 0.25f, 0.75f, 0.75f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].x, expected_x[i]) << i;
    EXPECT_EQ(v[i].y, expected_y[i]) << i;
    EXPECT_EQ(v[i].u, expected_u[i]) << i;
    EXPECT_EQ(v[i].v, expected_v[i]) << i;
    EXPECT_EQ(v[i].a, 0.4f);
  }
}

TEST(EffectGeometry, TwoPointStripUsesOneDirectionFromTheFirstPoint) {
  NativeEffectBuildContext context = EffectTestContext();
  context.eye = {0.3f, -1.1f, -7.0f};
  const std::vector<NativeEffectLinePoint> points = {{0, 0, 0, 0}, {1.5f, 0.5f, 0.25f, 1}};
  const auto v = BuildNativeEffectLineStrip(points, {1, 1, 1, 1}, 0.5f, context.eye, context.constants);
  ASSERT_EQ(v.size(), 4u);
  const NativeEffectVector3 d = {1.5f, 0.5f, 0.25f};
  const NativeEffectVector3 t = {(d[0] + d[0]) * 0.5f, (d[1] + d[1]) * 0.5f, (d[2] + d[2]) * 0.5f};
  // One offset serves both points. Moving along d changes e x d by rounding alone, so it takes
  // exact comparisons to tie the second point to the offset computed at the first.
  const auto o = NativeEffectSideOffset({0, 0, 0}, t, 0.5f, context.eye, context.constants);
  EXPECT_EQ(v[0].x, 0 + o[0]);
  EXPECT_EQ(v[1].x, 0 - o[0]);
  EXPECT_EQ(v[2].x, 1.5f + o[0]);
  EXPECT_EQ(v[3].y, 0.5f - o[1]);
}

TEST(EffectGeometry, RecordStripTakesEachPointsOwnWidthAndColour) {
  const NativeEffectBuildContext context = EffectTestContext();
  std::vector<NativeEffectLineRecord> records = {{0, 0, 0, 1, 0, 0, 1, 1.0f, 0.0f},
                                                 {1, 0, 0, 0, 1, 0, 1, 3.0f, 0.5f},
                                                 {2, 0, 0, 0, 0, 1, 1, 5.0f, 1.0f}};
  const auto v = BuildNativeEffectRecordStrip(records, context.eye, context.constants);
  ASSERT_EQ(v.size(), 6u);
  // Vertices 0, 2 and 4 open the three points. The width is a half-width, so |y| equals it.
  EXPECT_EQ(std::fabs(v[0].y), 1.0f);
  EXPECT_EQ(std::fabs(v[2].y), 3.0f);
  EXPECT_EQ(std::fabs(v[4].y), 5.0f);
  EXPECT_EQ(v[3].g, 1.0f);
  EXPECT_EQ(v[5].v, 1.0f);
  // Segments take the half-width of the pair's first record, each end its colour.
  const auto s = BuildNativeEffectRecordSegments(records, context.eye, context.constants);
  // Three records make one pair and the third is left out. s[3] belongs to the second record,
  // whose own width is 3, yet its |y| is 1.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(std::fabs(s[3].y), 1.0f);
  EXPECT_EQ(s[0].r, 1.0f);
  EXPECT_EQ(s[2].g, 1.0f);
  EXPECT_EQ(s[2].v, 0.5f);
}

TEST(EffectGeometry, ParticleQuadsKeepOrderAndOffsetPhases) {
  const NativeEffectBuildContext context = EffectTestContext();
  const std::vector<NativeEffectParticle> particles = {{1, 2, 3, 0.1f, 0.2f, 0.3f, 0.4f, 5, 1.0f},
                                                       {4, 5, 6, 0, 0, 0, 1, 7, 2.0f}};
  const auto v = BuildNativeEffectParticleQuads(particles, context.constants);
  ASSERT_EQ(v.size(), 8u);
  // The second particle's phase 2 grows by 0, 0.25, 0.5 and 0.75 around its corners. The corners
  // all keep the centre as position, so x stays 4, and the size travels with the vertex.
  const float u[4] = {0, 1, 1, 0}, vv[4] = {0, 0, 1, 1}, phase[4] = {2.0f, 2.25f, 2.5f, 2.75f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[4 + i].u, u[i]);
    EXPECT_EQ(v[4 + i].v, vv[i]);
    EXPECT_EQ(v[4 + i].phase, phase[i]);
    EXPECT_EQ(v[4 + i].x, 4.0f);
    EXPECT_EQ(v[i].size, 5.0f);
    EXPECT_EQ(v[i].a, 0.4f);
  }
  EXPECT_TRUE(BuildNativeEffectParticleQuads({}, context.constants).empty());
}

}  // namespace
}  // namespace qel::native::test
