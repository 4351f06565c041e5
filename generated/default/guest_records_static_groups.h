#pragma once

// The demo's static scene group: the scene world's source group (its
// instances name it) draws the retained scene's box. The group's +12 word
// names the geometry record of one 0x280-byte block of the between-frame
// layout, whose buffer objects name the box's vertices and indices and
// whose declaration node names the box's declaration; the block's first
// word names the group, its second the declaration's byte count. The
// shader chain names the group's own shader pair (its vertex shader places
// the box by its world and the camera's view-projection).

#include <array>
#include <cstdint>

// Included at the end of guest_records_scene_draw.h, after the box.
#include "guest_records_between_frames.h"
#include "guest_records_model_buffers.h"
#include "guest_records_scene_draw.h"
#include "guest_records_scene_world.h"
#include "guest_records_static_shaders.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoStaticGroupVertexShader = kDemoStaticVertexShader;
inline constexpr std::uint32_t kDemoStaticGroupPixelShader = kDemoStaticPixelShader;
inline constexpr std::uint32_t kDemoStaticGroupBlockGroup = 0;
inline constexpr std::uint32_t kDemoStaticGroupBlockDeclarationBytes = 4;

// The group material's vertex global parameters, as the title keeps its
// scene constants: a table of {owned vector, name, register count, first
// register} entries, which the material array's rebuild names at the
// record's +24. The world's vector holds the group's own matrix; the
// view-projection's is the engine's camera block (view 0's matrix).
inline constexpr std::uint32_t kDemoStaticMaterialParametersAddress = 0x82020300;
inline constexpr std::uint32_t kDemoStaticMaterialParameterCount = 2;
inline constexpr std::uint32_t kDemoStaticMaterialNamesAddress = 0x82020320;
inline constexpr std::uint32_t kDemoStaticMaterialWorldName = kDemoStaticMaterialNamesAddress;
inline constexpr std::uint32_t kDemoStaticMaterialViewProjectionName = kDemoStaticMaterialNamesAddress + 0x10;
inline constexpr std::uint32_t kDemoStaticMaterialVectorsAddress = 0x82020350;
inline constexpr std::uint32_t kDemoStaticMaterialVectorSize = 0x10;
inline constexpr std::uint32_t kDemoStaticMaterialWorldAddress = 0x82020380;
inline constexpr std::uint32_t kDemoStaticMaterialRangeEnd = 0x820203C0;
inline constexpr std::uint32_t kDemoStaticMaterialCapacity = 4;
inline constexpr std::uint32_t kDemoStaticMaterialGlobalsOffset = 24;  // {table, -, count}

// The group's world, as its vertex shader's registers hold it (columns):
// the box at half size, left of the mesh and below the boxes, 3 in front of
// the scene camera, where it fills about x 60..245, y 345..460 of a 1280 x
// 720 frame.
inline constexpr float kDemoStaticBoxScale = 0.5f;
inline constexpr std::array<float, 3> kDemoStaticBoxPlace = {-2.3f, -0.2f, 3.0f};
inline std::array<float, 16> DemoStaticGroupWorld() {
  const float s = kDemoStaticBoxScale;
  const auto& t = kDemoStaticBoxPlace;
  return {s, 0, 0, t[0], 0, s, 0, t[1], 0, 0, s, t[2], 0, 0, 0, 1};
}

// The box source's world at a step, as the registers hold it: the group's
// world, swaying a little in x (at most 0.06, about 11 pixels) over 240
// steps.
inline std::array<float, 16> DemoSourceWorld(std::uint32_t step) {
  std::array<float, 16> world = DemoStaticGroupWorld();
  world[3] += (static_cast<float>(step % 240) - 120.0f) * 0.0005f;
  return world;
}

inline std::uint32_t DemoStaticGroupMaterial(std::uint32_t block) { return block + kStaticGroupMaterial; }

// The material record the box's scene queue activates (its parameters named
// by the material array's rebuild, as the group material's are).
inline constexpr std::uint32_t kDemoBoxQueueMaterialAddress = 0x82082100;
inline constexpr std::uint32_t kDemoBoxQueueMaterialSize = 0x70;

// A material's two vertex globals at `table`, their owned vectors at
// `vectors`: the group's world at c0, the view-projection `view_projection`
// names at c4.
inline void WriteDemoMaterialGlobals(const GuestPoker& poker, std::uint32_t table, std::uint32_t vectors,
                                     std::uint32_t view_projection) {
  const std::uint32_t names[] = {kDemoStaticMaterialWorldName, kDemoStaticMaterialViewProjectionName};
  const std::uint32_t values[] = {kDemoStaticMaterialWorldAddress, view_projection};
  for (std::uint32_t i = 0; i < kDemoStaticMaterialParameterCount; ++i) {
    const std::uint32_t vector = vectors + i * kDemoStaticMaterialVectorSize;
    poker.U32(vector, values[i]);
    poker.U32(vector + 4, 0);
    poker.U32(vector + 8, kDemoStaticMaterialCapacity);
    const std::uint32_t entry = table + 16 * i;
    poker.U32(entry, vector);
    poker.U32(entry + 4, names[i]);
    poker.U32(entry + 8, kDemoStaticMaterialCapacity);
    poker.U32(entry + 12, 4 * i);
  }
}

inline void WriteDemoStaticMaterialParameters(const GuestPoker& poker) {
  const auto text = [&](std::uint32_t address, const char* name) {
    for (std::uint32_t i = 0;; ++i) {
      poker.U8(address + i, static_cast<std::uint8_t>(name[i]));
      if (name[i] == 0) break;
    }
  };
  text(kDemoStaticMaterialWorldName, "g_mWorld");
  text(kDemoStaticMaterialViewProjectionName, "g_mViewProjection");
  const std::uint32_t view_projection = kDemoCameraViewsAddress + kCameraViewMatricesOffset + 128;
  WriteDemoMaterialGlobals(poker, kDemoStaticMaterialParametersAddress, kDemoStaticMaterialVectorsAddress,
                           view_projection);
  const std::array<float, 16> world = DemoStaticGroupWorld();
  for (std::uint32_t i = 0; i < 16; ++i) poker.F32(kDemoStaticMaterialWorldAddress + 4 * i, world[i]);
}

inline void WriteDemoSceneStaticGroup(const GuestPoker& poker) {
  const std::uint32_t block = kDemoStaticGroupsAddress;
  WriteStaticSceneGroup(poker, block,
                        {kDemoBoxDeclarationAddress, kDemoStaticGroupVertexShader, kDemoStaticGroupPixelShader});
  poker.U32(block + kDemoStaticGroupBlockGroup, kDemoSourceGroupAddress);
  poker.U32(block + kDemoStaticGroupBlockDeclarationBytes, static_cast<std::uint32_t>(GuestBoxDeclaration().size()));
  // The geometry's two buffer objects are left empty: the model buffer
  // constructors build them at start (demo_queue_geometry.cpp).
  const std::uint32_t geometry = block + kStaticGroupGeometry;
  poker.Zero(StaticGroupVertexBuffer(block), kModelBufferObjectSize);
  poker.Zero(StaticGroupIndexBuffer(block), kModelBufferObjectSize);
  poker.U32(kDemoSourceGroupAddress + 12, geometry);
  // The group's scene queue activates a copy of its material without the
  // render states the demo's device has no setters for: the geometry's
  // material holder names it, and the shader chain its pixel record.
  poker.Zero(kDemoBoxQueueMaterialAddress, kDemoBoxQueueMaterialSize);
  poker.U32(kDemoBoxQueueMaterialAddress + 108, block + kStaticGroupShaderPair);
  poker.U32(block + kStaticGroupShadingHolder + 16, kDemoBoxQueueMaterialAddress);
  poker.U32(block + kStaticGroupShaderChain + 8, block + kStaticGroupPixelRecord);
  WriteDemoStaticMaterialParameters(poker);
}

// For a fixture without the constructors: the box's buffer objects as a
// construction leaves them (fetch words, stride and index count), naming
// the box's vertices and indices in place.
inline void WriteDemoStaticBoxBufferFetchWords(const GuestPoker& poker) {
  const std::uint32_t block = kDemoStaticGroupsAddress;
  const std::uint32_t vertex_bytes = kGuestBoxVertexCount * kGuestBoxVertexStride;
  const std::uint32_t vertices = StaticGroupVertexBuffer(block);
  const std::uint32_t indices = StaticGroupIndexBuffer(block);
  poker.U32(vertices + kStaticBufferDataOffset, kDemoBoxVerticesAddress | 3);
  poker.U32(vertices + kStaticBufferSizeOffset, (vertex_bytes & 0x3FFFFFC) | 0x10000002);
  poker.U32(vertices + kModelBufferStrideOrCount, kGuestBoxVertexStride);
  poker.U32(indices + kStaticBufferDataOffset, kDemoBoxIndicesAddress);
  poker.U32(indices + kStaticBufferSizeOffset, kGuestBoxIndexCount * 2);
  poker.U32(indices + kModelBufferStrideOrCount, kGuestBoxIndexCount);
}

}  // namespace qel::demo
