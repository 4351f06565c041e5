/*
 * Checks the skeletal math against fixed bit patterns: sine and cosine, rotation rows built from
 * three Euler angles, and an orthonormal basis built from two vectors. Results are compared as
 * bits, so a change in rounding, operation order or the sign of a zero fails even where the values
 * look equal. The last test reads bone angles out of the demo file by following its big-endian
 * addresses and compares the resulting rows with the standard library within a tolerance.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "guest_records.h"
#include "kuv/byte_order.h"
#include "native_graphics/world/native_skeletal_math.h"

namespace qel::native {
namespace {

// The expected bit patterns were computed independently, operation by
// operation from the formulas, with exact rational fused multiply-adds.

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }
// Narrowing could hide a wrong low bit, so the value must first survive the round trip through
// float. A NaN never equals itself and would fail here, which is why NaN results are tested with
// isnan instead.
std::uint32_t SingleBits(double v) {
  EXPECT_EQ(static_cast<double>(static_cast<float>(v)), v) << "not single-precision representable";
  return std::bit_cast<std::uint32_t>(static_cast<float>(v));
}
// Widening is exact: 0x3E99999A becomes the double value of 0.3f, which is not the double 0.3.
double Single(std::uint32_t bits) { return static_cast<double>(std::bit_cast<float>(bits)); }

TEST(NativeSkeletalMathTest, SineAndCosineBitForBit) {
  struct Case {
    double v;
    std::uint64_t sine;
    std::uint64_t cosine;
  };
  // The sine is odd and the cosine even down to the last bit: 0.5 and -0.5 differ only in the
  // sine's sign bit. From 220000000 on, and for infinity, both give the NaN 0xFFF8000000000000; at
  // 219999999 only the cosine does.
  for (const Case& c :
       {Case{0.5, 0x3FDEAEE8744B05F0, 0x3FEC1528065B7D4F}, Case{-0.5, 0xBFDEAEE8744B05F0, 0x3FEC1528065B7D4F},
        Case{1.0, 0x3FEAED548F090CEE, 0x3FE14A280FB5068C}, Case{3.0, 0x3FC210386DB6D55B, 0xBFEFAE04BE85E5D2},
        Case{-2.75, 0xBFD86D2239C183FB, 0xBFED93E294FAED14}, Case{100.25, 0xBFD1BF00980DC35D, 0x3FEEBEC72BA6B0EC},
        Case{12345.678, 0xBFE687D5890974A5, 0x3FE6B94C3BBE24B8}, Case{1e-300, 0x01A56E1FC2F8F359, 0x3FEFFFFFFFFFFFFF},
        Case{0.0, 0x0000000000000000, 0x3FF0000000000000}, Case{-0.0, 0x8000000000000000, 0x3FF0000000000000},
        // The cosine's shifted argument reaches the limit first.
        Case{219999999.0, 0x3FECDCE73C515D1A, 0xFFF8000000000000},
        Case{220000000.0, 0xFFF8000000000000, 0xFFF8000000000000}, Case{-1e30, 0xFFF8000000000000, 0xFFF8000000000000},
        Case{INFINITY, 0xFFF8000000000000, 0xFFF8000000000000}}) {
    EXPECT_EQ(Bits(NativeGuestSine(c.v)), c.sine) << c.v;
    EXPECT_EQ(Bits(NativeGuestCosine(c.v)), c.cosine) << c.v;
  }
  // For a NaN argument any NaN will do, whereas the table fixes the exact bits for arguments past
  // the limit.
  EXPECT_TRUE(std::isnan(NativeGuestSine(NAN)));
  EXPECT_TRUE(std::isnan(NativeGuestCosine(NAN)));
}

TEST(NativeSkeletalMathTest, EulerRotationRowsBitForBit) {
  struct Case {
    std::array<double, 3> angles;
    // The constants 1 and 0 are passed in by the caller, and the second one fills the fourth
    // column with its sign kept: -0.0 gives 0x80000000 there and 1.0 gives 0x3F800000.
    double one;
    double zero;
    // Three rows of four, one after the other, as single-precision bits.
    std::array<std::uint32_t, 12> rows;
  };
  // These are floats widened to double, so the inputs are exactly representable in single
  // precision.
  const double a = Single(0x3E99999A);  // 0.3f
  const double b = Single(0x40066666);  // 2.1f
  const double c = Single(0xBF333333);  // -0.7f
  for (const Case& k : {
           // Identity, every zero positive.
           Case{{0.0, 0.0, 0.0}, 1.0, 0.0, {0x3F800000, 0, 0, 0, 0, 0x3F800000, 0, 0, 0, 0, 0x3F800000, 0}},
           // The negative zero sine reaches row 1.
           Case{{-0.0, 0.0, 0.0}, 1.0, 0.0, {0x3F800000, 0, 0, 0, 0, 0x3F800000, 0x80000000, 0, 0, 0, 0x3F800000, 0}},
           Case{{0.5, -1.25, 3.0},
                1.0,
                0.0,
                {0xBE9FD453, 0x3D3643D8, 0x3F72F0A8, 0, 0x3EA7342C, 0xBF6ED96D, 0x3E1ACD41, 0, 0x3F6462EE, 0x3EB6D5F8,
                 0x3E8DAE6E, 0}},
           Case{{0.5, -1.25, 3.0},
                1.0,
                -0.0,
                {0xBE9FD453, 0x3D3643D8, 0x3F72F0A8, 0x80000000, 0x3EA7342C, 0xBF6ED96D, 0x3E1ACD41, 0x80000000,
                 0x3F6462EE, 0x3EB6D5F8, 0x3E8DAE6E, 0x80000000}},
           Case{{a, b, c},
                1.0,
                0.0,
                {0xBEC5B283, 0x3EA684A5, 0xBF5CFB4B, 0, 0x3F4F8062, 0x3F10FBF3, 0xBE18C5D8, 0, 0x3EE175D0, 0xBF41DD5D,
                 0xBEF6EFBE, 0}},
           // The caller's constants take part as they are.
           Case{{1.0, 2.0, 3.0},
                0.0,
                1.0,
                {0xBF8549E5, 0xBF5C9691, 0xBED51133, 0x3F800000, 0xBED7F051, 0xBEF8A65D, 0xBFA13668, 0x3F800000,
                 0x3D35AA41, 0x3F57F9C5, 0xBF912B95, 0x3F800000}},
       }) {
    const NativeRotationRows rows = BuildNativeEulerRotationRows(k.angles, k.one, k.zero);
    for (std::size_t i = 0; i < 12; ++i) {
      // Index 6 is row 1, column 2, the place where the negative zero sine shows up in the second
      // case.
      EXPECT_EQ(SingleBits(rows[i / 4][i % 4]), k.rows[i])
          << k.angles[0] << " " << k.angles[1] << " row " << i / 4 << " column " << i % 4;
    }
  }
}

TEST(NativeSkeletalMathTest, AnglesPastTheLimitGiveNaNRows) {
  const NativeRotationRows rows = BuildNativeEulerRotationRows({220000000.0, 220000000.0, 220000000.0}, 1.0, 0.0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(row[i]));
    // The fourth column comes from the caller's zero and not from the angles, so it stays +0.0
    // beside the NaNs.
    EXPECT_EQ(Bits(row[3]), 0u);
  }
}

TEST(NativeSkeletalMathTest, OrthonormalBasisBitForBit) {
  struct Case {
    std::array<double, 3> u;
    std::array<double, 3> v;
    // The length the three results are given: with 2.0, as in the last case, each of them comes
    // out 2 long instead of 1.
    double scale;
    std::array<std::uint32_t, 3> u_out;
    std::array<std::uint32_t, 3> v_out;
    std::array<std::uint32_t, 3> side;
  };
  for (const Case& k : {
           // Parallel: the side and the new u have zero length and stay zero.
           Case{{1, 2, 3}, {2, 4, 6}, 1.0, {0, 0, 0}, {0x3E88D677, 0x3F08D677, 0x3F4D41B2}, {0, 0, 0}},
           Case{{1, 0, 0}, {0, 1, 0}, 1.0, {0x3F800000, 0, 0}, {0, 0x3F800000, 0}, {0, 0, 0x3F800000}},
           Case{{Single(0x3E800000), Single(0x3F666666), Single(0xBE99999A)},
                {Single(0x3DCCCCCD), Single(0xBE4CCCCD), Single(0x3F733333)},
                1.0,
                {0x3EAE0AE5, 0x3F6D4651, 0x3E232B72},
                {0x3DD1D82D, 0xBE51D82D, 0x3F7930B5},
                {0x3F6F528E, 0xBEA10DB3, 0xBE289451}},
           // Rounded products that a vectorising compiler once kept unrounded.
           Case{{Single(0x3F83E15F), Single(0xC0172F91), Single(0xBFD0551B)},
                {Single(0x4002F92B), Single(0x40394F4B), Single(0x3F5F0C38)},
                1.0,
                {0x3F46F2C2, 0xBECEE54A, 0xBEF703E8},
                {0x3F0F7CCE, 0x3F4B0403, 0x3E745C05},
                {0x3E9284BD, 0xBEE9670C, 0x3F57C116}},
           Case{{3, -1, 2},
                {0.5, 0.5, -1.5},
                2.0,
                {0x3FF31C95, 0xBEB7F9F4, 0x3F036966},
                {0x3F1A5FB2, 0x3F1A5FB2, 0xBFE78F8B},
                {0x3E2E565C, 0x3FEFB6BE, 0x3F2E565C}},
       }) {
    // The function overwrites u and v, so it works on copies and the case keeps its inputs for the
    // failure messages.
    std::array<double, 3> u = k.u;
    std::array<double, 3> v = k.v;
    std::array<double, 3> side{};
    // v keeps its direction, side points along u x v, and u is rebuilt at right angles to both.
    // For (3, -1, 2) and (0.5, 0.5, -1.5) the cross product is (0.5, 5.5, 2), which the expected
    // side follows in its ratios.
    BuildNativeOrthonormalBasis(u, v, side, k.scale, 0.0);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(SingleBits(u[i]), k.u_out[i]) << k.u[0] << " u " << i;
      EXPECT_EQ(SingleBits(v[i]), k.v_out[i]) << k.u[0] << " v " << i;
      EXPECT_EQ(SingleBits(side[i]), k.side[i]) << k.u[0] << " side " << i;
    }
  }
}

TEST(NativeSkeletalMathTest, AZeroLengthTakesTheCallersZero) {
  // The vectors are parallel, so the cross product, and with it the new u, has zero length.
  std::array<double, 3> u = {1, 2, 3};
  std::array<double, 3> v = {2, 4, 6};
  std::array<double, 3> side{};
  // A zero length equals -0.0 as well; the components take its sign.
  BuildNativeOrthonormalBasis(u, v, side, 1.0, -0.0);
  for (std::size_t i = 0; i < 3; ++i) {
    // Compared as bits because 0.0 == -0.0 would let the wrong sign pass.
    EXPECT_EQ(Bits(side[i]), Bits(-0.0)) << i;
    EXPECT_EQ(Bits(u[i]), Bits(-0.0)) << i;
  }
  // A NaN length is no zero length.
  u = {NAN, 0, 0};
  v = {0, 1, 0};
  BuildNativeOrthonormalBasis(u, v, side, 1.0, 0.0);
  EXPECT_TRUE(std::isnan(side[0]) || std::isnan(side[2]));
  // v is normalised without using u, so the NaN must not spread to it.
  EXPECT_EQ(SingleBits(v[1]), 0x3F800000u);
}

TEST(NativeSkeletalMathTest, TheDemoStripsAnglesBendItAboutZ) {
  const std::vector<std::uint8_t> file = demo::BuildDemoBaseFile(0, 0);
  const auto word = [&](std::uint32_t address) {
    // The file holds addresses as they are in the loaded image; subtracting the image base turns
    // one into a file offset.
    return kuv::LoadBE32(file.data() + (address - demo::kDemoImageBase));
  };
  const auto single = [&](std::uint32_t address) { return Single(word(address)); };
  const std::uint32_t slot = demo::kDemoStripSlotAddress;
  // Stops before the loop if the slot's bone count is not the expected one, since the loop would
  // then read the wrong records.
  ASSERT_EQ(word(slot + demo::kSlotCount), demo::kDemoStripBones);
  for (std::uint32_t i = 0; i < demo::kDemoStripBones; ++i) {
    // The path is slot, record array, record i, channel, and then three floats at offsets 0, 4 and
    // 8 of the channel's angles.
    const std::uint32_t record = word(slot + demo::kSlotRecords) + i * demo::kSlotRecordSize;
    const std::uint32_t channel = word(record + demo::kSlotRecordChannel);
    ASSERT_EQ(word(channel + demo::kChannelFlags) & 0x10, 0x10u) << "constant angles";
    const std::array<double, 3> angles = {single(channel + demo::kChannelAngles),
                                          single(channel + demo::kChannelAngles + 4),
                                          single(channel + demo::kChannelAngles + 8)};
    const NativeRotationRows rows = BuildNativeEulerRotationRows(angles, 1.0, 0.0);
    const double z = angles[2];
    // A turn about z alone, so the test also fails if the file's x or y angle is noticeably
    // different from zero.
    const std::array<std::array<double, 3>, 3> expected = {
        {{std::cos(z), std::sin(z), 0}, {-std::sin(z), std::cos(z), 0}, {0, 0, 1}}};
    for (std::size_t r = 0; r < 3; ++r) {
      // A tolerance is needed because std::sin and std::cos do not promise the same last bits as
      // the functions under test.
      for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(rows[r][c], expected[r][c], 1e-6) << i << " " << r << c;
    }
  }
}

}  // namespace
}  // namespace qel::native
