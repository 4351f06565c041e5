#pragma once

// The demo's utility draws through the immediate draw (0x821FD8F8): the
// utility and particle effects created at start under handles of their
// own; the quad list the output post draws over the picture (two
// rectangles and a line frame with the untextured 2D pair, in the guest's
// 1280x720 canvas as clip coordinates); and the view's strip and particle
// quads drawn into the open scene.

#include <array>
#include <cstdint>
#include <vector>

#include "guest_records.h"

namespace qel::demo {

// Owners {compiled table, -, count, first handle, handle stride}, their
// compiled tables behind them at +32.
inline constexpr std::uint32_t kDemoUtilityShaderOwnerAddress = 0x82092500;
inline constexpr std::uint32_t kDemoParticleShaderOwnerAddress = 0x82092700;
// The handles name this block, so that no other shader can share them.
inline constexpr std::uint32_t kDemoUtilityShaderHandles = 0x82092800;
inline constexpr std::uint32_t kDemoParticleShaderHandles = 0x820928C0;
inline constexpr std::uint32_t kDemoUtilityHandleStride = 0x20;
// Entry order of the two sets (and so of their handles).
inline constexpr std::uint32_t kUtilityVs2d = 0;
inline constexpr std::uint32_t kUtilityVs2dTex = 1;
inline constexpr std::uint32_t kUtilityVs3d = 2;
inline constexpr std::uint32_t kUtilityVs3dTex = 3;
inline constexpr std::uint32_t kUtilityPsMain = 4;
inline constexpr std::uint32_t kUtilityPsTex = 5;
inline constexpr std::uint32_t kUtilityEntries = 6;
inline constexpr std::uint32_t kParticleVs = 0;
inline constexpr std::uint32_t kParticlePs = 1;
inline constexpr std::uint32_t kParticleZPs = 2;
inline constexpr std::uint32_t kParticleEntries = 3;
inline constexpr std::uint32_t UtilityHandle(std::uint32_t entry) {
  return kDemoUtilityShaderHandles + kDemoUtilityHandleStride * entry;
}
inline constexpr std::uint32_t ParticleHandle(std::uint32_t entry) {
  return kDemoParticleShaderHandles + kDemoUtilityHandleStride * entry;
}

// Declaration lists (12-byte elements, an end element) and the three
// declarations made from them, once.
inline constexpr std::uint32_t kDemoUtility2dDeclarationListAddress = 0x82092940;
inline constexpr std::uint32_t kDemoUtility3dDeclarationListAddress = 0x82092970;
inline constexpr std::uint32_t kDemoParticleDeclarationListAddress = 0x820929A0;
inline constexpr std::uint32_t kDemoUtilityDeclarationsAddress = 0x820929E0;  // 2D, 3D, particle words
inline constexpr std::uint32_t kDemoUtilityViewportAddress = 0x820929F0;
inline constexpr std::uint32_t kDemoUtilitySavedViewportAddress = 0x82092A10;

inline constexpr std::uint32_t kUtility2dStride = 12;  // two floats (declared as three), packed colour
inline constexpr std::uint32_t kUtility3dStride = 16;  // three floats, packed colour
inline constexpr std::uint32_t kParticleStride = 44;   // centre, uv, corner, four-float colour

inline constexpr std::uint32_t kDemoQuadListQuadVerticesAddress = 0x82092A40;
inline constexpr std::uint32_t kDemoQuadListFrameVerticesAddress = 0x82092AA0;
// The shader setter reads a vertex shader's defaults offset at +0x37C and a
// pixel shader's at +0x3C: the words there (0x82092B7C to 0x82092C7C) stay
// zero, so the scene's vertices sit behind the sets.
inline constexpr std::uint32_t kDemoSceneStripVerticesAddress = 0x82093B00;
inline constexpr std::uint32_t kDemoSceneParticleVerticesAddress = 0x82093B40;
inline constexpr std::uint32_t kDemoQuadListQuadVertexCount = 8;
inline constexpr std::uint32_t kDemoQuadListFrameVertexCount = 8;
inline constexpr std::uint32_t kDemoSceneStripVertexCount = 4;
inline constexpr std::uint32_t kDemoSceneParticles = 2;
inline constexpr std::uint32_t kDemoSceneParticleVertexCount = 4 * kDemoSceneParticles;

// Counts the guest keeps: quad-list draws, scene strips, particle draws.
inline constexpr std::uint32_t kDemoUtilityCountsAddress = 0x82092CC0;
inline constexpr std::uint32_t kUtilityCountQuadLists = 0;
inline constexpr std::uint32_t kUtilityCountStrips = 4;
inline constexpr std::uint32_t kUtilityCountParticles = 8;
inline constexpr std::uint32_t kUtilityCountsSize = 12;

// The two shader sets as the creation routine reads them.
inline constexpr std::uint32_t kDemoUtilityShaderSetAddress = 0x82092D00;
inline constexpr std::uint32_t kDemoUtilityShaderSetSize = 0x900;
inline constexpr std::uint32_t kDemoParticleShaderSetAddress = 0x82093600;
inline constexpr std::uint32_t kDemoParticleShaderSetSize = 0x500;
// The creation routine is done with the sets at start; the three
// declaration records (0x340 bytes each) are filled there afterwards.
inline constexpr std::uint32_t kDemoUtilityDeclarationRecordsAddress = kDemoUtilityShaderSetAddress;
static_assert(3 * 0x340 <= kDemoUtilityShaderSetSize + kDemoParticleShaderSetSize);

inline constexpr std::uint32_t kUtilityTypeFloat2 = 0x002C23A5;
inline constexpr std::uint32_t kUtilityTypeFloat4 = 0x001A23A6;
inline constexpr std::uint8_t kUtilityUsageTexCoord = 5;

struct DemoUtilityRect {
  float left, top, right, bottom;  // clip coordinates
  std::uint32_t argb;
};
// Lower left, clear of the mesh, the corner quad and the HUD (below its
// line of text, left of its brushes, above its fade band).
inline constexpr std::array<DemoUtilityRect, 2> kDemoQuadListRects = {{
    {-0.95f, -0.80f, -0.80f, -0.90f, 0xFFF04080},
    {-0.75f, -0.80f, -0.60f, -0.90f, 0xFF40F080},
}};
// The line frame around both rectangles.
inline constexpr DemoUtilityRect kDemoQuadListFrame = {-0.97f, -0.77f, -0.58f, -0.93f, 0xFFFFFF40};
// The scene's strip (a band in the upper right) and its particles.
inline constexpr DemoUtilityRect kDemoSceneStrip = {0.55f, 0.80f, 0.90f, 0.65f, 0xFF20C0F0};
struct DemoParticle {
  float x, y, half;
  std::array<float, 4> rgba;
};
inline constexpr std::array<DemoParticle, kDemoSceneParticles> kDemoSceneParticleList = {{
    {0.62f, 0.45f, 0.06f, {1.0f, 0.75f, 0.25f, 1.0f}},
    {0.82f, 0.45f, 0.06f, {0.5f, 0.25f, 1.0f, 1.0f}},
}};

inline void WriteDeclarationElement(BigEndianWriter& out, std::uint16_t offset, std::uint32_t type, std::uint8_t usage,
                                    std::uint8_t index) {
  out.U16(0).U16(offset).U32(type).U8(0).U8(usage).U8(index).U8(0);
}
inline void WriteDeclarationEnd(BigEndianWriter& out) { out.U16(0xFF).U16(0).U32(0).U32(0); }

inline std::vector<std::uint8_t> DemoUtility2dDeclarationList() {
  BigEndianWriter out;
  WriteDeclarationElement(out, 0, kGuestTypeFloat3, kGuestUsagePosition, 0);
  WriteDeclarationElement(out, 8, kGuestTypePackedColor, kGuestUsageColor, 0);
  WriteDeclarationEnd(out);
  return out.Take();
}
inline std::vector<std::uint8_t> DemoUtility3dDeclarationList() {
  BigEndianWriter out;
  WriteDeclarationElement(out, 0, kGuestTypeFloat3, kGuestUsagePosition, 0);
  WriteDeclarationElement(out, 12, kGuestTypePackedColor, kGuestUsageColor, 0);
  WriteDeclarationEnd(out);
  return out.Take();
}
inline std::vector<std::uint8_t> DemoParticleDeclarationList() {
  BigEndianWriter out;
  WriteDeclarationElement(out, 0, kGuestTypeFloat3, kGuestUsagePosition, 0);
  WriteDeclarationElement(out, 12, kUtilityTypeFloat2, kUtilityUsageTexCoord, 0);
  WriteDeclarationElement(out, 20, kUtilityTypeFloat2, kUtilityUsageTexCoord, 1);
  WriteDeclarationElement(out, 28, kUtilityTypeFloat4, kGuestUsageColor, 0);
  WriteDeclarationEnd(out);
  return out.Take();
}

// Each rectangle's corners around its edge, the order a quad list takes.
inline std::vector<std::uint8_t> DemoQuadListQuadVertices() {
  BigEndianWriter out;
  for (const DemoUtilityRect& r : kDemoQuadListRects) {
    out.F32(r.left).F32(r.top).U32(r.argb);
    out.F32(r.right).F32(r.top).U32(r.argb);
    out.F32(r.right).F32(r.bottom).U32(r.argb);
    out.F32(r.left).F32(r.bottom).U32(r.argb);
  }
  return out.Take();
}
// Four edges as a line list.
inline std::vector<std::uint8_t> DemoQuadListFrameVertices() {
  const DemoUtilityRect& r = kDemoQuadListFrame;
  const float corners[5][2] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom},
                               {r.left, r.top}};
  BigEndianWriter out;
  for (int edge = 0; edge < 4; ++edge) {
    out.F32(corners[edge][0]).F32(corners[edge][1]).U32(r.argb);
    out.F32(corners[edge + 1][0]).F32(corners[edge + 1][1]).U32(r.argb);
  }
  return out.Take();
}
// A strip: top left, top right, bottom left, bottom right.
inline std::vector<std::uint8_t> DemoSceneStripVertices() {
  const DemoUtilityRect& r = kDemoSceneStrip;
  const float z = 0.5f;
  BigEndianWriter out;
  out.F32(r.left).F32(r.top).F32(z).U32(r.argb);
  out.F32(r.right).F32(r.top).F32(z).U32(r.argb);
  out.F32(r.left).F32(r.bottom).F32(z).U32(r.argb);
  out.F32(r.right).F32(r.bottom).F32(z).U32(r.argb);
  return out.Take();
}
// Each particle a quad around its centre: the corner offset in
// TEXCOORD1, the sprite coordinate in TEXCOORD0.
inline std::vector<std::uint8_t> DemoSceneParticleVertices() {
  BigEndianWriter out;
  const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  for (const DemoParticle& p : kDemoSceneParticleList) {
    for (const auto& c : corners) {
      out.F32(p.x).F32(p.y).F32(0.5f);
      out.F32((c[0] + 1) / 2).F32((1 - c[1]) / 2);
      out.F32(c[0] * p.half).F32(c[1] * p.half);
      for (const float v : p.rgba) out.F32(v);
    }
  }
  return out.Take();
}

}  // namespace qel::demo
