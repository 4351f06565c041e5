// A collected draw encoded ahead of recording: one buffer per range, in
// range order, each the range's vertices big-endian.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "native_graphics/effects/native_effect_buffers.h"
#include "native_graphics/hooks/draw/native_effect_item_encoding.h"

namespace qel::native {
namespace {

// Encodes draws of several layouts and checks how the vertices are split into buffers, the byte
// order inside them, and the reuse of their storage. The vertex array that gets filled depends on
// the layout: quads for 0, ribbons for 1 and 2, elements for 3. Recycling a draw empties it and
// hands its buffers to a later encoding.
TEST(EffectItemEncoding, OneBufferPerRange) {
  struct Case {
    std::uint8_t layout;
    std::uint8_t slot;
    std::uint32_t vertices;
    std::vector<std::size_t> sizes;
  };
  // Layout 0 splits at 4000 vertices of 44 bytes, so 10000 become 4000, 4000 and 2000. Layout 1
  // splits at 16384 of 36 bytes: 40000 - 2 x 16384 = 7232. Layout 3 keeps 10000 vertices of 16
  // bytes together.
  const Case cases[] = {{0, 0, 10000, {4000 * 44, 4000 * 44, 2000 * 44}},
                        {1, 4, 40000, {16384 * 36, 16384 * 36, 7232 * 36}},
                        {3, 0, 10000, {10000 * 16}},
                        {2, 0, 0, {}}};
  for (const Case& c : cases) {
    NativeEffectDraw draw;
    draw.layout = c.layout;
    draw.techniqueSlot = c.slot;
    if (c.layout == 0) draw.quadVertices.resize(c.vertices);
    if (c.layout == 3) draw.elements.resize(c.vertices);
    if (c.layout == 1 || c.layout == 2) draw.ribbonVertices.resize(c.vertices);
    // Leftover bytes from an earlier encoding must be replaced, not appended to; the row without
    // vertices must end with no buffer.
    draw.encodedCalls = {{1, 2, 3}};
    EncodeNativeEffectItemVertices(draw);
    ASSERT_EQ(draw.encodedCalls.size(), c.sizes.size()) << int(c.layout);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(draw.encodedCalls[i].size(), c.sizes[i]);
  }
}

TEST(EffectItemEncoding, WordsComeBigEndianInRangeOrder) {
  NativeEffectDraw draw;
  draw.layout = 0;
  draw.quadVertices.resize(4001);
  // Vertex 4000 is the first past the split, so it opens the second buffer alone. 1.0f is
  // 0x3F800000.
  draw.quadVertices[4000].x = 1.0f;
  EncodeNativeEffectItemVertices(draw);
  ASSERT_EQ(draw.encodedCalls.size(), 2u);
  ASSERT_EQ(draw.encodedCalls[1].size(), 44u);
  EXPECT_EQ(draw.encodedCalls[1][0], 0x3F);
  EXPECT_EQ(draw.encodedCalls[1][1], 0x80);
  EXPECT_EQ(draw.encodedCalls[1][2], 0x00);
}

}  // namespace
}  // namespace qel::native

namespace qel::native {
namespace {

// A recorded frame's draws give their storage back: the next build of the
// same size encodes into it (no fresh pages), with the same bytes.
TEST(EffectItemEncoding, RecycledDrawsLendTheirStorageToTheNextEncoding) {
  const auto make = [] {
    std::vector<NativeEffectDraw> draws(1);
    draws[0].layout = 3;
    draws[0].elements.resize(100);
    for (std::size_t i = 0; i < 100; ++i) draws[0].elements[i].x = static_cast<float>(i);
    EncodeNativeEffectItemVertices(draws[0]);
    return draws;
  };
  std::vector<NativeEffectDraw> first = make();
  // A copy, because recycling empties the draw; the raw pointer below is kept just to compare
  // addresses.
  const std::vector<std::uint8_t> bytes = first[0].encodedCalls.at(0);
  const std::uint8_t* storage = first[0].encodedCalls[0].data();
  RecycleNativeEffectDraws(first);
  EXPECT_TRUE(first[0].encodedCalls.empty());
  EXPECT_TRUE(first[0].elements.empty());
  std::vector<NativeEffectDraw> second = make();
  EXPECT_EQ(second[0].encodedCalls.at(0).data(), storage);
  EXPECT_EQ(second[0].encodedCalls[0], bytes);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[16 * 99], 0x42);  // 99.0f big-endian: 42 C6 00 00
  EXPECT_EQ(bytes[16 * 99 + 1], 0xC6);
}

}  // namespace
}  // namespace qel::native
