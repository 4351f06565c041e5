/*
 * These tests pin how six guest state words become a blend and raster description, and which words
 * are refused. One table pairs accepted words with the fields that must differ from a default
 * description, and the other pairs refused words with the exact exception text. The words are, in
 * order, blend, depth, raster, alpha control, write mask and scissor. Small helpers pack the blend
 * and raster words, so a row can name its fields instead of raw bits.
 */
#include "native_graphics/backend/native_render_state.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {
namespace {

using Words = std::array<std::uint32_t, 6>;

// This equals Blend(1, 0, 0, 1, 0, 0): factor one in bit 0 for colour and in bit 16 for alpha.
// Rows that test another word use it so that blending stays out of the result.
constexpr std::uint32_t kOpaque = 0x00010001;

constexpr std::uint32_t Blend(std::uint32_t src_color, std::uint32_t dst_color, std::uint32_t color_op,
                              std::uint32_t src_alpha, std::uint32_t dst_alpha, std::uint32_t alpha_op) {
  // Each half of the word holds a 5-bit source factor, a 3-bit operation and a destination factor
  // from bit 8 of that half. Blend(6, 7, 0, 1, 7, 0) gives 0x07010706. Arguments are not masked,
  // so a source factor above 31 would spill into the operation.
  return src_color | (color_op << 5) | (dst_color << 8) | (src_alpha << 16) | (alpha_op << 21) | (dst_alpha << 24);
}

// Raster word with polygon mode 1 and the given face types.
constexpr std::uint32_t Polygon(std::uint32_t cull_bits, std::uint32_t front_type, std::uint32_t back_type) {
  // The cull bits sit at the bottom, the mode starts at bit 3, and the two 3-bit face types start
  // at bits 5 and 8. Polygon(0, 1, 1) gives 0x128.
  return cull_bits | (1u << 3) | (front_type << 5) | (back_type << 8);
}

// Starting from a default description means a row lists only the fields that its words change, and
// every unlisted field must still hold its default.
NativeBlendRasterDesc With(const std::function<void(NativeBlendRasterDesc&)>& change) {
  NativeBlendRasterDesc desc;
  change(desc);
  return desc;
}

// Turning the fields into text makes a failed comparison show which value differs, as the plain
// equality check reports only true or false.
std::string Describe(const NativeBlendRasterDesc& d) {
  return "blend " + std::to_string(d.blend_enable) + " " + std::to_string(d.src_color) + "/" +
         std::to_string(d.dst_color) + " op " + std::to_string(d.color_op) + " alpha " + std::to_string(d.src_alpha) +
         "/" + std::to_string(d.dst_alpha) + " op " + std::to_string(d.alpha_op) + " mask " +
         std::to_string(d.write_mask) + " depth " + std::to_string(d.depth_enable) + "," +
         std::to_string(d.depth_write) + "," + std::to_string(d.depth_func) + " fill " + std::to_string(d.fill_mode) +
         " cull " + std::to_string(d.cull_mode) + " ccw " + std::to_string(d.front_counter_clockwise) + " clip " +
         std::to_string(d.depth_clip) + " scissor " + std::to_string(d.scissor_enable) + " factor " +
         std::to_string(d.uses_blend_factor) + "," + std::to_string(d.replicate_blend_alpha);
}

TEST(NativeRenderStateTest, TranslatesGuestWords) {
  struct Case {
    const char* name;
    Words words;
    NativeBlendRasterDesc expected;
  };
  // Factors are renumbered rather than copied: guest 0 becomes 1, 1 becomes 2, 6 becomes 5 and 7
  // becomes 6. The empty expectations show that the opaque word yields the default description
  // with blending off.
  const Case cases[] = {
      {"opaque", {kOpaque, 0, 0, 0, 15, 0}, {}},
      {"one/zero without alpha one still blends", {Blend(1, 0, 0, 0, 0, 0), 0, 0, 0, 15, 0}, With([](auto& d) {
         d.blend_enable = true;
         d.src_alpha = 1;
       })},
      {"source alpha over", {Blend(6, 7, 0, 1, 7, 0), 0, 0, 0, 15, 0}, With([](auto& d) {
         d.blend_enable = true;
         d.src_color = 5;
         d.dst_color = 6;
         d.dst_alpha = 6;
       })},
      {"colour factors become alpha factors", {Blend(4, 5, 0, 4, 9, 0), 0, 0, 0, 15, 0}, With([](auto& d) {
         // The same guest factor maps differently by slot. Factor 4 becomes 3 for colour but 5 for
         // alpha, which is the number that guest factor 6 gets for colour.
         d.blend_enable = true;
         d.src_color = 3;
         d.dst_color = 4;
         d.src_alpha = 5;
         d.dst_alpha = 8;
       })},
      {"destination factors", {Blend(8, 9, 0, 10, 11, 0), 0, 0, 0, 15, 0}, With([](auto& d) {
         // Here too the alpha slot has no colour factors of its own: 8 and 9 become 9 and 10 for
         // colour, while 10 and 11 become 7 and 8 for alpha.
         d.blend_enable = true;
         d.src_color = 9;
         d.dst_color = 10;
         d.src_alpha = 7;
         d.dst_alpha = 8;
       })},
      {"saturate is one for alpha", {Blend(16, 1, 0, 16, 1, 0), 0, 0, 0, 15, 0}, With([](auto& d) {
         d.blend_enable = true;
         d.src_color = 11;
         d.dst_color = 2;
         d.src_alpha = 2;
         d.dst_alpha = 2;
       })},
      {"operations subtract and min", {Blend(1, 0, 1, 1, 0, 2), 0, 0, 0, 15, 0}, With([](auto& d) {
         // The operations are not a plain offset: guest 1 becomes 2 and 2 becomes 4, while in the
         // next row 4 becomes 3 and 3 becomes 5.
         d.blend_enable = true;
         d.color_op = 2;
         d.alpha_op = 4;
       })},
      {"operations reverse subtract and max", {Blend(1, 0, 4, 1, 0, 3), 0, 0, 0, 15, 0}, With([](auto& d) {
         d.blend_enable = true;
         d.color_op = 3;
         d.alpha_op = 5;
       })},
      {"constant alpha on colour replicates alpha", {Blend(14, 1, 0, 1, 0, 0), 0, 0, 0, 15, 0}, With([](auto& d) {
         // Guest factors 14 and 12 both become 14 for colour, so replicate_blend_alpha is the only
         // field that tells constant alpha from constant colour.
         d.blend_enable = true;
         d.src_color = 14;
         d.dst_color = 2;
         d.uses_blend_factor = 1;
         d.replicate_blend_alpha = 1;
       })},
      {"constant colour on colour", {Blend(12, 13, 0, 1, 0, 0), 0, 0, 0, 15, 0}, With([](auto& d) {
         d.blend_enable = true;
         d.src_color = 14;
         d.dst_color = 15;
         d.uses_blend_factor = 1;
       })},
      {"constant factor on alpha only", {Blend(1, 0, 0, 1, 13, 0), 0, 0, 0, 15, 0}, With([](auto& d) {
         d.blend_enable = true;
         d.dst_alpha = 15;
         d.uses_blend_factor = 1;
       })},
      {"depth test, write, always", {kOpaque, 0x76, 0, 0, 15, 0}, With([](auto& d) {
         // 0x76 has bits 1 and 2 set for test and write, and 7 in bits 4 to 6. The function is
         // stored plus one, so 7 becomes 8, and 3 becomes 4 in the next row.
         d.depth_enable = 1;
         d.depth_write = 1;
         d.depth_func = 8;
       })},
      {"depth test less-equal without write", {kOpaque, 0x02 | (3u << 4), 0, 0, 15, 0}, With([](auto& d) {
         d.depth_enable = 1;
         d.depth_func = 4;
       })},
      {"cull front", {kOpaque, 0, 0x1, 0, 15, 0}, With([](auto& d) { d.cull_mode = 2; })},
      {"cull back, clockwise", {kOpaque, 0, 0x6, 0, 15, 0}, With([](auto& d) {
         // 0x6 sets bit 1, which culls back faces, and bit 2, which clears the counter-clockwise
         // flag.
         d.cull_mode = 3;
         d.front_counter_clockwise = 0;
       })},
      {"wireframe both faces", {kOpaque, 0, Polygon(0, 1, 1), 0, 15, 0}, With([](auto& d) { d.fill_mode = 2; })},
      {"solid polygon mode", {kOpaque, 0, Polygon(0, 2, 2), 0, 15, 0}, With([](auto& d) { d.fill_mode = 3; })},
      {"front culled uses the back type", {kOpaque, 0, Polygon(0x1, 2, 1), 0, 15, 0}, With([](auto& d) {
         // With one side culled, only the visible side's type counts. The types 2 and 1 differ
         // here, but the front is culled, so back type 1 gives fill mode 2. With cull bits 0 the
         // same kind of mismatch is refused.
         d.fill_mode = 2;
         d.cull_mode = 2;
       })},
      {"back culled uses the front type", {kOpaque, 0, Polygon(0x2, 2, 1), 0, 15, 0}, With([](auto& d) {
         d.fill_mode = 3;
         d.cull_mode = 3;
       })},
      {"face types ignored without polygon mode", {kOpaque, 0, (1u << 5) | (3u << 8), 0, 15, 0}, {}},
      {"write mask and scissor", {kOpaque, 0, 0, 0, 5, 1}, With([](auto& d) {
         d.write_mask = 5;
         d.scissor_enable = 1;
       })},
      {"other alpha-control bits are not read", {kOpaque, 0, 0, 0x7, 15, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NativeBlendRasterDesc actual = TranslateGuestBlendRasterState(c.words);
    EXPECT_EQ(Describe(actual), Describe(c.expected));
    EXPECT_TRUE(actual == c.expected);
  }
}

TEST(NativeRenderStateTest, RefusesWithFixedMessages) {
  constexpr const char* kStencil = "native stencil state not implemented";
  constexpr const char* kAlphaTest = "native alpha test/coverage requires shader or MSAA handling";
  constexpr const char* kCull = "unsupported native cull/polygon/offset state";
  constexpr const char* kMaskScissor = "invalid native write-mask/scissor state";
  constexpr const char* kFactor = "unsupported native blend factor (constant blend needs a separate value)";
  constexpr const char* kOperation = "unsupported native blend operation";
  constexpr const char* kPolygonMode = "unsupported native polygon mode";
  constexpr const char* kMixedFaces = "native mixed-face polygon mode requires split draws";
  constexpr const char* kPolygonType = "unsupported native point/invalid polygon type";
  constexpr const char* kMixedConstant = "native mixed constant color/alpha RGB blending requires shader handling";
  struct Case {
    Words words;
    const char* message;
  };
  // The early rows each break one rule. Cull bits 0x3 ask for both sides at once, and Polygon(0x1,
  // 1, 0) fails because its visible back face has type 0. The final rows start with every word bad
  // and repair one failure at a time, which fixes the order of the checks. In Blend(1, 0, 7, 2, 0,
  // 0) the colour operation is reported before the bad alpha factor.
  const Case cases[] = {
      {{kOpaque, 0x1, 0, 0, 15, 0}, kStencil},
      {{kOpaque, 0, 0, 0x8, 15, 0}, kAlphaTest},
      {{kOpaque, 0, 0, 0x10, 15, 0}, kAlphaTest},
      {{kOpaque, 0, 0x3, 0, 15, 0}, kCull},
      {{kOpaque, 0, 1u << 11, 0, 15, 0}, kCull},
      {{kOpaque, 0, 1u << 13, 0, 15, 0}, kCull},
      {{kOpaque, 0, 0, 0, 16, 0}, kMaskScissor},
      {{kOpaque, 0, 0, 0, 15, 2}, kMaskScissor},
      {{Blend(2, 0, 0, 1, 0, 0), 0, 0, 0, 15, 0}, kFactor},
      {{Blend(1, 3, 0, 1, 0, 0), 0, 0, 0, 15, 0}, kFactor},
      {{Blend(17, 0, 0, 1, 0, 0), 0, 0, 0, 15, 0}, kFactor},
      {{Blend(1, 0, 5, 1, 0, 0), 0, 0, 0, 15, 0}, kOperation},
      {{Blend(1, 0, 0, 2, 0, 0), 0, 0, 0, 15, 0}, kFactor},
      {{Blend(1, 0, 0, 1, 31, 0), 0, 0, 0, 15, 0}, kFactor},
      {{Blend(1, 0, 0, 1, 0, 7), 0, 0, 0, 15, 0}, kOperation},
      {{kOpaque, 0, 2u << 3, 0, 15, 0}, kPolygonMode},
      {{kOpaque, 0, 3u << 3, 0, 15, 0}, kPolygonMode},
      {{kOpaque, 0, Polygon(0, 1, 2), 0, 15, 0}, kMixedFaces},
      {{kOpaque, 0, Polygon(0, 3, 3), 0, 15, 0}, kPolygonType},
      {{kOpaque, 0, Polygon(0, 0, 0), 0, 15, 0}, kPolygonType},
      {{kOpaque, 0, Polygon(0x1, 1, 0), 0, 15, 0}, kPolygonType},
      {{Blend(12, 15, 0, 1, 0, 0), 0, 0, 0, 15, 0}, kMixedConstant},
      {{Blend(14, 13, 0, 1, 0, 0), 0, 0, 0, 15, 0}, kMixedConstant},
      // The first failing check decides the message.
      {{Blend(2, 0, 7, 1, 0, 0), 0x1, 0x3, 0x18, 99, 9}, kStencil},
      {{Blend(2, 0, 7, 1, 0, 0), 0, 0x3, 0x18, 99, 9}, kAlphaTest},
      {{Blend(2, 0, 7, 1, 0, 0), 0, 0x3, 0, 99, 9}, kCull},
      {{Blend(2, 0, 7, 1, 0, 0), 0, 2u << 3, 0, 99, 9}, kMaskScissor},
      {{Blend(2, 0, 7, 1, 0, 0), 0, 2u << 3, 0, 15, 0}, kFactor},
      {{Blend(1, 0, 7, 2, 0, 0), 0, 2u << 3, 0, 15, 0}, kOperation},
      {{Blend(12, 15, 0, 1, 0, 0), 0, 2u << 3, 0, 15, 0}, kPolygonMode},
  };
  for (const Case& c : cases) {
    // The words are printed in hex because these rows have no names, and the bit fields are easier
    // to recognise that way.
    SCOPED_TRACE(testing::Message() << std::hex << c.words[0] << " " << c.words[1] << " " << c.words[2] << " "
                                    << c.words[3] << " " << c.words[4] << " " << c.words[5]);
    try {
      TranslateGuestBlendRasterState(c.words);
      // This is reached only if nothing was thrown. Without it, words that are wrongly accepted
      // would let the row pass unnoticed.
      ADD_FAILURE() << "expected: " << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(NativeRenderStateTest, TranslatesPipelineDescriptionWords) {
  NativeBackendPipelineDesc pipeline;
  // A pipeline description's render state goes to the translator as it is. Raster word 0x2 gives
  // cull mode 3, and function 3 in the depth word gives 4.
  pipeline.render_state = {Blend(6, 7, 0, 1, 7, 0), 0x02 | (3u << 4), 0x2, 0, 15, 1};
  const NativeBlendRasterDesc desc = TranslateGuestBlendRasterState(pipeline.render_state);
  EXPECT_TRUE(desc.blend_enable);
  EXPECT_EQ(desc.cull_mode, 3u);
  EXPECT_EQ(desc.depth_func, 4u);
  EXPECT_EQ(desc.scissor_enable, 1u);
}

}  // namespace
}  // namespace qel::native
