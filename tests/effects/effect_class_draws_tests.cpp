// The per-class builders over synthetic guest effect objects: which draws
// each kind yields, the removal of empty draws, counts and their limits,
// address guards, and the kind table.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "effects/effect_guest_fixture.h"
#include "native_graphics/effects/native_effect_class_draws.h"
#include "native_graphics/effects/native_effect_classes.h"

namespace qel::native::test {
namespace {

using EffectClassDraws = EffectGuestTest;

TEST(EffectClassKinds, DrawFunctionsNameTheirKinds) {
  struct Row {
    std::uint32_t draw_function;
    std::uint8_t kind;
  };
  // The match is exact: 0x8211D254 is just 4 bytes past the function of kind 1 and still gives 0,
  // the kind that the builder refuses as unsupported.
  const Row rows[] = {{0x8211D250, 1}, {0x8217C4A0, 11}, {0x8252B718, 14}, {0x8217ECB8, 16},
                      {0x82121848, 17}, {0x8211D254, 0},  {0, 0}};
  for (const Row& row : rows) EXPECT_EQ(NativeEffectClassKind(row.draw_function), row.kind) << std::hex << row.draw_function;
}

TEST_F(EffectClassDraws, KindsWithoutDrawsReadNothing) {
  // Object 0: any read would throw.
  for (std::uint32_t kind : {14u, 19u, 200u, 0x10Eu}) {
    EXPECT_TRUE(BuildNativeEffectClassDraws(reader, 0, kind, context).empty()) << kind;
  }
  EXPECT_EQ(ErrorOf([&] { BuildNativeEffectClassDraws(reader, kEffectObject, 0, context); }),
            "unsupported native effect class");
  // Kind 18 is a known class with a builder of its own, so it gets a message naming that builder
  // instead of an empty list.
  EXPECT_EQ(ErrorOf([&] { BuildNativeEffectClassDraws(reader, kEffectObject, 18, context); }),
            "clGrassMap is a map effect (BuildNativeGrassMapDraws)");
}

TEST_F(EffectClassDraws, ParticleKindsMakeOneParticleDraw) {
  // Point records are 48 bytes apart, and each one yields a particle and four quad vertices, so 3
  // records give 12 vertices.
  for (std::uint32_t i = 0; i < 3; ++i) PointRecord(kEffectPoints + 48 * i, float(i), 0, 0, 1, 0, 0);
  poker.U32(kEffectObject + 0x18C, kEffectPoints);
  poker.U32(kEffectObject + 0x194, 3);
  // The meaning of an offset depends on the kind: this word is the texture for kind 1, a segment
  // count for kind 13 and the blend for kind 17.
  poker.U32(kEffectObject + 0x1A8, 0x9000);
  poker.U32(kEffectObject + 0x1BC, 1);
  const auto draws = BuildNativeEffectClassDraws(reader, kEffectObject, 1, context);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].layout, 0);
  EXPECT_EQ(draws[0].techniqueSlot, 0);
  EXPECT_EQ(draws[0].techniqueOwner, context.techniqueOwner);
  EXPECT_EQ(draws[0].texture, 0x9000u);
  EXPECT_EQ(draws[0].blend, 1u);
  EXPECT_EQ(draws[0].depthWriteOverride, 0);
  EXPECT_EQ(draws[0].particles.size(), 3u);
  EXPECT_EQ(draws[0].quadVertices.size(), 12u);
  // An empty particle draw is removed.
  poker.U32(kEffectObject + 0x194, 0);
  EXPECT_TRUE(BuildNativeEffectClassDraws(reader, kEffectObject, 1, context).empty());
  // Kind 2 with count 0 reads nothing else: its array word points nowhere.
  poker.U32(kEffectObject + 0x26C, 0);
  poker.U32(kEffectObject + 0x25C, 0);
  EXPECT_TRUE(BuildNativeEffectClassDraws(reader, kEffectObject, 2, context).empty());
  // A count of 2 makes the builder follow the array word, which is still 0, and the read is
  // refused.
  poker.U32(kEffectObject + 0x26C, 2);
  EXPECT_EQ(ErrorOf([&] { BuildNativeEffectClassDraws(reader, kEffectObject, 2, context); }),
            "invalid guest shader address");
}

TEST_F(EffectClassDraws, ChainKindsMakeTheirParticleCounts) {
  poker.F32(kEffectObject + 0x2A4, 1.0f);
  Vector(kEffectObject + 0x1E0, 0, 0, 1);
  Vector(kEffectObject + 0x380, 0, 0, 1);
  struct Row {
    std::uint32_t kind;
    std::size_t particles;
    std::uint32_t blend;
  };
  // No count is written to the object: the number of particles goes with the kind, 8 for kinds 5
  // and 6 and 12 for 7 and 8. Kinds 5 and 6 differ here in blend alone.
  const Row rows[] = {{5, 8, 0}, {6, 8, 1}, {7, 12, 1}, {8, 12, 1}};
  for (const Row& row : rows) {
    const auto draws = BuildNativeEffectClassDraws(reader, kEffectObject, row.kind, context);
    ASSERT_EQ(draws.size(), 1u) << row.kind;
    EXPECT_EQ(draws[0].particles.size(), row.particles) << row.kind;
    EXPECT_EQ(draws[0].blend, row.blend) << row.kind;
  }
}

TEST_F(EffectClassDraws, SegmentWithFlareAddsTheFlareOnlyWhenAsked) {
  poker.F32(kEffectObject + 0x3A8, 2.0f);
  poker.F32(kEffectObject + 0x2A4, 0.5f);
  Vector(kEffectObject + 0x3B0, 0, 0, 0);
  Vector(kEffectObject + 0x3C0, 3, 0, 0);
  for (std::uint32_t c = 0; c < 4; ++c) poker.F32(kEffectObject + 0x290 + 4 * c, 0.5f);
  poker.U32(kEffectObject + 0x370, 0x7000);
  // This byte decides whether the flare is drawn. At 0 just the segment comes back, as one ribbon
  // of four vertices.
  poker.U8(kEffectObject + 0x3D0, 0);
  auto draws = BuildNativeEffectClassDraws(reader, kEffectObject, 9, context);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].layout, 1);
  EXPECT_EQ(draws[0].ribbonVertices.size(), 4u);
  // The override together with a depthWrite of 0 turns depth writes off for the segment.
  EXPECT_EQ(draws[0].depthWriteOverride, 1);
  EXPECT_EQ(draws[0].depthWrite, 0);
  EXPECT_EQ(draws[0].ribbonVertices[0].v, 0.5f);  // K2
  poker.U8(kEffectObject + 0x3D0, 1);
  // The flare has a position of its own, away from both ends of the segment, so x = 9 shows which
  // vector was read.
  Vector(kEffectObject + 0x390, 9, 9, 9);
  draws = BuildNativeEffectClassDraws(reader, kEffectObject, 9, context);
  ASSERT_EQ(draws.size(), 2u);
  ASSERT_EQ(draws[1].particles.size(), 1u);
  EXPECT_EQ(draws[1].particles[0].size, 2.0f);  // K7 x w
  EXPECT_EQ(draws[1].particles[0].r, 1.0f);      // K7 x c
  EXPECT_EQ(draws[1].particles[0].x, 9.0f);
}

TEST_F(EffectClassDraws, StripFlareSitsAtTheLastPoint) {
  struct Row {
    std::int32_t n;
    std::size_t draws;
    std::uint32_t flare;
  };
  // The flare is read at 32 x (n - 1) bytes from the array: 64 for three points, 0 for one, and
  // -32 for none. A strip needs two points, so the rows with one or none yield the flare alone.
  const Row rows[] = {{3, 2, kEffectPoints + 64}, {1, 1, kEffectPoints}, {0, 1, kEffectPoints - 32}};
  for (std::uint32_t i = 0; i < 3; ++i) LinePoint(kEffectPoints + 32 * i, float(i), 1, 0, 0);
  // The record just before the array, which the row with no points reads; 42 makes it
  // recognisable.
  Vector(kEffectPoints - 32, 42, 0, 0);
  poker.U32(kEffectObject + 0x310, kEffectPoints);
  poker.F32(kEffectObject + 0x30C, 1.0f);
  poker.F32(kEffectObject + 0x1E4, 0.5f);
  for (const Row& row : rows) {
    poker.U32(kEffectObject + 0x318, static_cast<std::uint32_t>(row.n));
    const auto draws = BuildNativeEffectClassDraws(reader, kEffectObject, 10, context);
    ASSERT_EQ(draws.size(), row.draws) << row.n;
    // The flare comes after the strip when both are drawn, so the last draw is the flare in each
    // row.
    const NativeEffectDraw& flare = draws.back();
    ASSERT_EQ(flare.particles.size(), 1u);
    EXPECT_EQ(flare.particles[0].x, row.n == 0 ? 42.0f : float(row.n - 1)) << row.n;
    EXPECT_EQ(flare.particles[0].size, 2.0f);  // K8 x 0.5
    EXPECT_EQ(flare.blend, 0u);
    if (row.draws == 2) {
      // Two vertices for each of the three points.
      EXPECT_EQ(draws[0].ribbonVertices.size(), 6u);
    }
  }
}

TEST_F(EffectClassDraws, QuadListTakesAtMostThirtyTwoQuads) {
  poker.U32(kEffectObject + 0x280, kEffectPoints);
  poker.F32(kEffectObject + 0x1FC, 1.0f);
  poker.F32(kEffectObject + 0x200, 1.0f);
  // Corner 3 of quad 31, at 64 bytes a quad and 16 a corner. It becomes vertex 31 x 4 + 3 = 127,
  // the last one under the limit of 32 quads.
  poker.F32(kEffectPoints + 64 * 31 + 16 * 3, 5.0f);
  struct Row {
    std::int32_t count;
    std::size_t vertices;
    std::uint8_t additive;
  };
  // A count of 40 is cut to 32 quads, or 128 vertices, without an error. Zero and negative counts
  // leave an empty draw, which is removed.
  const Row rows[] = {{40, 128, 1}, {3, 12, 0}, {0, 0, 1}, {-1, 0, 0}};
  for (const Row& row : rows) {
    poker.U32(kEffectObject + 0x220, static_cast<std::uint32_t>(row.count));
    // The blend comes from a byte at a fixed guest address and not from the effect object.
    poker.U8(kQuadListBlendByte, row.additive);
    const auto draws = BuildNativeEffectClassDraws(reader, kEffectObject, 11, context);
    if (row.vertices == 0) {
      EXPECT_TRUE(draws.empty()) << row.count;
      continue;
    }
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].ribbonVertices.size(), row.vertices);
    EXPECT_EQ(draws[0].blend, row.additive);
    EXPECT_EQ(draws[0].ribbonVertices[2].u, 1.0f);
    EXPECT_EQ(draws[0].ribbonVertices[3].v, 1.0f);
    if (row.count == 40) {
      EXPECT_EQ(draws[0].ribbonVertices[127].x, 5.0f);
    }
  }
}

TEST_F(EffectClassDraws, SegmentListsDrawBothLists) {
  constexpr std::uint32_t kWidths = kEffectArena + 0x8000;
  poker.U32(kEffectObject + 0x1D0, kEffectPoints);
  poker.U32(kEffectObject + 0x180, kWidths);
  poker.F32(kWidths + 0x14, 1.0f);
  // Each point's x is its own index, so a vertex tells which point it came from.
  for (std::uint32_t i = 0; i < 8; ++i) LinePoint(kEffectPoints + 32 * i, float(i), 0, 0, 0);
  struct Row {
    std::uint32_t count;
    std::vector<std::size_t> vertices;
  };
  // The first list has one segment per count and the second has one segment, at four vertices
  // each. With count 0 the first list is empty and dropped, leaving a single draw.
  const Row rows[] = {{0, {4}}, {1, {4, 4}}, {2, {8, 4}}};
  for (const Row& row : rows) {
    poker.U32(kEffectObject + 0x1A8, row.count);
    // The second list's width record also lies 64 x count bytes on, so it has to be written again
    // for each row.
    poker.F32(kWidths + 0x14 + 64 * row.count, 2.0f);
    const auto draws = BuildNativeEffectClassDraws(reader, kEffectObject, 13, context);
    ASSERT_EQ(draws.size(), row.vertices.size()) << row.count;
    for (std::size_t i = 0; i < draws.size(); ++i) {
      EXPECT_EQ(draws[i].ribbonVertices.size(), row.vertices[i]) << row.count;
      EXPECT_EQ(draws[i].blend, 1u);
      EXPECT_EQ(draws[i].techniqueSlot, 2);
    }
    // The second list starts 64 x count bytes on: its first point's x.
    EXPECT_EQ(draws.back().ribbonVertices[0].x, float(2 * row.count)) << row.count;
  }
}

TEST_F(EffectClassDraws, StripAndRecordKinds) {
  for (std::uint32_t i = 0; i < 4; ++i) LinePoint(kEffectPoints + 32 * i, float(i), 0, 0, 0);
  // A second array in the 48-byte record form, placed 0x1000 bytes on so that it stays clear of
  // the 32-byte line points.
  for (std::uint32_t i = 0; i < 4; ++i) PointRecord(kEffectPoints + 0x1000 + 48 * i, float(i), 0, 0, 1, 0, 0);
  poker.U32(kEffectObject + 0x220, kEffectPoints);
  poker.U32(kEffectObject + 0x22C, 4);
  poker.F32(kEffectObject + 0x1B8, 1.0f);
  auto draws = BuildNativeEffectClassDraws(reader, kEffectObject, 12, context);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].layout, 2);
  EXPECT_EQ(draws[0].ribbonVertices.size(), 8u);
  poker.U32(kEffectObject + 0x218, kEffectPoints + 0x1000);
  // For kind 12 this word held the array's address; for kind 15 it is a number, and the array's
  // address is at 0x218.
  poker.U32(kEffectObject + 0x220, 5);
  draws = BuildNativeEffectClassDraws(reader, kEffectObject, 15, context);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].ribbonVertices.size(), 8u);
  poker.U32(kEffectObject + 0x25C, kEffectPoints + 0x1000);
  poker.U32(kEffectObject + 0x1A8, 7);
  // One record cannot span a strip, so a count of 1 gives no draw, just like 0.
  for (std::uint32_t count : {0u, 1u}) {
    poker.U32(kEffectObject + 0x26C, count);
    EXPECT_TRUE(BuildNativeEffectClassDraws(reader, kEffectObject, 17, context).empty());
  }
  poker.U32(kEffectObject + 0x26C, 3);
  draws = BuildNativeEffectClassDraws(reader, kEffectObject, 17, context);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].ribbonVertices.size(), 6u);
  // The value 7 reaches the draw unchanged from the word at 0x1A8.
  EXPECT_EQ(draws[0].blend, 7u);
}

TEST_F(EffectClassDraws, Etc01EntriesAreCounted) {
  constexpr std::uint32_t kEntries = 0x01000000;
  // Entries are 224 bytes, so 0x10000 of them fill 0xE00000 bytes; the commit adds one more page.
  Commit(kEntries, 0x00E01000, kReadWrite);
  poker.U32(kEffectObject + 0x2C0, kEntries);
  // Corner 3 of the last entry, number 0xFFFF, with corners 16 bytes apart from offset 64. Finding
  // 6 in the last draw shows that the largest count is read to its end.
  poker.F32(kEntries + 224 * 0xFFFF + 64 + 48, 6.0f);
  struct Row {
    std::int32_t n;
    std::size_t draws;
    const char* error;
  };
  // 0x10000 entries is the largest count accepted, and one more is refused outright, not cut short
  // as the quad list is. Zero and negative counts give no draws and no error.
  const Row rows[] = {{0x10000, 0x10000, ""}, {0x10001, 0, "native clEffectEtc01 entry count out of range"},
                      {0, 0, ""}, {-3, 0, ""}, {2, 2, ""}};
  for (const Row& row : rows) {
    poker.U32(kEffectObject + 0x264, static_cast<std::uint32_t>(row.n));
    std::vector<NativeEffectDraw> draws;
    // When the builder throws, the assignment does not happen, so draws stays empty and the count
    // check below holds for the refused row too.
    EXPECT_EQ(ErrorOf([&] { draws = BuildNativeEffectClassDraws(reader, kEffectObject, 16, context); }), row.error);
    ASSERT_EQ(draws.size(), row.draws) << row.n;
    // ASSERT ends the test at the first bad draw; EXPECT could report up to 65536 of them.
    for (const NativeEffectDraw& draw : draws) ASSERT_EQ(draw.ribbonVertices.size(), 4u);
    if (row.n == 0x10000) {
      EXPECT_EQ(draws.back().ribbonVertices[3].x, 6.0f);
    }
  }
}

TEST_F(EffectClassDraws, ObjectsNearTheTopAreRefusedBeforeAnyRead) {
  Commit(kLastSmallPhysicalPage, 0x1000, kReadWrite);
  // Kind 1 reads a field at 0x1BC, and 0xFFFFFE44 + 0x1BC is exactly 2 to the 32nd, one past the
  // last guest address.
  EXPECT_EQ(ErrorOf([&] { BuildNativeEffectClassDraws(reader, 0xFFFFFE44, 1, context); }),
            "guest shader reference overflow");
  // One byte lower the last field fits; the reads then go through the reader.
  EXPECT_NE(ErrorOf([&] { BuildNativeEffectClassDraws(reader, 0xFFFFFE43, 1, context); }),
            "guest shader reference overflow");
}

}  // namespace
}  // namespace qel::native::test
