#pragma once

// The demo's retained scene (guest range 0x8201A000-0x8201C000): a lit,
// textured box mesh (position, normal, texture coordinate; 24 vertices, 36
// 16-bit indices) named by a mesh record of the demo's layout, an
// instance table: the source's address, a count and one big-endian
// row-major world per instance, moved by the guest each frame; and the
// camera record the boxes are drawn in.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "guest_records.h"
#include "guest_records_render_objects.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoSceneDrawFirstAddress = 0x8201A000;
inline constexpr std::uint32_t kDemoSceneDrawEndAddress = 0x8201C000;

inline constexpr std::uint32_t kDemoBoxMeshRecordAddress = 0x8201A000;
inline constexpr std::uint32_t kDemoBoxDeclarationAddress = 0x8201A040;
inline constexpr std::uint32_t kDemoBoxVerticesAddress = 0x8201A080;
inline constexpr std::uint32_t kDemoBoxIndicesAddress = 0x8201A380;
inline constexpr std::uint32_t kDemoBoxInstancesAddress = 0x8201A400;
// The boxes' camera, a camera record as the camera routine and the scene
// begin read it: at (0, 0, -4) looking down +z, 60 degrees over 16:9, from
// 0.1 to 100. The camera routine fills its matrices at start.
inline constexpr std::uint32_t kDemoBoxCameraAddress = 0x8201A600;
inline constexpr std::uint32_t kDemoBoxCameraSize = 0x200;
inline constexpr float kDemoBoxCameraEyeZ = -4.0f;
inline constexpr float kDemoBoxCameraFov = 1.0471976f;
inline constexpr float kDemoBoxCameraNear = 0.1f;
inline constexpr float kDemoBoxCameraViewportWidth = 1280.0f;
inline constexpr float kDemoBoxCameraViewportHeight = 720.0f;
// The camera and viewport of the scene begun last (written by the scene
// begin), so that the box draw can begin it again after its own.
inline constexpr std::uint32_t kDemoLastSceneCameraWord = 0x8201A800;
inline constexpr std::uint32_t kDemoLastSceneViewportWord = 0x8201A804;

inline constexpr std::uint32_t kGuestBoxVertexStride = 32;
inline constexpr std::uint32_t kGuestBoxVertexCount = 24;
inline constexpr std::uint32_t kGuestBoxIndexCount = 36;
inline constexpr std::uint8_t kGuestUsageNormal = 3;
inline constexpr std::uint8_t kGuestUsageTexcoord = 5;
inline constexpr std::uint32_t kGuestTypeFloat2 = 0x2C23A5;

// Instance table: +0 count, +4 the frame it was last moved in, +16 worlds
// of 64 bytes each.
inline constexpr std::uint32_t kBoxInstanceCountOffset = 0;
inline constexpr std::uint32_t kBoxInstanceFrameOffset = 4;
inline constexpr std::uint32_t kBoxInstanceWorldsOffset = 16;
inline constexpr std::uint32_t kBoxWorldSize = 64;
inline constexpr std::uint32_t kDemoBoxInstances = 4;
inline constexpr std::uint32_t kDemoBoxInstanceTableSize = kBoxInstanceWorldsOffset + kDemoBoxInstances * kBoxWorldSize;

// POSITION float3 at 0, NORMAL float3 at 12, TEXCOORD0 float2 at 24 (36 bytes).
inline std::vector<std::uint8_t> GuestBoxDeclaration() {
  BigEndianWriter out;
  WriteGuestDeclarationElement(out, 0, kGuestTypeFloat3, kGuestUsagePosition);
  WriteGuestDeclarationElement(out, 12, kGuestTypeFloat3, kGuestUsageNormal);
  WriteGuestDeclarationElement(out, 24, kGuestTypeFloat2, kGuestUsageTexcoord);
  return out.Take();
}

// A box of half-size `half` around the origin: four vertices per face,
// texture coordinates 0 to 1 across each face (u right, v down as seen
// from outside), faces in the order -z, +z, -x, +x, -y, +y.
inline std::vector<std::uint8_t> GuestBoxVertices(float half = 0.5f) {
  struct Face {
    std::array<float, 3> normal, right, down;
  };
  const Face faces[] = {
      {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}, {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}}, {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
      {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
  };
  BigEndianWriter out;
  for (const Face& face : faces) {
    for (int corner = 0; corner < 4; ++corner) {
      const float u = (corner & 1) ? 1.0f : 0.0f;
      const float v = (corner & 2) ? 1.0f : 0.0f;
      for (int axis = 0; axis < 3; ++axis) {
        out.F32(half * (face.normal[axis] + (2 * u - 1) * face.right[axis] + (2 * v - 1) * face.down[axis]));
      }
      for (float n : face.normal) out.F32(n);
      out.F32(u).F32(v);
    }
  }
  return out.Take();
}

// Two triangles per face over its four corners.
inline std::vector<std::uint8_t> GuestBoxIndices16() {
  BigEndianWriter out;
  for (std::uint16_t face = 0; face < 6; ++face) {
    const std::uint16_t b = static_cast<std::uint16_t>(face * 4);
    for (std::uint16_t index :
         {b, static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 2), static_cast<std::uint16_t>(b + 2),
          static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 3)}) {
      out.U16(index);
    }
  }
  return out.Take();
}

// Row-major: a turn of `angle` about y, then the translation.
inline std::array<float, 16> DemoBoxWorld(float angle, float x, float y, float z) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, x, y, z, 1};
}

// Instance i of frame `frame`: four boxes in a row 1.2 apart above the
// demo's quad (clear of its centre and corner probes), each turning.
inline std::array<float, 16> DemoBoxInstanceWorld(std::uint32_t i, std::uint32_t frame) {
  const float angle = 0.6f + 0.02f * static_cast<float>(frame % 314) + 0.4f * static_cast<float>(i);
  return DemoBoxWorld(angle, -1.8f + 1.2f * static_cast<float>(i), 1.1f, 0.0f);
}

inline BigEndianWriter& WriteBoxWorld(BigEndianWriter& out, const std::array<float, 16>& world) {
  for (float value : world) out.F32(value);
  return out;
}

inline std::uint32_t DemoBoxCameraRecord() { return kDemoBoxCameraAddress; }

inline void WriteDemoSceneDraw(BigEndianWriter& out, std::uint32_t base_address) {
  const auto at = [&](std::uint32_t address) -> BigEndianWriter& { return out.Seek(address - base_address); };
  const std::vector<std::uint8_t> declaration = GuestBoxDeclaration();
  const std::vector<std::uint8_t> vertices = GuestBoxVertices();
  const std::vector<std::uint8_t> indices = GuestBoxIndices16();
  at(kDemoBoxMeshRecordAddress)
      .U32(kMeshRecordMagic)
      .U32(kDemoBoxDeclarationAddress)
      .U32(static_cast<std::uint32_t>(declaration.size()))
      .U32(kDemoBoxVerticesAddress)
      .U32(static_cast<std::uint32_t>(vertices.size()))
      .U32(kGuestBoxVertexStride)
      .U32(kDemoBoxIndicesAddress)
      .U32(kGuestBoxIndexCount)
      .U32(0);
  at(kDemoBoxDeclarationAddress).Bytes(declaration);
  at(kDemoBoxVerticesAddress).Bytes(vertices);
  at(kDemoBoxIndicesAddress).Bytes(indices);
  at(kDemoBoxInstancesAddress + kBoxInstanceCountOffset).U32(kDemoBoxInstances).U32(0);
  for (std::uint32_t i = 0; i < kDemoBoxInstances; ++i) {
    WriteBoxWorld(at(kDemoBoxInstancesAddress + kBoxInstanceWorldsOffset + i * kBoxWorldSize),
                  DemoBoxInstanceWorld(i, 0));
  }
  at(kDemoBoxCameraAddress).Zeros(kDemoBoxCameraSize);
  // The camera matrix's rows are its axes, row 3 its eye.
  BigEndianWriter& camera = at(kDemoBoxCameraAddress + kCameraMatrixOffset);
  for (float value : {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) camera.F32(value);
  camera.F32(0.0f).F32(0.0f).F32(kDemoBoxCameraEyeZ).F32(1.0f).F32(kDemoBoxCameraFov);
  at(kDemoBoxCameraAddress + kCameraNearOffset).F32(kDemoBoxCameraNear);
  at(kDemoBoxCameraAddress + kCameraViewportOffset).F32(kDemoBoxCameraViewportWidth).F32(kDemoBoxCameraViewportHeight);
  at(kDemoLastSceneCameraWord).U32(0).U32(0);
}

}  // namespace qel::demo

// Defined after the box it names.
#include "guest_records_static_groups.h"
