#pragma once

// The demo title's HUD: what its output post draws over the finished scene
// through the immediate draw (0x821FD8F8), with the middleware's XUI
// shaders: a fade band across the whole width, a solid bar at the bottom of
// the canvas, centred, a textured brush and an alpha-mask brush, then a line
// of text through the title's font (its record at 0x8257C06C) and glyph
// atlas. Shared with the tests.

#include <array>
#include <cstdint>
#include <vector>

namespace qel::demo {

inline constexpr std::uint32_t kGuestImmediateDraw = 0x821FD8F8;
inline constexpr std::uint32_t kGuestHudVertexUpload = 0x82149248;
inline constexpr std::uint32_t kGuestHudPixelUpload = 0x82149358;
inline constexpr std::uint32_t kGuestHudDeclarationSetter = 0x82149A90;
inline constexpr std::uint32_t kGuestHudVertexShaderSetter = 0x821498C8;
inline constexpr std::uint32_t kGuestHudPixelShaderSetter = 0x82149608;
// The depth-stencil control's setter: the HUD draws with the stencil, depth
// test and depth write off (bits 0 to 2) and puts the scene's word back.
inline constexpr std::uint32_t kGuestHudDepthControlSetter = 0x82135530;
inline constexpr std::uint32_t kHudDepthControlOffset = 0x28B4;
inline constexpr std::uint32_t kHudDepthOffBits = 7;
inline constexpr std::uint32_t kGuestHudViewportSetter = 0x821371D0;
// The raster control's setter: no face culling (bits 0 and 1) for the HUD.
inline constexpr std::uint32_t kGuestHudRasterSetter = 0x82134EB8;
inline constexpr std::uint32_t kHudRasterControlOffset = 0x28C8;
inline constexpr std::uint32_t kHudCullBits = 3;
// Return addresses of the output post's calls.
inline constexpr std::uint32_t kDemoHudCallsReturn = 0x821A8810;
// The brushes' and the text's sampler words on slot 0 (LOD bias, mip, min,
// mag filter): bilinear, as the scene's copy samples.
inline constexpr std::uint32_t kDemoHudSamplerWordsAddress = 0x82084600;
inline constexpr std::uint32_t kDemoHudSamplerWordsSize = 16;
inline constexpr std::array<std::uint32_t, 4> kDemoHudSamplerWords = {0, 2, 1, 1};

// The middleware's handles of the XUI vertex shader and its brushes, and
// of the font's two shaders.
inline constexpr std::uint32_t kHudVertexShaderHandleIndex = 0;
inline constexpr std::uint32_t kHudTexturedShaderHandleIndex = 1;
inline constexpr std::uint32_t kHudSolidShaderHandleIndex = 2;
inline constexpr std::uint32_t kHudAlphaMaskShaderHandleIndex = 3;
inline constexpr std::uint32_t kHudFontVertexShaderHandleIndex = 6;
inline constexpr std::uint32_t kHudFontPixelShaderHandleIndex = 7;

// Target 0's write enables and the blend control: the HUD writes all four
// channels and blends by its alpha, and puts the scene's words back.
inline constexpr std::uint32_t kGuestHudWriteEnableSetter = 0x82135B08;
inline constexpr std::uint32_t kHudWriteEnableRequestOffset = 0x2D44;
inline constexpr std::uint32_t kHudWriteEnables = 0xF;
inline constexpr std::uint32_t kGuestHudBlendSetter = 0x82134F58;
inline constexpr std::uint32_t kHudBlendControlOffset = 0x28B8;
// Source alpha and one minus it for colour (factors 6 and 7), one and one
// minus source alpha for alpha.
inline constexpr std::uint32_t kHudAlphaBlend = 0x07010706;
inline constexpr std::uint32_t kGuestHudTextureSetter = 0x8213BA98;
// Sampler words of a slot: r3 device, r4 slot, r5 the four words.
inline constexpr std::uint32_t kGuestHudSamplerWords = 0x821A9480;
inline constexpr std::uint32_t kGuestHudTextureImport = 0x82201458;
inline constexpr std::uint32_t kGuestHudReleaseResource = 0x82134220;
inline constexpr std::uint32_t kDemoHudReleaseReturn = 0x8243A134;

// Element list (a two-float position, then the end element), the word that
// keeps the declaration made from it, the vertex registers c0..c11, the
// bias register c255, the pixel registers c0 (brush colour) and c1 (colour
// factor) and the bar's six vertices (x, y in canvas pixels).
inline constexpr std::uint32_t kDemoHudDeclarationListAddress = 0x8208E400;
inline constexpr std::uint32_t kDemoHudDeclarationWordAddress = 0x8208E420;
inline constexpr std::uint32_t kDemoHudVertexRegistersAddress = 0x8208E440;
inline constexpr std::uint32_t kDemoHudBiasRegisterAddress = 0x8208E500;
inline constexpr std::uint32_t kDemoHudPixelRegistersAddress = 0x8208E520;
inline constexpr std::uint32_t kDemoHudVerticesAddress = 0x8208E600;
// The HUD's viewport (the canvas, depth 0 to 1: the scene's is reversed)
// and the scene's, kept while the HUD draws; six words each.
inline constexpr std::uint32_t kDemoHudViewportAddress = 0x8208E630;
inline constexpr std::uint32_t kDemoHudSavedViewportAddress = 0x8208E648;
inline constexpr std::uint32_t kHudViewportWords = 6;
inline constexpr std::uint32_t kDemoHudRecordsEnd = 0x8208E660;
inline constexpr std::uint32_t kHudVertexCount = 6;
inline constexpr std::uint32_t kHudVertexStride = 8;
inline constexpr std::uint32_t kHudTriangleList = 4;

// The bar, in canvas pixels (1280 x 720), and its colour (RGBA).
inline constexpr float kHudBarLeft = 544.0f;
inline constexpr float kHudBarTop = 640.0f;
inline constexpr float kHudBarRight = 736.0f;
inline constexpr float kHudBarBottom = 688.0f;
inline constexpr float kHudBarColour[4] = {1.0f, 0.5f, 0.0f, 1.0f};

// The title's font: its record (declaration, vertex shader, pixel shader)
// and the pointer its text renderer checks for its glyph source.
inline constexpr std::uint32_t kGuestFontRecordAddress = 0x8257C06C;
inline constexpr std::uint32_t kGuestFontSourcePointerAddress = 0x82556148;
inline constexpr std::uint32_t kGuestFontSourceValue = 0x820179A8;

// The HUD's images (DDS files as the title loads them, imported through the
// texture import into texture records whose fetch words follow at +28):
// the brush, 16 x 16 in four solid quadrants, and the glyph atlas, 32 x 16:
// two 16 x 16 cells, a block and a frame, white with the glyphs in alpha.
inline constexpr std::uint32_t kDemoHudBrushDdsAddress = 0x8208B000;
inline constexpr std::uint32_t kHudBrushSide = 16;
inline constexpr std::uint32_t kDemoHudAtlasDdsAddress = 0x8208B480;
inline constexpr std::uint32_t kHudAtlasWidth = 32;
inline constexpr std::uint32_t kHudAtlasHeight = 16;
inline constexpr std::uint32_t kHudGlyphSide = 16;
inline constexpr std::uint32_t kHudGlyphBorder = 4;
// The font's shader code (two embedded shaders of the middleware's form).
inline constexpr std::uint32_t kDemoHudFontVertexCodeAddress = 0x8208BD00;
inline constexpr std::uint32_t kDemoHudFontPixelCodeAddress = 0x8208BD10;
inline constexpr std::uint32_t kDemoHudTextureVariableAddress = 0x8208BD20;
inline constexpr std::uint32_t kDemoHudBrushTextureAddress = 0x8208BD40;
inline constexpr std::uint32_t kDemoHudAtlasTextureAddress = 0x8208BD80;
inline constexpr std::uint32_t kHudTextureRecordSize = 0x40;
// The font's element list (position, texture coordinate, end) and the word
// that keeps its declaration.
inline constexpr std::uint32_t kDemoHudFontDeclarationListAddress = 0x8208BDC0;
inline constexpr std::uint32_t kDemoHudFontDeclarationWordAddress = 0x8208BDF0;
inline constexpr std::uint32_t kDemoHudImageRecordsEnd = 0x8208BE00;

// Brush vertices (six each), the brushes' texture rows (c9..c11) and pixel
// registers (c0, c1), the text's quads and its registers (vertex c1..c4:
// colour, texture scale, offset, scale; pixel c0..c1: channel selector,
// mask), and the scene's words kept while the HUD draws.
inline constexpr std::uint32_t kDemoHudFadeVerticesAddress = 0x8208E700;
inline constexpr std::uint32_t kDemoHudTexturedVerticesAddress = 0x8208E730;
inline constexpr std::uint32_t kDemoHudMaskVerticesAddress = 0x8208E760;
inline constexpr std::uint32_t kDemoHudFadePixelRegistersAddress = 0x8208E7A0;
inline constexpr std::uint32_t kDemoHudTexturedPixelRegistersAddress = 0x8208E7C0;
inline constexpr std::uint32_t kDemoHudMaskPixelRegistersAddress = 0x8208E7E0;
inline constexpr std::uint32_t kDemoHudTexturedRowsAddress = 0x8208E800;
inline constexpr std::uint32_t kDemoHudMaskRowsAddress = 0x8208E830;
inline constexpr std::uint32_t kDemoHudPlainRowsAddress = 0x8208E860;
inline constexpr std::uint32_t kDemoHudTextVerticesAddress = 0x8208E900;
inline constexpr std::uint32_t kHudTextGlyphs = 4;
inline constexpr std::uint32_t kHudTextVertexCount = 4 * kHudTextGlyphs;
inline constexpr std::uint32_t kHudTextVertexStride = 16;
inline constexpr std::uint32_t kHudQuadList = 13;
inline constexpr std::uint32_t kDemoHudTextVertexRegistersAddress = 0x8208EA00;
inline constexpr std::uint32_t kDemoHudTextPixelRegistersAddress = 0x8208EA40;
inline constexpr std::uint32_t kDemoHudSavedWordsAddress = 0x8208EA60;
inline constexpr std::uint32_t kDemoHudSceneRecordsEnd = 0x8208EA80;

// The fade: a band across the whole canvas, half black.
inline constexpr float kHudFadeTop = 704.0f;
inline constexpr float kHudFadeBottom = 716.0f;
inline constexpr float kHudFadeColour[4] = {0.0f, 0.0f, 0.0f, 0.5f};
// The textured brush (the whole brush image) and the alpha-mask brush (the
// atlas' alpha in the mask's colour), in canvas pixels.
inline constexpr float kHudTexturedLeft = 320.0f;
inline constexpr float kHudTexturedTop = 592.0f;
inline constexpr float kHudTexturedSide = 64.0f;
inline constexpr float kHudMaskLeft = 400.0f;
inline constexpr float kHudMaskTop = 592.0f;
inline constexpr float kHudMaskWidth = 128.0f;
inline constexpr float kHudMaskHeight = 64.0f;
inline constexpr float kHudMaskColour[4] = {0.0f, 1.0f, 0.5f, 1.0f};
// The brush image's quadrants (0xRRGGBB): top left, top right, bottom left,
// bottom right.
inline constexpr std::uint32_t kHudBrushQuadrants[4] = {0xE02040, 0x20C060, 0x3050F0, 0xF0F0F0};
// The text: glyphs 0, 1, 0, 1 of 24 x 24 canvas pixels, 32 apart, in its
// colour (the font doubles the alpha it is given).
inline constexpr float kHudTextLeft = 160.0f;
inline constexpr float kHudTextTop = 560.0f;
inline constexpr float kHudTextGlyphSize = 24.0f;
inline constexpr float kHudTextAdvance = 32.0f;
inline constexpr float kHudTextColour[4] = {1.0f, 1.0f, 0.25f, 0.5f};

// A brush image texel, 0xAABBGGRR (the DDS file's byte order R, G, B, A).
inline std::uint32_t HudBrushTexel(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t half = kHudBrushSide / 2;
  const std::uint32_t rgb = kHudBrushQuadrants[(y < half ? 0 : 2) + (x < half ? 0 : 1)];
  return 0xFF000000u | (rgb & 0xFFu) << 16 | (rgb & 0xFF00u) | (rgb >> 16 & 0xFFu);
}
// A glyph atlas texel: white, the glyph in alpha (cell 0 a block, cell 1 a
// frame of kHudGlyphBorder texels).
inline std::uint32_t HudAtlasTexel(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t cell = x / kHudGlyphSide;
  const std::uint32_t cx = x % kHudGlyphSide;
  const bool edge = cx < kHudGlyphBorder || cx >= kHudGlyphSide - kHudGlyphBorder || y < kHudGlyphBorder ||
                    y >= kHudGlyphSide - kHudGlyphBorder;
  const bool covered = cell == 0 || edge;
  return covered ? 0xFFFFFFFFu : 0x00FFFFFFu;
}

}  // namespace qel::demo
