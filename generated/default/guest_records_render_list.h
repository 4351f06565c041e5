#pragma once

// The demo title's render list as the registry tick reads it from the
// scene manager: a render list of four objects (the tree of
// guest_records_render_registry.h, a tree carrying the skinned strip, the
// dummy with its sphere parts of guest_records_model_instances.h and a
// broken object with a one-node tree) and an update list holding the
// broken object. The broken object and the dummy draw one shared model of
// one mesh and one batch. The render list step moves them each frame and
// rebuilds the strip every 300 frames; the skeletal update poses the strip.

#include <array>
#include <cmath>
#include <cstdint>

#include "guest_records_model_instances.h"
#include "guest_records_render_registry.h"

namespace qel::demo {

// The between-frame step's call that moves the objects (r3 = scene).
inline constexpr std::uint32_t kGuestRenderListStep = 0x821A8000;

// Scene manager words the registry reads.
inline constexpr std::uint32_t kSceneRenderListFirstOffset = 84;
inline constexpr std::uint32_t kSceneRenderListEndOffset = 96;
inline constexpr std::uint32_t kSceneUpdateListFirstOffset = 100;
inline constexpr std::uint32_t kSceneUpdateListEndOffset = 112;
inline constexpr std::uint32_t kSceneListWordsSize = 32;  // +84 to +115

inline constexpr std::uint32_t kDemoRenderListAddress = 0x82015F00;
inline constexpr std::uint32_t kDemoRenderListNodeSize = 0x10;
inline constexpr std::uint32_t kDemoRenderListObjects = 4;
// Render list nodes, its end node, then the update list's node and end.
inline constexpr std::uint32_t kDemoRenderListNodes = kDemoRenderListAddress;
inline constexpr std::uint32_t kDemoRenderListEnd = kDemoRenderListNodes + kDemoRenderListObjects * 0x10;
inline constexpr std::uint32_t kDemoUpdateListNode = kDemoRenderListEnd + 0x10;
inline constexpr std::uint32_t kDemoUpdateListEnd = kDemoUpdateListNode + 0x10;
inline constexpr std::uint32_t kDemoRenderListNodesSize = (kDemoRenderListObjects + 3) * 0x10;

inline constexpr std::uint32_t kDemoStripObject = 0x82016000;
inline constexpr std::uint32_t kDemoTreeObjectSize = 0x1B0;
inline constexpr std::uint32_t kDemoStripInstance =
    kDemoStripObject + (kDemoRenderObjectModel - kDemoRenderObjectAddress);
inline constexpr std::uint32_t kDemoBrokenObject = 0x82016380;
inline constexpr std::uint32_t kDemoBrokenObjectClass = 0x820077D8;  // clBrokenObject
inline constexpr std::uint32_t kDemoBrokenObjectSize = 0x2D0;
// The word the shadow render snapshots of every clBrokenObject.
inline constexpr std::uint32_t kBrokenShadowWordOffset = 712;
// The word the full frame's models pass copies to +712 each view; the
// render list step sets it to the demo's second.
inline constexpr std::uint32_t kBrokenStateWordOffset = 708;
inline constexpr std::uint32_t kBrokenModelOffset = 0x180;
inline constexpr std::uint32_t kBrokenPoseOffset = 0x1AC;
inline constexpr std::uint32_t kBrokenRootOffset = 0x280;
// One pose each for the two trees and the broken object.
inline constexpr std::uint32_t kDemoRenderListPoses = 0x82016650;
inline constexpr std::uint32_t kDemoRenderListPosesSize = 3 * 64;
inline constexpr std::uint32_t kDemoBrokenNode = 0x82016710;
inline constexpr std::uint32_t kDemoBrokenBones = kDemoBrokenNode + kModelNodeSize;
inline constexpr std::uint32_t kDemoRenderListModel = 0x82016850;
inline constexpr std::uint32_t kDemoRenderListModelSize = 0x2D0;
inline constexpr std::uint32_t kDemoRenderListEndAddress = kDemoRenderListModel + kDemoRenderListModelSize;
static_assert(kDemoBrokenObject >= kDemoStripObject + kDemoTreeObjectSize);
static_assert(kDemoRenderListPoses >= kDemoBrokenObject + kDemoBrokenObjectSize);
static_assert(kDemoBrokenNode >= kDemoRenderListPoses + kDemoRenderListPosesSize);
static_assert(kDemoRenderListModel >= kDemoBrokenBones + 4);
static_assert(kDemoRenderListEndAddress <= 0x82017000);

// The render list's objects, in list order.
inline constexpr std::array<std::uint32_t, kDemoRenderListObjects> DemoRenderListObjects() {
  return {kDemoRenderObjectAddress, kDemoStripObject, kDemoPartsObject, kDemoBrokenObject};
}

// A list anchored at `first_word` (the end node's address 12 bytes on)
// linking `objects` through nodes at `nodes`, ended by the node at `end`.
inline void WriteDemoGuestList(const GuestPoker& poker, std::uint32_t first_word, std::uint32_t nodes,
                               std::uint32_t end, const std::uint32_t* objects, std::uint32_t count) {
  poker.U32(first_word, count == 0 ? end : nodes);
  poker.U32(first_word + 12, end);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t node = nodes + kDemoRenderListNodeSize * i;
    poker.U32(node, i + 1 == count ? end : node + kDemoRenderListNodeSize);
    poker.U32(node + 8, objects[i]);
  }
  poker.Zero(end, kDemoRenderListNodeSize);
}

// Where the render list step puts the objects at `frame`: a slow circle.
inline std::array<float, 16> DemoRenderListPlacement(std::uint32_t object_index, std::uint32_t frame) {
  const float angle = static_cast<float>(frame % 360) * (3.14159265f / 180.0f) + static_cast<float>(object_index);
  std::array<float, 16> matrix = kIdentityMatrix;
  matrix[12] = 4.0f * std::cos(angle);
  matrix[13] = 0.5f * static_cast<float>(object_index);
  matrix[14] = 4.0f * std::sin(angle);
  return matrix;
}

// Writes the lists and the three objects of this file; the first tree is
// guest_records_render_registry.h's, already written.
inline void WriteDemoRenderList(const GuestPoker& poker, std::uint32_t scene) {
  poker.Zero(kDemoRenderListAddress, kDemoRenderListEndAddress - kDemoRenderListAddress);
  const auto objects = DemoRenderListObjects();
  WriteDemoGuestList(poker, scene + kSceneRenderListFirstOffset, kDemoRenderListNodes, kDemoRenderListEnd,
                     objects.data(), kDemoRenderListObjects);
  WriteDemoGuestList(poker, scene + kSceneUpdateListFirstOffset, kDemoUpdateListNode, kDemoUpdateListEnd,
                     &kDemoBrokenObject, 1);

  WriteRenderObject(poker, kDemoStripObject, kDemoRenderObjectClass, scene, 0x10);
  WritePoseVector(poker, kDemoStripObject + (kDemoRenderObjectPoses - kDemoRenderObjectAddress), kDemoStripPoses,
                  kDemoStripBones);
  WriteDemoStripPoses(poker, 0);
  WriteDemoStripModel(poker, kDemoStripInstance, kDemoStripResources[0]);
  WriteDemoPartsObject(poker, scene, kDemoRenderListModel);
  WriteDemoModelPool(poker);

  // The broken object: its model's node tree is one root node, bone 0.
  const std::uint32_t poses = kDemoRenderListPoses + 128;
  WriteRenderObject(poker, kDemoBrokenObject, kDemoBrokenObjectClass, scene, 0x40);
  poker.U32(kDemoBrokenObject + kRenderObjectState, 1);
  poker.U32(kDemoBrokenObject + kBrokenShadowWordOffset, 3);
  WriteRenderModel(poker, kDemoBrokenObject + kBrokenModelOffset, kDemoRenderListModel, 1, 1);
  WritePoseVector(poker, kDemoBrokenObject + kBrokenPoseOffset, poses, 1);
  poker.Matrix(poses, kIdentityMatrix);
  WriteModelNode(poker, kDemoBrokenNode, 0, 0, kIdentityMatrix, kIdentityMatrix);
  poker.U32(kDemoBrokenBones, kDemoBrokenNode);
  WriteModelNodeHeader(poker, kDemoBrokenObject + kBrokenModelOffset + 16, kDemoBrokenNode, 1, kDemoBrokenBones, 1,
                       false);
  poker.Matrix(kDemoBrokenObject + kBrokenRootOffset, kIdentityMatrix);
}

}  // namespace qel::demo
