// Electric wires over synthetic guest memory: the guest sine, the record
// range checks, the active, distance and view tests, the strips built.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effects/effect_guest_fixture.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/effects/native_electric_wires.h"

namespace qel::native::test {
namespace {

// Lays out a wire object, its 96-byte records and a camera in the arena, then builds wire draws
// and checks both the counters and the strip vertices. The wire holds the begin and end addresses
// of its records, so a test sets that range, fills records and calls Build. A record has to pass
// the active, distance and view tests before it becomes a strip of ten points with two vertices
// each. The guest sine is tested alone first, because the sag and sway expectations rely on it.
constexpr std::uint32_t kWire = kEffectArena;
constexpr std::uint32_t kRecords = kEffectArena + 0x1000;
constexpr std::uint32_t kCamera = kEffectArena + 0x30000;
constexpr std::uint32_t kWireConstants = 0x82002710;

class ElectricWires : public EffectGuestTest {
 protected:
  void SetUp() override {
    EffectGuestTest::SetUp();
    poker.F32(kWireConstants, 400.0f);      // within 20 units
    poker.F32(kWireConstants + 4, 0.125f);  // step fraction
    poker.F32(kWireConstants + 8, 0.25f);   // sag-angle step
    poker.F32(kWireConstants + 12, 0.5f);   // width
    // A step of 20 bytes is one row plus one float, so this writes the diagonal of an identity
    // matrix.
    for (int i = 0; i < 4; ++i) poker.F32(kCamera + 0x60 + 20 * i, 1.0f);
    for (std::uint32_t i = 0; i < 4; ++i) poker.F32(kCamera + 0x140 + 16 * i + 8, 1.0f);
    poker.F32(kCamera + 0x180, -1000.0f);
    poker.F32(kCamera + 0x184, 0.0f);
  }

  void Records(std::uint32_t count) {
    poker.U32(kWire + 0x184, kRecords);
    poker.U32(kWire + 0x188, kRecords + 96 * count);
  }
  void Record(std::uint32_t i, float az, float bz, bool active = true) {
    const std::uint32_t r = kRecords + 96 * i;
    Vector(r + 0x20, -1, 0, az);
    Vector(r + 0x30, 1, 0, bz);
    // The point used by the view test is set apart from the two ends, so moving an end far away
    // affects the distance test alone.
    Vector(r + 0x40, 0, 0, -10);
    poker.F32(r + 0x50, 1.0f);
    poker.F32(r + 0x54, 0.5f);
    poker.U8(r + 0x58, active ? 1 : 0);
  }
  std::vector<NativeEffectDraw> Build(NativeElectricWireCounters& counters) {
    const NativeSceneCpuWindow<GuestReader> window(reader, kEffectArena, kEffectArenaSize);
    return BuildNativeElectricWireDraws(window, kWire, kCamera, context, &counters);
  }
};

TEST(ElectricWireSine, FollowsTheGuestAtItsEdges) {
  const float half_pi = 1.57079637f;
  struct Row {
    float x;
    float expected;
  };
  const Row rows[] = {{0.0f, 0.0f}, {half_pi, 1.0f}, {-half_pi, -1.0f}, {0.5f, std::sin(0.5f)}};
  for (const Row& row : rows) EXPECT_EQ(NativeWireSine(row.x), row.expected) << row.x;
  // -0.0f compares equal to 0.0f, so the sign bit needs its own check. The sine turns to NaN
  // somewhere above 2.19e8 and no later than 2.2e8.
  EXPECT_TRUE(std::signbit(NativeWireSine(-0.0f)));
  EXPECT_EQ(NativeWireSine(-0.0f), 0.0f);
  EXPECT_TRUE(std::isnan(NativeWireSine(2.2e8f)));
  EXPECT_TRUE(std::isnan(NativeWireSine(-std::numeric_limits<float>::infinity())));
  EXPECT_FALSE(std::isnan(NativeWireSine(2.19e8f)));
}

TEST_F(ElectricWires, RecordRangesAreChecked) {
  struct Row {
    std::uint32_t bytes;
    bool valid;
  };
  // At most 4096 records are accepted, the byte range must be a multiple of 96, and an empty range
  // is valid. The commit below also covers 4097 records, 0x60060 bytes, so that row is refused for
  // its count and not for unmapped memory.
  const Row rows[] = {{96 * 4096, true}, {96 * 4097, false}, {100, false}, {0, true}};
  Commit(0x01000000, 0x00080000, kReadWrite);
  for (const Row& row : rows) {
    poker.U32(kWire + 0x184, 0x01000000);
    poker.U32(kWire + 0x188, 0x01000000 + row.bytes);
    NativeElectricWireCounters counters;
    const auto error = ErrorOf([&] { Build(counters); });
    EXPECT_EQ(error, row.valid ? "" : "invalid native electric wire records") << row.bytes;
    if (row.valid) {
      EXPECT_EQ(counters.wire_records, row.bytes / 96);
      // Nothing was written to these records, so their active bytes are zero and they all count as
      // disabled.
      EXPECT_EQ(counters.disabled, row.bytes / 96);
    }
  }
  // An end below the begin is refused as well.
  poker.U32(kWire + 0x184, kRecords + 96);
  poker.U32(kWire + 0x188, kRecords);
  NativeElectricWireCounters counters;
  EXPECT_EQ(ErrorOf([&] { Build(counters); }), "invalid native electric wire records");
  EXPECT_EQ(ErrorOf([&] {
              const NativeSceneCpuWindow<GuestReader> window(reader, kEffectArena, kEffectArenaSize);
              // 0xFFFFFE80 + 0x180 is 2^32, so the record range fields at 0x184 and 0x188 lie past
              // the top.
              BuildNativeElectricWireDraws(window, 0xFFFFFE80, kCamera, context, &counters);
            }),
            "guest shader reference overflow");
}

TEST_F(ElectricWires, EachRecordIsTestedInTurn) {
  Records(5);
  Record(0, -10, -10);
  Record(1, -10, -10, false);
  // One end within 20 units of the eye is enough; record 3, with both ends about 490 away, is the
  // distant one.
  Record(2, -10, -500);  // A near, B far: drawn
  Record(3, -500, -500);
  Record(4, -10, -10);
  Vector(kRecords + 96 * 4 + 0x40, 0, 0, 50);  // behind the near side
  NativeElectricWireCounters counters;
  const auto draws = Build(counters);
  // The outcomes add up to the records: 1 disabled, 1 distant, 1 culled and 2 strips make 5.
  EXPECT_EQ(counters.wire_records, 5u);
  EXPECT_EQ(counters.disabled, 1u);
  EXPECT_EQ(counters.distant, 1u);
  EXPECT_EQ(counters.culled, 1u);
  EXPECT_EQ(counters.strips, 2u);
  ASSERT_EQ(draws.size(), 2u);
  for (const NativeEffectDraw& draw : draws) {
    EXPECT_EQ(draw.layout, 3);
    EXPECT_EQ(draw.techniqueSlot, 3);
    EXPECT_EQ(draw.techniqueOwner, context.techniqueOwner);
    EXPECT_EQ(draw.depthWriteOverride, 1);
    EXPECT_EQ(draw.depthWrite, 1);
    ASSERT_EQ(draw.elements.size(), 20u);
    for (const NativeEffectWireVertex& v : draw.elements) EXPECT_EQ(v.colour, 0xFF404040u);
  }
}

TEST_F(ElectricWires, PointsSagAndSway) {
  Records(1);
  Record(0, -10, -10);
  NativeElectricWireCounters counters;
  auto draws = Build(counters);
  ASSERT_EQ(draws.size(), 1u);
  // Point i sits at A + i x step, lowered by sin(i x 0.25) and swayed along
  // x by sin(0.5) x K2 times the same.
  const float sway = NativeWireSine(0.5f) * 0.5f;
  float x = -1.0f;
  for (int i = 0; i < 10; ++i) {
    const float sag = NativeWireSine(0.25f * static_cast<float>(i));
    const NativeEffectWireVertex& top = draws[0].elements[2 * i];
    const NativeEffectWireVertex& bottom = draws[0].elements[2 * i + 1];
    // The two vertices of a point lie at plus and minus the same side offset, so their mean gives
    // back the point on the wire.
    EXPECT_FLOAT_EQ(0.5f * (top.y + bottom.y), -sag) << i;
    EXPECT_FLOAT_EQ(0.5f * (top.x + bottom.x), x + sway * sag) << i;
    // The ends are 2 apart in x, so a step is 0.125 x 2 = 0.25.
    x = x + 0.125f * 2.0f;
  }
  // A phase and offset summing to 0 do not sway.
  poker.F32(kRecords + 0x54, 0.25f);
  // The wire's offset is added to the record's phase: 0.25 - 0.25 = 0, whose sine is 0. Point 1
  // then stays at -1 + 0.25 = -0.75.
  poker.F32(kWire + 0x190, -0.25f);
  draws = Build(counters);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_FLOAT_EQ(0.5f * (draws[0].elements[2].x + draws[0].elements[3].x), -0.75f);
}

TEST_F(ElectricWires, EqualEndsCountNothing) {
  // Begin equals end, which is a valid empty range: no error, no draws.
  Records(0);
  NativeElectricWireCounters counters;
  EXPECT_TRUE(Build(counters).empty());
  EXPECT_EQ(counters.wire_records, 0u);
}

}  // namespace
}  // namespace qel::native::test
