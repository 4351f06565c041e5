#pragma once

// The demo's buffer records (guest range 0x8200B000-0x8200D000): the quad's
// vertex buffer record, whose data live in physical memory allocated at
// start, the file name the start reads, and the vertices written at start
// and at frame 300.

#include <cstdint>
#include <string_view>
#include <vector>

#include "guest_records.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoBuffersFirstAddress = 0x8200B000;
inline constexpr std::uint32_t kDemoBuffersEndAddress = 0x8200D000;

// The vertex buffer record: lock word, pending start and length, a lock
// stamp at 16, the data address at 24 and its byte count at 28.
inline constexpr std::uint32_t kDemoVertexBufferRecordAddress = 0x8200B000;
inline constexpr std::uint32_t kDemoVertexBufferRecordSize = 0x20;
inline constexpr std::uint32_t kVertexBufferAddressOffset = 24;
inline constexpr std::uint32_t kVertexBufferSizeOffset = 28;
inline constexpr std::uint32_t kVertexBufferLockWordOffset = 0;
// The read's status block, its object attributes {root, name string,
// attributes}, the name's ANSI string {length, maximum, buffer} and text.
inline constexpr std::uint32_t kDemoReadStatusBlockAddress = 0x8200B040;
inline constexpr std::uint32_t kDemoFileHandleAddress = 0x8200B048;
inline constexpr std::uint32_t kDemoFileAttributesAddress = 0x8200B050;
inline constexpr std::uint32_t kDemoFileNameStringAddress = 0x8200B060;
inline constexpr std::uint32_t kDemoFileNameAddress = 0x8200B070;
inline constexpr std::string_view kDemoFileName = "game:\\default.xex";
inline constexpr std::uint32_t kDemoFileNameSize = 0x20;
// The quad's vertices as at start, and as rewritten at frame 300.
inline constexpr std::uint32_t kDemoQuadVerticesAddress = 0x8200B100;
inline constexpr std::uint32_t kDemoRewrittenVerticesAddress = 0x8200B140;
inline constexpr std::uint32_t kDemoQuadVertexBytes = 64;
inline constexpr std::uint32_t kDemoRewrittenMeshColour = 0xFFE04020;
inline constexpr std::uint32_t kDemoBufferRewriteFrame = 300;

// Offsets in the physical page the start allocates: the vertices, the file
// read's target and the filled words.
inline constexpr std::uint32_t kDemoPhysicalPageSize = 0x1000;
inline constexpr std::uint32_t kDemoPhysicalReadOffset = 0x100;
inline constexpr std::uint32_t kDemoPhysicalReadBytes = 0x100;
inline constexpr std::uint32_t kDemoPhysicalFillBytes = 0x300;

inline void WriteDemoBuffers(BigEndianWriter& out, std::uint32_t base_address) {
  const auto at = [&](std::uint32_t address) -> BigEndianWriter& { return out.Seek(address - base_address); };
  at(kDemoVertexBufferRecordAddress).Zeros(kDemoVertexBufferRecordSize);
  at(kDemoReadStatusBlockAddress).Zeros(16);
  at(kDemoFileAttributesAddress).U32(0).U32(kDemoFileNameStringAddress).U32(0);
  at(kDemoFileNameStringAddress)
      .U16(static_cast<std::uint16_t>(kDemoFileName.size()))
      .U16(static_cast<std::uint16_t>(kDemoFileName.size() + 1))
      .U32(kDemoFileNameAddress);
  at(kDemoFileNameAddress).Text(kDemoFileName, kDemoFileNameSize);
  at(kDemoQuadVerticesAddress).Bytes(GuestColoredQuadVertices(-0.5f, 0.5f, 0.5f, -0.5f, 0.5f, kDemoMeshColour));
  at(kDemoRewrittenVerticesAddress)
      .Bytes(GuestColoredQuadVertices(-0.5f, 0.5f, 0.5f, -0.5f, 0.5f, kDemoRewrittenMeshColour));
}

}  // namespace qel::demo
