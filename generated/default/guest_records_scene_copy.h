#pragma once

// The demo title's textured utility draws: the finish stage of a frame
// without the post effect copies the resolved scene onto the ordinary
// output with one full-screen quad of the textured 2D pair, and the view
// opening draws a textured strip into the scene, and after it a quad that
// shows the render target's resolved texture. Each goes through a
// utility material of its own (a technique record as the post's: its pass
// pair at +0x6C, one texture record at +0x48), activated on the device
// before its draw, so that the texture reaches the pixel shader the way a
// title's material binds it.

#include <array>
#include <cstdint>
#include <vector>

#include "guest_records.h"
#include "guest_records_utility_draws.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoSceneCopyRangeStart = 0x82091800;
inline constexpr std::uint32_t kDemoSceneCopyRangeEnd = 0x82091EC0;

// The copy's and the strip's materials (the target quad's further down).
inline constexpr std::uint32_t kDemoCopyMaterialAddress = 0x82091800;
inline constexpr std::uint32_t kDemoStripMaterialAddress = 0x82091880;
inline constexpr std::uint32_t kDemoUtilityMaterialSize = 0x80;
inline constexpr std::uint32_t kUtilityMaterialPair = 0x6C;
inline constexpr std::uint32_t kUtilityMaterialPairRecord = 0x70;
// One word serves both pass objects: the vertex object's shader is its
// first word, the pixel object's its second.
inline constexpr std::uint32_t kUtilityMaterialShaders = 0x78;
inline constexpr std::uint32_t kUtilityMaterialTextures = 0x48;
inline constexpr std::uint32_t kUtilityMaterialTextureCount = 0x50;

// Texture records {name, texture, slot, LOD bias, mip filter, min and mag
// filters}, then the name both share.
inline constexpr std::uint32_t kDemoCopyTextureRecordAddress = 0x82091900;
inline constexpr std::uint32_t kDemoStripTextureRecordAddress = 0x82091920;
inline constexpr std::uint32_t kUtilityTextureRecordSize = 0x1C;
inline constexpr std::uint32_t kUtilityTextureRecordTexture = 0x04;
inline constexpr std::uint32_t kDemoUtilityTextureNameAddress = 0x82091940;
inline constexpr char kDemoUtilityTextureName[] = "g_UtilityTexture";

// The copy's quad: x, y, u, v and a packed white, corners in a quad list's
// order; the strip: x, y, z, u, v and four floats of colour.
inline constexpr std::uint32_t kDemoCopyVerticesAddress = 0x82091980;
inline constexpr std::uint32_t kUtility2dTexStride = 20;
inline constexpr std::uint32_t kDemoCopyVertexCount = 4;
inline constexpr std::uint32_t kDemoTexturedStripVerticesAddress = 0x82091A00;
inline constexpr std::uint32_t kUtility3dTexStride = 36;
inline constexpr std::uint32_t kDemoTexturedStripVertexCount = 4;

// Declaration lists, their two records (count at +24, elements at +52)
// and the words that keep the records once made.
inline constexpr std::uint32_t kDemoCopyDeclarationListAddress = 0x82091AA0;
inline constexpr std::uint32_t kDemoStripTexDeclarationListAddress = 0x82091AD0;
inline constexpr std::uint32_t kDemoCopyDeclarationRecordAddress = 0x82091B00;
inline constexpr std::uint32_t kDemoStripTexDeclarationRecordAddress = 0x82091B60;
inline constexpr std::uint32_t kUtilityDeclarationRecordSize = 0x60;
inline constexpr std::uint32_t kDemoTexturedDeclarationsAddress = 0x82091BC0;  // copy, strip

// The copy's viewport (the whole output) and the one it replaced.
inline constexpr std::uint32_t kDemoCopyViewportAddress = 0x82091BC8;
inline constexpr std::uint32_t kDemoCopySavedViewportAddress = 0x82091BE0;
// Counts the guest keeps: copies, textured strips.
inline constexpr std::uint32_t kDemoTexturedCountsAddress = 0x82091BF8;
inline constexpr std::uint32_t kTexturedCountCopies = 0;
inline constexpr std::uint32_t kTexturedCountStrips = 4;

// The strip's own image, imported at start: its texture record (fetch
// words naming the file's texels, all levels from 0), the import's variable
// word and the file, 4 x 4 texels in four 2 x 2 quadrants.
inline constexpr std::uint32_t kDemoStripImageVariableAddress = 0x82091CA0;
inline constexpr std::uint32_t kDemoStripTextureAddress = 0x82091CC0;
inline constexpr std::uint32_t kDemoStripTextureRecordSize = 0x40;
inline constexpr std::uint32_t kDemoStripImageDdsAddress = 0x82091D00;
inline constexpr std::uint32_t kDemoStripImageSide = 4;
// 0xAABBGGRR, as the file stores them: top left, top right, bottom left,
// bottom right.
inline constexpr std::array<std::uint32_t, 4> kDemoStripImageQuadrants = {0xFF3070E0u, 0xFFE0A020u, 0xFF20E070u,
                                                                          0xFFF0F0F0u};
inline std::uint32_t DemoStripImageTexel(std::uint32_t x, std::uint32_t y) {
  return kDemoStripImageQuadrants[(y >= kDemoStripImageSide / 2 ? 2 : 0) + (x >= kDemoStripImageSide / 2 ? 1 : 0)];
}

// Sampler words {LOD bias, mip filter, min and mag filters}: the copy's
// linear with mip filter 2, as the post's samplers of the scene; the
// strip's (and the target quad's) as the mesh material's texture has them.
inline constexpr std::array<std::uint32_t, 4> kDemoCopySamplerWords = {0, 2, 1, 1};
inline constexpr std::array<std::uint32_t, 4> kDemoStripSamplerWords = {0, 0, 1, 1};

// The target quad: the render target's texture sampled by a quad of the
// textured 2D pair in the scene's upper right, clear of the mesh, the
// corner quad and the strips; its own material and texture record, its
// vertices in the copy's layout, and a word the frame sets once the
// target's end has resolved content into the texture (none is sampled
// before).
inline constexpr std::uint32_t kDemoTargetQuadMaterialAddress = 0x82091DC0;
inline constexpr std::uint32_t kDemoTargetQuadTextureRecordAddress = 0x82091E40;
inline constexpr std::uint32_t kDemoTargetQuadVerticesAddress = 0x82091E60;
inline constexpr std::uint32_t kDemoTargetQuadVertexCount = 4;
inline constexpr std::uint32_t kDemoTargetResolvedAddress = 0x82091EB0;
inline constexpr DemoUtilityRect kDemoTargetQuad = {0.55f, 0.80f, 0.80f, 0.55f, 0xFFFFFFFF};

// The textured strip: a band in the upper left of the scene, clear of the
// mesh, the corner quad and the untextured strip; its colour white, so the
// image shows as it is.
inline constexpr DemoUtilityRect kDemoTexturedStrip = {-0.90f, 0.80f, -0.55f, 0.65f, 0xFFFFFFFF};

inline std::vector<std::uint8_t> DemoCopyDeclarationList() {
  BigEndianWriter out;
  WriteDeclarationElement(out, 0, kUtilityTypeFloat2, kGuestUsagePosition, 0);
  WriteDeclarationElement(out, 8, kUtilityTypeFloat2, kUtilityUsageTexCoord, 0);
  WriteDeclarationElement(out, 16, kGuestTypePackedColor, kGuestUsageColor, 0);
  WriteDeclarationEnd(out);
  return out.Take();
}
inline std::vector<std::uint8_t> DemoTexturedStripDeclarationList() {
  BigEndianWriter out;
  WriteDeclarationElement(out, 0, kGuestTypeFloat3, kGuestUsagePosition, 0);
  WriteDeclarationElement(out, 12, kUtilityTypeFloat2, kUtilityUsageTexCoord, 0);
  WriteDeclarationElement(out, 20, kUtilityTypeFloat4, kGuestUsageColor, 0);
  WriteDeclarationEnd(out);
  return out.Take();
}

// A rectangle in a quad list's order, texture coordinates 0 to 1 over it,
// in the rectangle's colour.
inline std::vector<std::uint8_t> DemoTexturedQuadVertices(const DemoUtilityRect& r) {
  const float corners[4][4] = {{r.left, r.top, 0.0f, 0.0f},
                               {r.right, r.top, 1.0f, 0.0f},
                               {r.right, r.bottom, 1.0f, 1.0f},
                               {r.left, r.bottom, 0.0f, 1.0f}};
  BigEndianWriter out;
  for (const auto& c : corners) out.F32(c[0]).F32(c[1]).F32(c[2]).F32(c[3]).U32(r.argb);
  return out.Take();
}
// The whole clip space, white: at the output's size each pixel centre
// samples its own texel's centre.
inline std::vector<std::uint8_t> DemoCopyVertices() {
  return DemoTexturedQuadVertices({-1.0f, 1.0f, 1.0f, -1.0f, 0xFFFFFFFFu});
}
// The target quad, white: the texture as it is.
inline std::vector<std::uint8_t> DemoTargetQuadVertices() { return DemoTexturedQuadVertices(kDemoTargetQuad); }
// A strip: top left, top right, bottom left, bottom right.
inline std::vector<std::uint8_t> DemoTexturedStripVertices() {
  const DemoUtilityRect& r = kDemoTexturedStrip;
  const float corners[4][4] = {{r.left, r.top, 0.0f, 0.0f},
                               {r.right, r.top, 1.0f, 0.0f},
                               {r.left, r.bottom, 0.0f, 1.0f},
                               {r.right, r.bottom, 1.0f, 1.0f}};
  BigEndianWriter out;
  for (const auto& c : corners) {
    out.F32(c[0]).F32(c[1]).F32(0.5f).F32(c[2]).F32(c[3]);
    for (int channel = 0; channel < 4; ++channel) out.F32(1.0f);
  }
  return out.Take();
}

inline bool IsDemoUtilityMaterial(std::uint32_t material) {
  return material == kDemoCopyMaterialAddress || material == kDemoStripMaterialAddress ||
         material == kDemoTargetQuadMaterialAddress;
}

}  // namespace qel::demo
