#pragma once

// The demo's quad list: two rectangles of four vertices each, drawn over
// the picture with the quad-list topology by its routine, which the output
// post calls. The record names the pattern type, the vertices and their
// declaration list (guest_records_utility_draws.h); the routine counts its
// draws in it.

#include <cstdint>

#include "guest_records.h"
#include "guest_records_utility_draws.h"

namespace qel::demo {

// Guest routine: r3 = device, r4 = the quad list record.
inline constexpr std::uint32_t kGuestDemoQuadListDraw = 0x821A9900;
inline constexpr std::uint32_t kDemoQuadListDrawReturn = 0x821A8810;

inline constexpr std::uint32_t kDemoQuadListRecordAddress = 0x8202E000;
inline constexpr std::uint32_t kQuadListMagic = 0x51514C53;  // "QQLS"
inline constexpr std::uint32_t kQuadListRecordSize = 0x20;
inline constexpr std::uint32_t kQuadListPatternOffset = 0x04;  // 0 = quad list
inline constexpr std::uint32_t kQuadListVertexCountOffset = 0x08;
inline constexpr std::uint32_t kQuadListVerticesOffset = 0x0C;     // address, stride
inline constexpr std::uint32_t kQuadListDeclarationOffset = 0x14;  // address, byte count
inline constexpr std::uint32_t kQuadListDrawsOffset = 0x1C;        // draws the guest made

inline void WriteDemoQuadList(BigEndianWriter& out, std::uint32_t base_address) {
  out.Seek(kDemoQuadListRecordAddress - base_address)
      .U32(kQuadListMagic)
      .U32(0)
      .U32(kDemoQuadListQuadVertexCount)
      .U32(kDemoQuadListQuadVerticesAddress)
      .U32(kUtility2dStride)
      .U32(kDemoUtility2dDeclarationListAddress)
      .U32(static_cast<std::uint32_t>(DemoUtility2dDeclarationList().size()))
      .U32(0);
}

}  // namespace qel::demo
