// A collected draw encoded ahead of recording: one buffer per range, in
// range order, each the range's vertices big-endian.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "native_graphics/hooks/draw/native_effect_item_encoding.h"

namespace qel::native {
namespace {

TEST(EffectItemEncoding, OneBufferPerRange) {
  struct Case {
    std::uint8_t layout;
    std::uint8_t slot;
    std::uint32_t vertices;
    std::vector<std::size_t> sizes;
  };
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
