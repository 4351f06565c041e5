/*
 * Checks how a bone pose becomes the matrices a model is drawn with. BuildNativeModelPalette turns
 * a layout and a pose into one big-endian world matrix per batch and, for skinned layouts, a
 * palette of 12 host-order words per bone. BuildNativeInstanceWorlds gives every batch of an
 * instanced layout the same world, and BuildNativeBonePaletteBytes writes the bones as big-endian
 * bytes over a copy of an existing buffer. The helpers build numbered matrices and small layouts,
 * so a misplaced element shows up as a wrong number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/world/native_model_palette.h"

namespace qel::native::test {
namespace {

// Sixteen different values in storage order, from 100 to 115 for Counting(100), so that a swapped
// or untransposed element cannot pass unnoticed.
NativePoseMatrix Counting(float from) {
  NativePoseMatrix m{};
  for (std::size_t i = 0; i < 16; ++i) m[i] = from + static_cast<float>(i);
  return m;
}

NativeModelBatch Batch(std::uint8_t bound, std::uint32_t bone) {
  NativeModelBatch batch;
  batch.boneBound = bound;
  batch.bone = bone;
  return batch;
}

NativeModelLayout Layout(std::uint8_t skinned, std::vector<NativeModelBatch> batches) {
  NativeModelLayout layout;
  layout.skinned = skinned;
  layout.batches = std::move(batches);
  return layout;
}

// Word k is read from byte 4 * k, high byte first.
std::uint32_t GuestWord(const NativeGuestWorldMatrix& world, std::size_t k) {
  return kuv::LoadBE32(world.data() + 4 * k);
}

// Gives the text of a thrown E, or "" if nothing was thrown, so an empty string stands for
// success. An exception of another type passes through and fails the test.
template <typename E, typename F>
std::string MessageOf(F&& action) {
  try {
    action();
  } catch (const E& error) {
    return error.what();
  }
  return "";
}

TEST(NativeModelPaletteTest, WorldsAreTransposedPosesInGuestOrderOrTheIdentity) {
  const std::vector<NativePoseMatrix> pose = {Counting(100.0f), Counting(0.0f)};
  // The first batch is bound and picks pose[1]. The second has a bound of 0, so its bone 7 must be
  // ignored although the pose has only two matrices.
  const NativeModelPalette result = BuildNativeModelPalette(Layout(0, {Batch(1, 1), Batch(0, 7)}), pose, 8);
  ASSERT_EQ(result.worlds.size(), 2u);
  for (std::size_t k = 0; k < 16; ++k) {
    // Word k holds column k / 4 of the pose: word 1 is pose[1][4], which is 4, and word 4 is
    // pose[1][1], which is 1.
    EXPECT_EQ(GuestWord(result.worlds[0], k), std::bit_cast<std::uint32_t>(pose[1][(k % 4) * 4 + k / 4])) << k;
    // Indices 0, 5, 10 and 15 are the diagonal, and 0x3F800000 is 1.0f.
    EXPECT_EQ(GuestWord(result.worlds[1], k), k % 5 == 0 ? 0x3F800000u : 0u) << k;
  }
  // Looks at the raw bytes of 1.0f, so the byte order is checked without relying on LoadBE32.
  EXPECT_EQ(result.worlds[1][0], 0x3F);
  EXPECT_EQ(result.worlds[1][1], 0x80);
  EXPECT_TRUE(result.palette.empty());
  EXPECT_EQ(result.paletteBones, 0u);
  EXPECT_EQ(result.skinned, 0u);
}

TEST(NativeModelPaletteTest, PosesAndBatchesAtTheirLimits) {
  struct Case {
    const char* name;
    std::uint8_t skinned;
    std::vector<NativeModelBatch> batches;
    std::size_t pose_count;
    std::uint32_t capacity;
    std::string error;
    std::size_t palette_words;
  };
  // Capacity trims the palette and not the worlds: in the first case bone 9 is a valid world among
  // 10 matrices, while the palette stops at 8 bones, 8 * 12 = 96 words.
  const Case cases[] = {
      {"10 matrices, room for 8", 1, {Batch(1, 9)}, 10, 8, "", 96},
      {"unbound batch with an empty pose", 0, {Batch(0, 0)}, 0, 8, "", 0},
      {"bone equal to the pose count", 0, {Batch(1, 2)}, 2, 8, "native model world bone out of range", 0},
      {"skinned with an empty pose", 1, {Batch(0, 0)}, 0, 8, "native full-frame skinned model has an empty pose", 0},
      {"non-skinned with an empty pose", 0, {}, 0, 8, "", 0},
      {"capacity 0", 1, {}, 3, 0, "", 0},
  };
  for (const Case& c : cases) {
    std::vector<NativePoseMatrix> pose(c.pose_count);
    for (std::size_t b = 0; b < pose.size(); ++b) pose[b] = Counting(16.0f * b);
    NativeModelPalette result;
    const std::string error = MessageOf<std::exception>(
        [&] { result = BuildNativeModelPalette(Layout(c.skinned, c.batches), pose, c.capacity); });
    EXPECT_EQ(error, c.error) << c.name;
    // A refused case leaves result at its default, so there is nothing further to compare.
    if (!c.error.empty()) continue;
    EXPECT_EQ(result.palette.size(), c.palette_words) << c.name;
    EXPECT_EQ(result.paletteBones, c.palette_words / 12) << c.name;
  }
  // The table catches any std::exception; this call pins the type to out_of_range.
  EXPECT_EQ(MessageOf<std::out_of_range>(
                [] { BuildNativeModelPalette(Layout(0, {Batch(1, 0)}), std::vector<NativePoseMatrix>{}, 1); }),
            "native model world bone out of range");
}

TEST(NativeModelPaletteTest, PaletteRowsAreTheFirstThreeColumnsInHostOrder) {
  std::vector<NativePoseMatrix> pose = {Counting(0.0f), Counting(16.0f)};
  // Element 2 of bone 1 lands in row 2, column 0, which is word 12 + 8 = 20. Its sign bit must
  // survive the copy.
  pose[1][2] = -0.0f;
  const NativeModelPalette result = BuildNativeModelPalette(Layout(1, {}), pose, 64);
  ASSERT_EQ(result.palette.size(), 24u);
  for (std::size_t b = 0; b < 2; ++b) {
    for (std::size_t row = 0; row < 3; ++row) {
      for (std::size_t c = 0; c < 4; ++c) {
        // Row 0 of bone 1 is elements 0, 4, 8 and 12, that is 16, 20, 24 and 28. Elements 3, 7, 11
        // and 15 are dropped.
        EXPECT_EQ(result.palette[12 * b + 4 * row + c], std::bit_cast<std::uint32_t>(pose[b][4 * c + row]));
      }
    }
  }
  EXPECT_EQ(result.palette[12 + 8], 0x80000000u);
}

TEST(NativeModelPaletteTest, InstanceWorldsNeedAnInstancedLayout) {
  // The middle batch is bound to bone 3, yet once the layout is instanced it must get the same
  // world as the unbound ones.
  NativeModelLayout layout = Layout(0, {Batch(0, 0), Batch(1, 3), Batch(0, 0)});
  EXPECT_EQ(MessageOf<std::runtime_error>([&] { BuildNativeInstanceWorlds(layout, Counting(0.0f)); }),
            "native full-frame instanced model has a pose layout");
  layout.instanced = 1;
  const std::vector<NativeGuestWorldMatrix> worlds = BuildNativeInstanceWorlds(layout, Counting(1.0f));
  ASSERT_EQ(worlds.size(), 3u);
  EXPECT_EQ(worlds[0], NativeGuestWorldOf(Counting(1.0f)));
  EXPECT_EQ(worlds[1], worlds[0]);
  EXPECT_EQ(worlds[2], worlds[0]);
}

TEST(NativeModelPaletteTest, PaletteBytesReplaceTheBonesAndKeepTheRest) {
  struct Case {
    const char* name;
    std::size_t pose_count;
    std::uint32_t capacity;
    std::size_t destination;
    bool result;
  };
  const Case cases[] = {
      {"one bone into 64 bytes", 1, 8, 64, true},
      {"capacity limits the bones", 3, 1, 48, true},
      {"no bones", 0, 8, 32, true},
      {"a length not a multiple of 16", 1, 8, 56, false},
      {"too short for the bones", 2, 8, 64, false},
  };
  for (const Case& c : cases) {
    std::vector<NativePoseMatrix> pose(c.pose_count);
    for (std::size_t b = 0; b < pose.size(); ++b) pose[b] = Counting(1.0f + 16.0f * b);
    // The filler tells bytes that were kept from bytes that were written.
    const std::vector<std::uint8_t> destination(c.destination, 0xAB);
    const auto bytes = BuildNativeBonePaletteBytes(pose, c.capacity, destination);
    ASSERT_EQ(bytes.has_value(), c.result) << c.name;
    if (!bytes) continue;
    ASSERT_EQ(bytes->size(), c.destination) << c.name;
    // Each bone takes 48 bytes. Three matrices with capacity 1 therefore fill 48 bytes exactly,
    // while two bones need 96 and do not fit in 64.
    const std::size_t bones = std::min<std::size_t>(c.pose_count, c.capacity);
    for (std::size_t i = 0; i < 12 * bones; ++i) {
      // For example, i = 6 is row 1, column 2 of bone 0, read from pose[0][9], which is 10.
      const std::size_t b = i / 12, row = (i % 12) / 4, col = i % 4;
      EXPECT_EQ(kuv::LoadBE32(bytes->data() + 4 * i), std::bit_cast<std::uint32_t>(pose[b][4 * col + row]))
          << c.name << " " << i;
    }
    for (std::size_t i = 48 * bones; i < c.destination; ++i) EXPECT_EQ((*bytes)[i], 0xAB) << c.name << " " << i;
  }
}

}  // namespace
}  // namespace qel::native::test

namespace qel::native::test {
namespace {

// A span that claims 2^32 matrices over one: the size checks come before
// any matrix is read.
TEST(NativeModelPaletteTest, PosesOf2To32MatricesAreRefused) {
  const NativePoseMatrix one{};
  const std::span<const NativePoseMatrix> huge(&one, std::size_t{1} << 32);
  // One bone would fit the 48 bytes, so it is the matrix count that gets this refused. Cut to 32
  // bits, the count would be 0 and look like an empty pose.
  EXPECT_FALSE(BuildNativeBonePaletteBytes(huge, 1, std::vector<std::uint8_t>(48)).has_value());
  EXPECT_EQ(MessageOf<std::length_error>([&] { BuildNativeModelPalette(Layout(1, {}), huge, 1); }),
            "native bone palette source too large");
}

}  // namespace
}  // namespace qel::native::test
