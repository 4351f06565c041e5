#pragma once

// The demo's quad list: eight coloured vertices, two rectangles in the
// frame's lower left, drawn without indices (the guest's quad-list
// topology); the host draws them through a generated index pattern. The
// record names the pattern type, the vertices and their declaration; the
// guest's draw routine counts its draws in it.

#include <cstdint>
#include <vector>

#include "guest_records.h"

namespace qel::demo {

// Guest routine: r3 = scene manager, r4 = the quad list record.
inline constexpr std::uint32_t kGuestDemoQuadListDraw = 0x821A9900;
inline constexpr std::uint32_t kDemoQuadListDrawReturn = 0x821A99F0;

inline constexpr std::uint32_t kDemoQuadListRecordAddress = 0x8202E000;
inline constexpr std::uint32_t kQuadListMagic = 0x51514C53;  // "QQLS"
inline constexpr std::uint32_t kQuadListRecordSize = 0x20;
inline constexpr std::uint32_t kQuadListPatternOffset = 0x04;  // 0 = quad list
inline constexpr std::uint32_t kQuadListVertexCountOffset = 0x08;
inline constexpr std::uint32_t kQuadListVerticesOffset = 0x0C;     // address, stride
inline constexpr std::uint32_t kQuadListDeclarationOffset = 0x14;  // address, byte count
inline constexpr std::uint32_t kQuadListDrawsOffset = 0x1C;        // draws the guest made
inline constexpr std::uint32_t kDemoQuadListDeclarationAddress = 0x8202E020;
inline constexpr std::uint32_t kDemoQuadListVerticesAddress = 0x8202E040;
inline constexpr std::uint32_t kDemoQuadListQuads = 2;
inline constexpr std::uint32_t kDemoQuadListVertexCount = 4 * kDemoQuadListQuads;
inline constexpr std::uint32_t kDemoQuadListVertexBytes = kDemoQuadListVertexCount * kGuestMeshVertexStride;

struct DemoQuadListRect {
  float left, top, right, bottom;
  std::uint32_t argb;
};
// Clear of the mesh (the middle half), the corner quad (lower right) and
// the boxes (the upper band).
inline constexpr DemoQuadListRect kDemoQuadListRects[kDemoQuadListQuads] = {
    {-0.95f, -0.80f, -0.80f, -0.95f, 0xFFF04080},
    {-0.75f, -0.80f, -0.60f, -0.95f, 0xFF40F080},
};

// Each rectangle's corners around its edge (top left, top right, bottom
// right, bottom left), the order a quad list's fan takes them in.
inline std::vector<std::uint8_t> DemoQuadListVertices() {
  BigEndianWriter out;
  for (const DemoQuadListRect& rect : kDemoQuadListRects) {
    WriteGuestColoredVertex(out, rect.left, rect.top, 0.5f, rect.argb);
    WriteGuestColoredVertex(out, rect.right, rect.top, 0.5f, rect.argb);
    WriteGuestColoredVertex(out, rect.right, rect.bottom, 0.5f, rect.argb);
    WriteGuestColoredVertex(out, rect.left, rect.bottom, 0.5f, rect.argb);
  }
  return out.Take();
}

inline void WriteDemoQuadList(BigEndianWriter& out, std::uint32_t base_address) {
  const auto at = [&](std::uint32_t address) -> BigEndianWriter& { return out.Seek(address - base_address); };
  const std::vector<std::uint8_t> declaration = GuestColoredVertexDeclaration();
  at(kDemoQuadListRecordAddress)
      .U32(kQuadListMagic)
      .U32(0)
      .U32(kDemoQuadListVertexCount)
      .U32(kDemoQuadListVerticesAddress)
      .U32(kGuestMeshVertexStride)
      .U32(kDemoQuadListDeclarationAddress)
      .U32(static_cast<std::uint32_t>(declaration.size()))
      .U32(0);
  at(kDemoQuadListDeclarationAddress).Bytes(declaration);
  at(kDemoQuadListVerticesAddress).Bytes(DemoQuadListVertices());
}

}  // namespace qel::demo
