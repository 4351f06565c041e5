#pragma once

// The demo title's model instances beyond the render list's boxes: a
// 12-bone skinned strip on the render list's tree, rebuilt on the other of
// two model resources every 300 frames, and a dummy object whose mother
// spheres draw one part once per sphere; and a model pool whose circular
// list names its backing blocks. Big-endian, written through GuestPoker.

#include <array>
#include <cmath>
#include <cstdint>

#include "guest_records_model_pool.h"
#include "guest_records_render_registry.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoModelRecordsAddress = 0x82026000;
inline constexpr std::uint32_t kDemoModelRecordsSize = 0x1000;

// clUfoMother01_Dummy: its own model and pose, its sphere model, time,
// records and count, and its world.
inline constexpr std::uint32_t kDemoPartsObject = kDemoModelRecordsAddress;
inline constexpr std::uint32_t kDemoPartsObjectSize = 0x4D0;
inline constexpr std::uint32_t kDemoPartsObjectClass = 0x820054D0;
inline constexpr std::uint32_t kPartsModelOffset = 0x44C;
inline constexpr std::uint32_t kPartsPoseOffset = 0x478;
inline constexpr std::uint32_t kPartsWorldOffset = 224;
inline constexpr std::uint32_t kPartsSphereModelOffset = 1172;
inline constexpr std::uint32_t kPartsSphereTimeOffset = 1216;
inline constexpr std::uint32_t kPartsSphereRecordsOffset = 1220;
inline constexpr std::uint32_t kPartsSphereCountOffset = 1228;
inline constexpr std::uint32_t kDemoPartsSpheres = 3;
inline constexpr std::uint32_t kDemoPartsSphereRecords = kDemoModelRecordsAddress + 0x500;
inline constexpr std::uint32_t kDemoPartsPose = kDemoModelRecordsAddress + 0x540;

// The strip: 12 bones, one skinned mesh, on one of two resources.
inline constexpr std::uint32_t kDemoStripBones = 12;
inline constexpr std::uint32_t kDemoStripPoses = kDemoModelRecordsAddress + 0x580;
inline constexpr std::uint32_t kDemoStripResourceSize = 0x2D0;
inline constexpr std::array<std::uint32_t, 2> kDemoStripResources = {kDemoModelRecordsAddress + 0x900,
                                                                     kDemoModelRecordsAddress + 0xC00};
inline constexpr std::uint32_t kDemoStripRebuildEvery = 300;

// The model pool and its list: the sentinel and three nodes, then the
// three backing blocks.
inline constexpr std::uint32_t kDemoModelPool = kDemoModelRecordsAddress + 0xF00;
inline constexpr std::uint32_t kDemoModelPoolNodes = kDemoModelPool + 0x10;
inline constexpr std::uint32_t kDemoModelPoolBlocks = kDemoModelPool + 0x40;
inline constexpr std::uint32_t kDemoModelPoolBlockSize = 0x40;
inline constexpr std::array<std::uint32_t, 3> kDemoModelPoolBacking = {
    kDemoModelPoolBlocks, kDemoModelPoolBlocks + kDemoModelPoolBlockSize,
    kDemoModelPoolBlocks + 2 * kDemoModelPoolBlockSize};
static_assert(kDemoPartsSphereRecords >= kDemoPartsObject + kDemoPartsObjectSize);
static_assert(kDemoPartsPose >= kDemoPartsSphereRecords + kDemoPartsSpheres * kMotherSphereRecordSize);
static_assert(kDemoStripPoses >= kDemoPartsPose + 64);
static_assert(kDemoStripResources[0] >= kDemoStripPoses + 64 * kDemoStripBones);
static_assert(kDemoStripResources[1] >= kDemoStripResources[0] + kDemoStripResourceSize);
static_assert(kDemoModelPool >= kDemoStripResources[1] + kDemoStripResourceSize);
static_assert(kDemoModelPoolBlocks + 3 * kDemoModelPoolBlockSize <= kDemoModelRecordsAddress + kDemoModelRecordsSize);

// Bone k of the strip at `frame`: a step along x, swaying in y.
inline std::array<float, 16> DemoStripBone(std::uint32_t bone, std::uint32_t frame) {
  std::array<float, 16> matrix = kIdentityMatrix;
  matrix[12] = 0.5f * static_cast<float>(bone);
  matrix[13] = 0.25f * std::sin(0.05f * static_cast<float>(frame % 1256) + 0.5f * static_cast<float>(bone));
  return matrix;
}

inline void WriteDemoStripPoses(const GuestPoker& poker, std::uint32_t frame) {
  for (std::uint32_t bone = 0; bone < kDemoStripBones; ++bone) {
    poker.Matrix(kDemoStripPoses + 64 * bone, DemoStripBone(bone, frame));
  }
}

// The strip's model on `resource` for `instance`: one mesh drawn with the
// skinned palette (flag +48) of a skinned instance (+12).
inline void WriteDemoStripModel(const GuestPoker& poker, std::uint32_t instance, std::uint32_t resource) {
  const RenderModelImage image = WriteRenderModel(poker, instance, resource, 1, 1);
  poker.U8(ModelMesh(image, 0) + 48, 1);
  poker.U8(instance + 12, 1);
}

// The other resource than the one `instance` is built on now.
inline std::uint32_t DemoStripNextResource(std::uint32_t current_model_node) {
  return current_model_node == kDemoStripResources[0] + 0x20 ? kDemoStripResources[1] : kDemoStripResources[0];
}

// The dummy's world, which its sphere matrices are made in: a fifth size
// at 8 along z, low in the middle, so that the three parts stand about x
// 602-658, y 541-635 of the 1280x720 views (clear of the queue quads
// circling further right).
inline std::array<float, 16> DemoPartsWorld() {
  std::array<float, 16> world = kIdentityMatrix;
  world[0] = world[5] = world[10] = 0.2f;
  world[12] = 0.0f;
  world[13] = -2.85f;
  world[14] = 8.0f;
  return world;
}

// The dummy's sphere time at `frame`: the spheres sway about their places
// by well under a pixel, so that the parts move as a title's do while the
// pictures keep them where they stand.
inline float DemoPartsSphereTime(std::uint32_t frame) {
  return 1.0f + 0.02f * std::sin(0.05f * static_cast<float>(frame % 1256));
}

// The dummy: the render list's box model as its own, one pose, and the
// same box drawn once per sphere.
inline void WriteDemoPartsObject(const GuestPoker& poker, std::uint32_t scene, std::uint32_t box_resource) {
  poker.Zero(kDemoPartsObject, kDemoPartsObjectSize);
  WriteRenderObject(poker, kDemoPartsObject, kDemoPartsObjectClass, scene, 0x30);
  WriteRenderModel(poker, kDemoPartsObject + kPartsModelOffset, box_resource, 1, 1);
  WritePoseVector(poker, kDemoPartsObject + kPartsPoseOffset, kDemoPartsPose, 1);
  poker.Matrix(kDemoPartsPose, kIdentityMatrix);
  WriteRenderModel(poker, kDemoPartsObject + kPartsSphereModelOffset, box_resource, 1, 1);
  poker.Matrix(kDemoPartsObject + kPartsWorldOffset, DemoPartsWorld());
  poker.F32(kDemoPartsObject + kPartsSphereTimeOffset, DemoPartsSphereTime(0));
  poker.U32(kDemoPartsObject + kPartsSphereRecordsOffset, kDemoPartsSphereRecords);
  poker.U32(kDemoPartsObject + kPartsSphereCountOffset, kDemoPartsSpheres);
  for (std::uint32_t i = 0; i < kDemoPartsSpheres; ++i) {
    WriteMotherSphereRecord(poker, kDemoPartsSphereRecords + kMotherSphereRecordSize * i, 2.0f * i, 0.5f * i, 3.0f,
                            0.25f);
  }
}

inline void WriteDemoModelPool(const GuestPoker& poker) {
  WritePoolBackingList(poker, kDemoModelPool, kDemoModelPoolNodes, kDemoModelPoolBacking);
  for (const std::uint32_t block : kDemoModelPoolBacking) poker.Zero(block, kDemoModelPoolBlockSize);
}

}  // namespace qel::demo
