#pragma once

// Builders of the guest records the between-frame step reads: static scene
// groups with their geometry records (the static preloads), the materials
// those groups use, and the engine's resource-state bytes in the scene
// manager. Shared by the tests and the demo image.

#include <array>
#include <cmath>
#include <cstdint>

#include "guest_records_render_registry.h"

namespace qel::demo {

// The demo's between-frame routine (r3 = scene manager): the loading
// transitions every 600 frames.
inline constexpr std::uint32_t kGuestBetweenFramesStep = 0x821A8900;
// The demo's static-group producer (r3 = first block, r4 = block count),
// called at frames 0 and 1: the host registers the buffers and declaration
// of the scene groups the blocks describe.
inline constexpr std::uint32_t kGuestStaticGroupsPublish = 0x821A8910;

// Resource-state bytes of the scene manager: actual, then desired.
inline constexpr std::uint32_t kSceneResourceActualOffset = 0x8D5;
inline constexpr std::uint32_t kSceneResourceDesiredOffset = 0x8D6;
inline constexpr std::uint32_t kDemoTransitionPeriod = 600;
inline constexpr std::uint32_t kDemoTransitionPhase = 300;

// One static scene group with everything its geometry and material read,
// in a 0x280-byte block.
inline constexpr std::uint32_t kStaticGroupBlockSize = 0x280;
inline constexpr std::uint32_t kStaticGroupGeometry = 0x20;       // group +12 names it
inline constexpr std::uint32_t kStaticGroupShadingHolder = 0xB0;  // geometry +0 names it
inline constexpr std::uint32_t kStaticGroupShading = 0xC0;        // holder +16 names it
inline constexpr std::uint32_t kStaticGroupShaderChain = 0x130;   // shading +108 names it
inline constexpr std::uint32_t kStaticGroupDeclarationList = 0x140;
inline constexpr std::uint32_t kStaticGroupDeclarationNode = 0x150;
inline constexpr std::uint32_t kStaticGroupVertexData = 0x180;
inline constexpr std::uint32_t kStaticGroupVertexDataSize = 0x30;
inline constexpr std::uint32_t kStaticGroupIndexData = 0x1B0;
inline constexpr std::uint32_t kStaticGroupIndexDataSize = 8;
inline constexpr std::uint32_t kStaticGroupStride = 16;
inline constexpr std::uint32_t kStaticGroupIndexCount = 3;
// Material: +96 state list, +104 its count, +108 the shader pair record.
inline constexpr std::uint32_t kStaticGroupMaterial = 0x200;
inline constexpr std::uint32_t kStaticGroupShaderPair = 0x1C0;   // two words
inline constexpr std::uint32_t kStaticGroupPixelRecord = 0x1C8;  // +4: pixel shader
inline constexpr std::uint32_t kStaticGroupStateList = 0x1D0;    // two entries of two words
// The pair's third word (the pixel record's first, which nothing else
// reads) names the material's binding lists, one record for every static
// group (guest_records_bind_effects_and_skeleton.h writes it).
inline constexpr std::uint32_t kStaticGroupPairBindingLists = kStaticGroupShaderPair + 8;
inline constexpr std::uint32_t kDemoStaticGroupBindingListsAddress = 0x82027200;

struct StaticGroupShaders {
  std::uint32_t declaration = 0;
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
};

// The buffer objects at geometry +4 (vertex) and +84 (index) are the
// model buffer objects the constructors build: their header's fetch words
// hold the data's address (+24, low two bits the fetch type) and size (+28,
// of it the bits 0x3FFFFFC).
inline constexpr std::uint32_t kStaticBufferDataOffset = 24;
inline constexpr std::uint32_t kStaticBufferSizeOffset = 28;

// Guest addresses the group's geometry description names.
inline std::uint32_t StaticGroupVertexBuffer(std::uint32_t group) { return group + kStaticGroupGeometry + 4; }
inline std::uint32_t StaticGroupIndexBuffer(std::uint32_t group) { return group + kStaticGroupGeometry + 84; }

inline void WriteStaticSceneGroup(const GuestPoker& poker, std::uint32_t group, const StaticGroupShaders& shaders) {
  poker.Zero(group, kStaticGroupBlockSize);
  const std::uint32_t geometry = group + kStaticGroupGeometry;
  poker.U32(group + 12, geometry);
  poker.U32(geometry + 0, group + kStaticGroupShadingHolder);
  poker.U32(group + kStaticGroupShadingHolder + 16, group + kStaticGroupShading);
  poker.U32(group + kStaticGroupShading + 108, group + kStaticGroupShaderChain);
  poker.U32(group + kStaticGroupShaderChain, group + kStaticGroupShaderChain + 4);
  poker.U32(group + kStaticGroupShaderChain + 4, shaders.vertex_shader);
  poker.U32(geometry + 60, kStaticGroupStride);
  poker.U32(geometry + 72, group + kStaticGroupDeclarationList);
  poker.U32(geometry + 76, group + kStaticGroupDeclarationNode);
  poker.U32(group + kStaticGroupDeclarationNode + 28, shaders.declaration);
  poker.U32(geometry + 140, kStaticGroupIndexCount);
  poker.U32(StaticGroupVertexBuffer(group) + kStaticBufferDataOffset, group + kStaticGroupVertexData);
  poker.U32(StaticGroupVertexBuffer(group) + kStaticBufferSizeOffset, kStaticGroupVertexDataSize);
  poker.U32(StaticGroupIndexBuffer(group) + kStaticBufferDataOffset, group + kStaticGroupIndexData);
  poker.U32(StaticGroupIndexBuffer(group) + kStaticBufferSizeOffset, kStaticGroupIndexDataSize);
  for (std::uint32_t i = 0; i < kStaticGroupVertexDataSize / 4; ++i) {
    poker.F32(group + kStaticGroupVertexData + 4 * i, static_cast<float>(i % 4));
  }
  poker.U32(group + kStaticGroupIndexData, 0x00000001);
  poker.U32(group + kStaticGroupIndexData + 4, 0x00020000);
  // The material: the same vertex shader and a pixel shader, two states an
  // opaque draw does not show (alpha reference 1, blend factor 0).
  const std::uint32_t material = group + kStaticGroupMaterial;
  poker.U32(material + 96, group + kStaticGroupStateList);
  poker.U32(material + 104, 2);
  poker.U32(material + 108, group + kStaticGroupShaderPair);
  poker.U32(group + kStaticGroupShaderPair, group + kStaticGroupShaderChain + 4);
  poker.U32(group + kStaticGroupShaderPair + 4, group + kStaticGroupPixelRecord);
  poker.U32(group + kStaticGroupPixelRecord + 4, shaders.pixel_shader);
  poker.U32(group + kStaticGroupPairBindingLists, kDemoStaticGroupBindingListsAddress);
  poker.U32(group + kStaticGroupStateList, 100);
  poker.U32(group + kStaticGroupStateList + 4, 1);
  poker.U32(group + kStaticGroupStateList + 8, 68);
  poker.U32(group + kStaticGroupStateList + 12, 0);
}

}  // namespace qel::demo

namespace qel::demo {

// The demo's static group block (one), laid out by
// guest_records_static_groups.h for the scene world's source group.
inline constexpr std::uint32_t kDemoStaticGroupsAddress = 0x82020000;
inline constexpr std::uint32_t kDemoStaticGroups = 1;

// The scene manager's camera view list (scene +0 heads it, the value at
// scene +12 ends it): two nodes naming two views, each with its projection,
// view and view-projection matrices at +32, +96 and +160.
inline constexpr std::uint32_t kDemoCameraNodesAddress = 0x82020600;
inline constexpr std::uint32_t kDemoCameraNodeSize = 0x10;
inline constexpr std::uint32_t kDemoCameraViews = 2;
inline constexpr std::uint32_t kDemoCameraViewsAddress = 0x82020700;
inline constexpr std::uint32_t kDemoCameraViewSize = 0x100;
inline constexpr std::uint32_t kCameraViewMatricesOffset = 32;
// The views turn on every fourth frame and stand still in between.
inline constexpr std::uint32_t kDemoCameraTurnEvery = 4;

// View 0 is the scene's camera: at the origin, looking down +z (its view
// is the identity), through a reversed-depth perspective of 60 degrees
// over 16:9 from 0.9 to 9. Those distances make the matrix symmetric, so
// it reads the same by rows (the camera publication) and by registers
// (a material's constants that name it).
inline constexpr float kDemoSceneCameraFocal = 1.7320508f;
inline constexpr float kDemoSceneCameraAspect = 16.0f / 9.0f;
// Near 0.9 and far 9: depth -0.9 / 8.1 and offset 0.9 x 9 / 8.1.
inline constexpr float kDemoSceneCameraDepth = -1.0f / 9.0f;
inline constexpr float kDemoSceneCameraOffset = 1.0f;
inline std::array<float, 16> DemoSceneCameraProjection() {
  return {kDemoSceneCameraFocal / kDemoSceneCameraAspect, 0, 0, 0, 0, kDemoSceneCameraFocal, 0, 0, 0, 0,
          kDemoSceneCameraDepth, 1, 0, 0, kDemoSceneCameraOffset, 0};
}

// The three matrices (projection, view, view-projection) of view `view`
// after `turns` turns: the scene camera stands still; the other view turns
// about the vertical axis.
inline std::array<float, 16> DemoCameraMatrix(std::uint32_t view, std::uint32_t turns, std::uint32_t which) {
  if (view == 0) {
    if (which == 1) return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return DemoSceneCameraProjection();
  }
  const float angle = 0.05f * static_cast<float>(turns) + static_cast<float>(view);
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const float scale = 1.0f + static_cast<float>(which);
  return {c * scale, 0, -s, 0, 0, scale, 0, 0, s, 0, c * scale, 0, 0, 0, -4.0f * scale, 1};
}

inline void WriteDemoCameraMatrices(const GuestPoker& poker, std::uint32_t turns) {
  for (std::uint32_t view = 0; view < kDemoCameraViews; ++view) {
    const std::uint32_t at = kDemoCameraViewsAddress + view * kDemoCameraViewSize + kCameraViewMatricesOffset;
    for (std::uint32_t which = 0; which < 3; ++which)
      poker.Matrix(at + 64 * which, DemoCameraMatrix(view, turns, which));
  }
}

// `end` is the scene manager's word at +12. After the two views the list
// names `last`, a camera record of its own (the retained scene's boxes'),
// when it is not 0.
inline void WriteDemoCameraViews(const GuestPoker& poker, std::uint32_t end, std::uint32_t last = 0) {
  const std::uint32_t nodes = kDemoCameraViews + (last != 0 ? 1 : 0);
  for (std::uint32_t i = 0; i < nodes; ++i) {
    const std::uint32_t node = kDemoCameraNodesAddress + i * kDemoCameraNodeSize;
    poker.Zero(node, kDemoCameraNodeSize);
    poker.U32(node, i + 1 < nodes ? node + kDemoCameraNodeSize : end);
    if (i == kDemoCameraViews) {
      poker.U32(node + 8, last);
      continue;
    }
    poker.U32(node + 8, kDemoCameraViewsAddress + i * kDemoCameraViewSize);
    poker.Zero(kDemoCameraViewsAddress + i * kDemoCameraViewSize, kDemoCameraViewSize);
  }
  WriteDemoCameraMatrices(poker, 0);
}

// The resource-state bytes of the demo's loading transitions, for frame
// `frame` of the between-frame routine: every 600 frames, from frame 300 on,
// a request to load, loading the next frame, back to play a frame later.
struct DemoResourceState {
  std::uint8_t actual = 0;
  std::uint8_t desired = 0;
};
inline DemoResourceState DemoResourceStateAt(std::uint32_t frame) {
  switch (frame % kDemoTransitionPeriod) {
    case kDemoTransitionPhase:
      return {0, 1};
    case kDemoTransitionPhase + 1:
      return {1, 1};
    case kDemoTransitionPhase + 2:
      return {1, 0};
    default:
      return {0, 0};
  }
}

}  // namespace qel::demo
