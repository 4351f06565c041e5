#pragma once

// A tree on the demo's render list that goes behind the views' camera and
// comes back: for 60 frames its bounds stand behind the camera, for the
// next 60 in front of it. Behind the camera the models pass culls it by
// its sphere, except at the unlocked frame rate in the tick it went
// behind: there its previous tick's bounds are still in view and it is
// drawn. The views' side planes keep only x >= 0 (their second plane has
// no z term), so its bounds stand at x 1 like the other trees' first
// bounds words, while its pose draws it small in the views' lower left
// corner, inside the rectangle the program tests leave out (below and
// right of the sorted tree). Big-endian, written through GuestPoker after
// the render list's other entries; the render list step moves it.

#include <array>
#include <cstdint>

#include "guest_records_model_entries.h"
#include "guest_records_render_list.h"
#include "guest_records_render_registry.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoPassingTree = 0x82089440;
inline constexpr std::uint32_t kDemoPassingTreeNode = kDemoPassingTree + kDemoTreeObjectSize + 0x10;
inline constexpr std::uint32_t kDemoPassingTreePose = kDemoPassingTreeNode + kDemoRenderListNodeSize + 0x30;
inline constexpr std::uint32_t kDemoPassingTreeEnd = kDemoPassingTreePose + 64;
static_assert(kDemoPassingTree >= kDemoModelEntryRecordsEnd);
static_assert(kDemoPassingTreeEnd <= 0x82089800);

// Frames behind, then in front, in turn.
inline constexpr std::uint32_t kDemoPassingTreeHalfPeriod = 60;
inline constexpr float kDemoPassingTreeScale = 0.06f;
inline constexpr float kDemoPassingTreeX = -6.35f;
inline constexpr float kDemoPassingTreeY = -2.77f;
inline constexpr float kDemoPassingTreeDepth = 8.0f;
// Its bounds' centre in front of the camera; behind it z is negated.
inline constexpr std::array<float, 3> kDemoPassingTreeBounds = {1.0f, 1.0f, 4.0f};
// Behind the camera its distance is positive (the views' distance factor
// is a denormal): a real draw distance leaves the cull to its sphere.
inline constexpr float kDemoPassingTreeDrawDistance = 100.0f;

inline constexpr bool DemoPassingTreeInFront(std::uint32_t frame) {
  return (frame / kDemoPassingTreeHalfPeriod) % 2 == 1;
}

// Its bounds words at +288: the centre, three half axes, then the radius.
inline void WriteDemoPassingTreeBounds(const GuestPoker& poker, std::uint32_t frame) {
  const float z = DemoPassingTreeInFront(frame) ? kDemoPassingTreeBounds[2] : -kDemoPassingTreeBounds[2];
  const std::array<float, 16> bounds = {kDemoPassingTreeBounds[0], kDemoPassingTreeBounds[1], z, 1.0f,
                                        kDemoPassingTreeScale, 0.0f,              0.0f, 0.0f,
                                        0.0f,                  kDemoPassingTreeScale, 0.0f, 0.0f,
                                        0.0f,                  0.0f,              kDemoPassingTreeScale, 0.0f};
  poker.Matrix(kDemoPassingTree + kRenderObjectTransform, bounds);
  poker.F32(kDemoPassingTree + kRenderObjectTransformWord, 2.0f * kDemoPassingTreeScale);
}

inline std::array<float, 16> DemoPassingTreePose() {
  std::array<float, 16> pose = kIdentityMatrix;
  pose[0] = pose[5] = pose[10] = kDemoPassingTreeScale;
  pose[12] = kDemoPassingTreeX;
  pose[13] = kDemoPassingTreeY;
  pose[14] = kDemoPassingTreeDepth;
  return pose;
}

// Linked in before the render list's end node, after whatever is last.
inline void WriteDemoPassingTree(const GuestPoker& poker, std::uint32_t scene) {
  poker.Zero(kDemoPassingTree, kDemoPassingTreeEnd - kDemoPassingTree);
  std::uint32_t last = poker.Word(scene + kSceneRenderListFirstOffset);
  for (std::uint32_t n = 0; poker.Word(last) != kDemoRenderListEnd && n < 64; ++n) last = poker.Word(last);
  poker.U32(last, kDemoPassingTreeNode);
  poker.U32(kDemoPassingTreeNode, kDemoRenderListEnd);
  poker.U32(kDemoPassingTreeNode + 8, kDemoPassingTree);

  WriteRenderObject(poker, kDemoPassingTree, kDemoRenderObjectClass, scene, 0x3F800000);
  WriteDemoPassingTreeBounds(poker, 0);
  poker.F32(kDemoPassingTree + kRenderObjectDrawDistance, kDemoPassingTreeDrawDistance);
  WritePoseVector(poker, kDemoPassingTree + (kDemoRenderObjectPoses - kDemoRenderObjectAddress), kDemoPassingTreePose,
                  1);
  poker.Matrix(kDemoPassingTreePose, DemoPassingTreePose());
  const std::uint32_t instance = kDemoPassingTree + (kDemoRenderObjectModel - kDemoRenderObjectAddress);
  poker.U32(instance, kDemoRenderListModel);
  poker.U32(instance + 4, kDemoRenderListModel + 0x20);
}

}  // namespace qel::demo
