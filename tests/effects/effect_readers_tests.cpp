// Guest point records, line points and lists read with their caps and
// address guards; the four particle chains in the guest's rounding.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "effects/effect_guest_fixture.h"
#include "native_graphics/effects/native_effect_chains.h"
#include "native_graphics/effects/native_effect_readers.h"

namespace qel::native::test {
namespace {

// Writes records, line points and chain objects into guest memory and checks what the readers and
// chain builders make of them. The first tests cover field offsets, list counts and address
// limits; the chain tests then place a size at 0x2A4 with a direction and position vector, and
// compare the particles built. The decay chain takes its vectors at 0x380 and 0x390, the other
// three at 0x1E0 and 0x220. The last test covers the build context that the builders receive.
class EffectReaders : public EffectGuestTest {
 protected:
  // A direction along z from a position at the origin.
  void ChainObject(std::uint32_t direction, std::uint32_t position, float dz) {
    Vector(kEffectObject + direction, 0, 0, dz);
    Vector(kEffectObject + position, 0, 0, 0);
  }
};

TEST_F(EffectReaders, RecordsTakeTheirOwnWords) {
  PointRecord(kEffectPoints, 1, 2, 3, 4, 5, 6);
  const auto particles = ReadGuestEffectParticles(reader, kEffectPoints, 1);
  ASSERT_EQ(particles.size(), 1u);
  EXPECT_EQ(particles[0].size, 4.0f);
  EXPECT_EQ(particles[0].phase, 5.0f);
  EXPECT_EQ(particles[0].a, 1.0f);
  // The same 48 bytes are read again as a line record: the word at 0x20, a particle's size, is now
  // the width, and v comes from 0x28, past the phase. Alpha above is 1 because the fourth colour
  // word is 0.25 x 4.
  const NativeEffectLineRecord record = ReadGuestEffectLineRecord(reader, kEffectPoints);
  EXPECT_EQ(record.width, 4.0f);
  EXPECT_EQ(record.v, 6.0f);
  EXPECT_EQ(record.z, 3.0f);
  LinePoint(kEffectPoints + 0x100, 7, 8, 9, 0.5f);
  const NativeEffectLinePoint point = ReadGuestEffectLinePoint(reader, kEffectPoints + 0x100);
  EXPECT_EQ(point.x, 7.0f);
  EXPECT_EQ(point.v, 0.5f);
}

TEST_F(EffectReaders, ListCountsFollowTheirRules) {
  for (std::uint32_t i = 0; i < 250; ++i) PointRecord(kEffectPoints + 48 * i, float(i), 0, 0, 1, 0, 0);
  struct Row {
    std::int32_t count;
    std::size_t pairs;
    std::size_t points;
  };
  // Pairs round the count down to even and stop at 200 points: 5 gives 4, 150 stays, 250 gives
  // 200. The plain point list keeps odd counts but stops at 100. A count of 1 or less, negative
  // ones included, reads nothing.
  const Row rows[] = {{5, 4, 5}, {250, 200, 100}, {150, 150, 100}, {2, 2, 2}, {1, 0, 0}, {0, 0, 0}, {-4, 0, 0},
                      {std::int32_t(0x80000000), 0, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(ReadGuestEffectLineRecordPairs(reader, kEffectPoints, row.count).size(), row.pairs) << row.count;
    EXPECT_EQ(ReadGuestEffectLinePointPairs(reader, kEffectPoints, row.count).size(), row.pairs) << row.count;
    EXPECT_EQ(ReadGuestEffectLinePoints(reader, kEffectPoints, row.count).size(), row.points) << row.count;
  }
  struct RecordRow {
    std::uint32_t count;
    std::size_t records;
  };
  // The count is unsigned here, yet values with the top bit set give an empty list instead of
  // being capped to 100.
  const RecordRow record_rows[] = {{3, 3}, {250, 100}, {1, 0}, {0, 0}, {0x80000000u, 0}, {0xFFFFFFFFu, 0}};
  for (const RecordRow& row : record_rows) {
    EXPECT_EQ(ReadGuestEffectLineRecords(reader, kEffectPoints, row.count).size(), row.records) << row.count;
  }
  const auto strip = ReadGuestEffectLineRecords(reader, kEffectPoints, 3);
  // Record 2 holds x = 2, so this also proves the 48-byte stride.
  EXPECT_EQ(strip[2].x, 2.0f);
}

TEST_F(EffectReaders, ParticleCountsAndGuards) {
  EXPECT_TRUE(ReadGuestEffectParticles(reader, kEffectPoints, 0).empty());
  // Refused before anything is read: the array address is not mapped.
  EXPECT_EQ(ErrorOf([&] { ReadGuestEffectParticles(reader, 0x10, 0x100001); }),
            "native effect particle count out of range");
  // 0x100000 is the largest count accepted. The call still fails at the unmapped address, so the
  // check is just that the message is a different one.
  EXPECT_NE(ErrorOf([&] { ReadGuestEffectParticles(reader, 0x10, 0x100000); }),
            "native effect particle count out of range");
  Commit(kLastSmallPhysicalPage, 0x1000, kReadWrite);
  // 48 bytes below 2^32: the first element reads, the second would pass it.
  EXPECT_EQ(ReadGuestEffectParticles(reader, 0xFFFFFFD0, 1).size(), 1u);
  EXPECT_EQ(ErrorOf([&] { ReadGuestEffectParticles(reader, 0xFFFFFFD0, 2); }), "guest shader reference overflow");
  // 0xFFFFFFEC + 0x14 wraps to 0, which puts v outside the address space. From 0xFFFFFFE0 the 32
  // bytes end exactly at 2^32 and the read succeeds.
  EXPECT_EQ(ErrorOf([&] { ReadGuestEffectLinePoint(reader, 0xFFFFFFEC); }), "guest shader reference overflow");
  EXPECT_EQ(ErrorOf([&] { ReadGuestEffectLinePoint(reader, 0xFFFFFFE0); }), "");
  EXPECT_EQ(ErrorOf([&] { ReadGuestEffectParticles(reader, 0, 1); }), "invalid guest shader address");
}

TEST_F(EffectReaders, DecayChainStepsBackAndHalves) {
  poker.F32(kEffectObject + 0x2A4, 2.0f);
  for (std::uint32_t c = 0; c < 4; ++c) poker.F32(kEffectObject + 0x290 + 4 * c, 0.5f);
  ChainObject(0x380, 0x390, 4.0f);
  const auto chain = BuildNativeEffectDecayChain(reader, kEffectObject, context);
  ASSERT_EQ(chain.size(), 8u);
  float size = 2.0f;
  for (int i = 0; i < 8; ++i) {
    // With direction 4 and size 2 the particles sit 1 apart, against the direction. Sizes run 2,
    // 1, 0.5 down to 2 / 128 = 0.015625; they are powers of two, so exact comparison holds.
    EXPECT_EQ(chain[i].z, -static_cast<float>(i)) << i;
    EXPECT_EQ(chain[i].size, size) << i;
    EXPECT_EQ(chain[i].phase, 0.0f);
    EXPECT_EQ(chain[i].g, 0.5f);
    size *= 0.5f;
  }
  EXPECT_EQ(chain[7].size, 0.015625f);
}

TEST_F(EffectReaders, TaperChainsRiseAndFall) {
  poker.F32(kEffectObject + 0x2A4, 1.0f);
  ChainObject(0x1E0, 0x220, 2.0f);
  const auto backward = BuildNativeEffectTaperChain(reader, kEffectObject, context);
  ASSERT_EQ(backward.size(), 12u);
  const float k6 = 1.0f / 11.0f;
  for (int i = 0; i < 12; ++i) {
    // Sizes climb from 1 towards 3. The fraction i x K6 is rounded to float first, then the
    // product and sum are rounded together. Since K6 is a rounded 1/11, the last size is compared
    // with a tolerance.
    const float expected = i == 0 ? 1.0f
                                  : static_cast<float>(2.0 * double{static_cast<float>(i) * k6} + 1.0);
    EXPECT_EQ(backward[i].size, expected) << i;
    EXPECT_EQ(backward[i].z, -0.5f * i) << i;
  }
  EXPECT_NEAR(backward[11].size, 3.0f, 1e-6f);
  const auto forward = BuildNativeEffectForwardTaperChain(reader, kEffectObject, context);
  ASSERT_EQ(forward.size(), 12u);
  // s0 = s x K2 = 0.5, then for m = 11 .. 1: s + (s0 - s) x m K6.
  EXPECT_EQ(forward[0].size, 0.5f);
  for (int i = 1; i < 12; ++i) {
    // Here the fraction falls from 11/11 at i = 1 to 1/11 at i = 11, so sizes go from about 0.5 up
    // to about 0.955, and the particles advance along the direction instead of trailing it.
    const float fraction = static_cast<float>(12 - i) * k6;
    EXPECT_EQ(forward[i].size, static_cast<float>(-0.5 * double{fraction} + 1.0)) << i;
    EXPECT_EQ(forward[i].z, 0.5f * i) << i;
  }
  const auto uniform = BuildNativeEffectUniformChain(reader, kEffectObject, context);
  ASSERT_EQ(uniform.size(), 8u);
  EXPECT_EQ(uniform[7].z, 3.5f);
  EXPECT_EQ(uniform[7].size, 1.0f);
}

TEST_F(EffectReaders, ZeroDirectionKeepsEveryParticleInPlace) {
  poker.F32(kEffectObject + 0x2A4, 2.0f);
  // Both position fields are set because the decay chain reads 0x390 and the others 0x220. The
  // direction fields are left unwritten.
  Vector(kEffectObject + 0x220, 1, 2, 3);
  Vector(kEffectObject + 0x390, 1, 2, 3);
  using Chain = std::vector<NativeEffectParticle> (*)(const GuestReader&, std::uint32_t,
                                                       const NativeEffectBuildContext&);
  const Chain chains[] = {BuildNativeEffectUniformChain, BuildNativeEffectForwardTaperChain,
                          BuildNativeEffectDecayChain, BuildNativeEffectTaperChain};
  for (Chain chain : chains) {
    for (const NativeEffectParticle& p : chain(reader, kEffectObject, context)) {
      EXPECT_EQ(p.x, 1.0f);
      EXPECT_EQ(p.z, 3.0f);
    }
  }
  // Standing still does not stop the decay: the second particle is already half of 2.
  EXPECT_EQ(BuildNativeEffectDecayChain(reader, kEffectObject, context)[1].size, 1.0f);
}

TEST_F(EffectReaders, ChainsRefuseObjectsWhoseFieldsPassTheTop) {
  struct Row {
    std::uint32_t object;
    bool decay;
  };
  // Each address makes one field land exactly on 2^32: 0xFFFFFC70 + 0x390 is the decay chain's
  // position, 0xFFFFFD5C + 0x2A4 the size word.
  const Row rows[] = {{0xFFFFFC70, true}, {0xFFFFFD5C, false}};
  for (const Row& row : rows) {
    const auto error = ErrorOf([&] {
      if (row.decay) {
        BuildNativeEffectDecayChain(reader, row.object, context);
      } else {
        BuildNativeEffectTaperChain(reader, row.object, context);
      }
    });
    EXPECT_EQ(error, "guest shader reference overflow") << std::hex << row.object;
  }
}

TEST_F(EffectReaders, BuildContextReadsTheGuestWords) {
  const float k[12] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f};
  for (int i = 0; i < 12; ++i) poker.F32(kNativeEffectConstantWords[i], k[i]);
  poker.U32(kNativeEffectTechniqueOwnerWord, 0x8257D000);
  poker.F32(kNativeEffectEyeScaleWord, -1.0f);
  NativeMatrix view{};
  view[0] = view[5] = view[10] = view[15] = 1.0f;
  // With an identity rotation the eye is the translation times the scale word: -1 x (-3, 4, 5) =
  // (3, -4, -5).
  view[12] = -3.0f;
  view[13] = 4.0f;
  view[14] = 5.0f;
  const NativeEffectBuildContext read = ReadNativeEffectBuildContext(reader, view);
  EXPECT_EQ(read.techniqueOwner, 0x8257D000u);
  EXPECT_EQ(read.eye, (std::array<float, 3>{3.0f, -4.0f, -5.0f}));
  EXPECT_EQ(read.K(11), 11.0f);
  // Each dot product: one product, then fused steps rounded once each.
  NativeMatrix odd{};
  // Tenths are not exact in binary, so a different order of operations can show in the low bits.
  for (int i = 0; i < 16; ++i) odd[i] = 1.0f + 0.1f * static_cast<float>(i * i % 7);
  const auto eye = NativeEffectEye(odd, 0.5f);
  const auto fused = [](float a, float b, float c) { return static_cast<float>(double{a} * double{b} + double{c}); };
  // The order differs by component: x starts from the product with element 12, y and z from the
  // one with element 14. The scale is applied last, to the rounded sum.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(eye[0]),
            std::bit_cast<std::uint32_t>(0.5f * fused(odd[2], odd[14], fused(odd[1], odd[13], odd[0] * odd[12]))));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(eye[1]),
            std::bit_cast<std::uint32_t>(0.5f * fused(odd[4], odd[12], fused(odd[5], odd[13], odd[6] * odd[14]))));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(eye[2]),
            std::bit_cast<std::uint32_t>(0.5f * fused(odd[12], odd[8], fused(odd[13], odd[9], odd[14] * odd[10]))));
}

}  // namespace
}  // namespace qel::native::test
