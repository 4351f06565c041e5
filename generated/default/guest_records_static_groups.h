#pragma once

// The demo's static scene group: the scene world's source group (its
// instances name it) draws the retained scene's box. The group's +12 word
// names the geometry record of one 0x280-byte block of the between-frame
// layout, whose buffer objects name the box's vertices and indices and
// whose declaration node names the box's declaration; the block's first
// word names the group, its second the declaration's byte count. The
// shader chain names the group's own shader pair (its vertex shader places
// the box by its world and the camera's view-projection).

#include <cstdint>

// Included at the end of guest_records_scene_draw.h, after the box.
#include "guest_records_between_frames.h"
#include "guest_records_scene_draw.h"
#include "guest_records_scene_world.h"
#include "guest_records_static_shaders.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoStaticGroupVertexShader = kDemoStaticVertexShader;
inline constexpr std::uint32_t kDemoStaticGroupPixelShader = kDemoStaticPixelShader;
inline constexpr std::uint32_t kDemoStaticGroupBlockGroup = 0;
inline constexpr std::uint32_t kDemoStaticGroupBlockDeclarationBytes = 4;

inline void WriteDemoSceneStaticGroup(const GuestPoker& poker) {
  const std::uint32_t block = kDemoStaticGroupsAddress;
  WriteStaticSceneGroup(poker, block,
                        {kDemoBoxDeclarationAddress, kDemoStaticGroupVertexShader, kDemoStaticGroupPixelShader});
  poker.U32(block + kDemoStaticGroupBlockGroup, kDemoSourceGroupAddress);
  poker.U32(block + kDemoStaticGroupBlockDeclarationBytes, static_cast<std::uint32_t>(GuestBoxDeclaration().size()));
  const std::uint32_t geometry = block + kStaticGroupGeometry;
  poker.U32(geometry + 60, kGuestBoxVertexStride);
  poker.U32(geometry + 140, kGuestBoxIndexCount);
  poker.U32(StaticGroupVertexBuffer(block) + kStaticBufferDataOffset, kDemoBoxVerticesAddress);
  poker.U32(StaticGroupVertexBuffer(block) + kStaticBufferSizeOffset, kGuestBoxVertexCount * kGuestBoxVertexStride);
  poker.U32(StaticGroupIndexBuffer(block) + kStaticBufferDataOffset, kDemoBoxIndicesAddress);
  poker.U32(StaticGroupIndexBuffer(block) + kStaticBufferSizeOffset, kGuestBoxIndexCount * 2);
  poker.U32(kDemoSourceGroupAddress + 12, geometry);
}

}  // namespace qel::demo
