/*
 * Decodes six packed guest words into Direct3D 11 numbers, refusing by exception what the result
 * cannot describe. All refusals come before the result is filled, so a caller gets a complete
 * description or none. The code checks also guard the table lookups, which index without bounds
 * checks of their own. The tables are constant and calls share no other state.
 */
#include "native_graphics/backend/native_render_state.h"

#include <array>
#include <stdexcept>

namespace qel::native {
namespace {

// The one blend word that means "no blending": source one, destination zero,
// add, for colour and alpha alike.
constexpr std::uint32_t kOpaqueBlendControl = 0x00010001;

constexpr std::uint32_t kFactorCodeCount = 17;
constexpr std::uint32_t kLastOperationCode = 4;

// Direct3D 11 blend factors by guest code; codes 2 and 3 are refused before
// the lookup, so their entries are never read.
constexpr std::array<std::uint32_t, kFactorCodeCount> kColorFactors = {1,  2, 0, 0,  3,  4,  5,  6, 9,
                                                                       10, 7, 8, 14, 15, 14, 15, 11};
// Direct3D 11 takes no colour factors in the alpha slots, so colour codes become their alpha
// counterparts: code 4 gives 3 (source colour) in the table above but 5 (source alpha) here. Code
// 16, saturated source alpha, becomes 2, which is one.
constexpr std::array<std::uint32_t, kFactorCodeCount> kAlphaFactors = {1, 2, 0, 0,  5,  6,  5,  6, 7,
                                                                       8, 7, 8, 14, 15, 14, 15, 2};
// Not in numeric order: guest codes 2 and 3 are minimum and maximum (4 and 5), and code 4 is
// reverse subtract (3).
constexpr std::array<std::uint32_t, kLastOperationCode + 1> kOperations = {1, 2, 4, 5, 3};

constexpr std::uint32_t kFillWireframe = 2;
constexpr std::uint32_t kFillSolid = 3;
constexpr std::uint32_t kCullNone = 1;
constexpr std::uint32_t kCullFront = 2;
constexpr std::uint32_t kCullBack = 3;

// The count must stay below 32, or the shift that builds the mask is undefined.
constexpr std::uint32_t Bits(std::uint32_t word, unsigned first, unsigned count) {
  return (word >> first) & ((1u << count) - 1u);
}

// Must be asked of guest codes, not translated ones: 12 and 14 both translate to 14, and 13 and 15
// both to 15, so the tables lose the difference between constant colour and constant alpha.
constexpr bool IsConstantColorFactor(std::uint32_t code) { return code == 12 || code == 13; }
constexpr bool IsConstantAlphaFactor(std::uint32_t code) { return code == 14 || code == 15; }
constexpr bool IsConstantFactor(std::uint32_t code) { return code >= 12 && code <= 15; }

void CheckFactor(std::uint32_t code) {
  // A five-bit field can hold up to 31, so codes 17 to 31 would otherwise read past the tables.
  if (code >= kFactorCodeCount || code == 2 || code == 3) {
    throw std::runtime_error("unsupported native blend factor (constant blend needs a separate value)");
  }
}

void CheckOperation(std::uint32_t code) {
  if (code > kLastOperationCode) {
    throw std::runtime_error("unsupported native blend operation");
  }
}

std::uint32_t TranslateFillMode(std::uint32_t raster) {
  const std::uint32_t polygon_mode = Bits(raster, 3, 2);
  // With mode 0 the per-face types are ignored, whatever they hold.
  if (polygon_mode == 0) {
    return kFillSolid;
  }
  if (polygon_mode != 1) {
    throw std::runtime_error("unsupported native polygon mode");
  }
  const bool cull_front = Bits(raster, 0, 1) != 0;
  const bool cull_back = Bits(raster, 1, 1) != 0;
  const std::uint32_t front_type = Bits(raster, 5, 3);
  const std::uint32_t back_type = Bits(raster, 8, 3);
  // There is one fill mode for both faces, so differing types are refused only when both faces are
  // visible. For example, 0x228 (front type 1, back type 2, no culling) throws, while 0x229 also
  // culls the front and yields solid from the back type.
  if (!cull_front && !cull_back && front_type != back_type) {
    throw std::runtime_error("native mixed-face polygon mode requires split draws");
  }
  const std::uint32_t type = cull_front ? back_type : front_type;
  if (type == 1) {
    return kFillWireframe;
  }
  if (type == 2) {
    return kFillSolid;
  }
  throw std::runtime_error("unsupported native point/invalid polygon type");
}

}  // namespace

NativeBlendRasterDesc TranslateGuestBlendRasterState(std::span<const std::uint32_t, 6> words) {
  const std::uint32_t blend = words[0];
  const std::uint32_t depth = words[1];
  const std::uint32_t raster = words[2];
  const std::uint32_t alpha = words[3];
  const std::uint32_t write_mask = words[4];
  const std::uint32_t scissor = words[5];

  if (Bits(depth, 0, 1) != 0) {
    throw std::runtime_error("native stencil state not implemented");
  }
  if (Bits(alpha, 3, 2) != 0) {
    throw std::runtime_error("native alpha test/coverage requires shader or MSAA handling");
  }
  // Culling both faces has no Direct3D 11 cull mode, and refusing it here lets the later cull and
  // fill choices assume that at least one face is visible.
  if (Bits(raster, 0, 2) == 3 || Bits(raster, 11, 3) != 0) {
    throw std::runtime_error("unsupported native cull/polygon/offset state");
  }
  // Both words are narrowed to eight bits below; without this test a mask of 0x100 would silently
  // become 0.
  if (write_mask > 15 || scissor > 1) {
    throw std::runtime_error("invalid native write-mask/scissor state");
  }

  // The low half of the word holds colour and the high half alpha, laid out alike: source at bit
  // 0, operation at bit 5, destination at bit 8. In 0x00010001 both halves read source 1,
  // destination 0, operation 0, which translate to 2, 1 and 1.
  const std::uint32_t src_color = Bits(blend, 0, 5);
  const std::uint32_t dst_color = Bits(blend, 8, 5);
  const std::uint32_t color_op = Bits(blend, 5, 3);
  const std::uint32_t src_alpha = Bits(blend, 16, 5);
  const std::uint32_t dst_alpha = Bits(blend, 24, 5);
  const std::uint32_t alpha_op = Bits(blend, 21, 3);
  CheckFactor(src_color);
  CheckFactor(dst_color);
  CheckOperation(color_op);
  CheckFactor(src_alpha);
  CheckFactor(dst_alpha);
  CheckOperation(alpha_op);

  const std::uint32_t fill_mode = TranslateFillMode(raster);

  // One blend-factor constant cannot feed the colour channels both its colour
  // and its alpha.
  const bool color_uses_constant_color = IsConstantColorFactor(src_color) || IsConstantColorFactor(dst_color);
  const bool color_uses_constant_alpha = IsConstantAlphaFactor(src_color) || IsConstantAlphaFactor(dst_color);
  if (color_uses_constant_color && color_uses_constant_alpha) {
    throw std::runtime_error("native mixed constant color/alpha RGB blending requires shader handling");
  }

  NativeBlendRasterDesc desc;
  // Compares the whole word, including bits 13 to 15 and 29 to 31 that no field above decodes.
  desc.blend_enable = blend != kOpaqueBlendControl;
  desc.src_color = kColorFactors[src_color];
  desc.dst_color = kColorFactors[dst_color];
  desc.color_op = kOperations[color_op];
  desc.src_alpha = kAlphaFactors[src_alpha];
  desc.dst_alpha = kAlphaFactors[dst_alpha];
  desc.alpha_op = kOperations[alpha_op];
  desc.write_mask = static_cast<std::uint8_t>(write_mask);
  desc.depth_enable = static_cast<std::uint8_t>(Bits(depth, 1, 1));
  desc.depth_write = static_cast<std::uint8_t>(Bits(depth, 2, 1));
  // Guest comparisons run from 0 to 7 and Direct3D 11 ones from 1 to 8 in the same order, so code
  // 3 becomes 4, less-equal.
  desc.depth_func = Bits(depth, 4, 3) + 1;
  desc.fill_mode = fill_mode;
  desc.cull_mode = Bits(raster, 0, 1) != 0 ? kCullFront : (Bits(raster, 1, 1) != 0 ? kCullBack : kCullNone);
  desc.front_counter_clockwise = Bits(raster, 2, 1) == 0 ? 1 : 0;
  desc.depth_clip = 1;
  desc.scissor_enable = static_cast<std::uint8_t>(scissor);
  desc.uses_blend_factor = IsConstantFactor(src_color) || IsConstantFactor(dst_color) || IsConstantFactor(src_alpha) ||
                                   IsConstantFactor(dst_alpha)
                               ? 1
                               : 0;
  // Taken from the colour factors alone, because a blend factor in an alpha slot reads the
  // constant's alpha anyway.
  desc.replicate_blend_alpha = color_uses_constant_alpha ? 1 : 0;
  return desc;
}

}  // namespace qel::native
