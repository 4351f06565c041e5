#pragma once

// A recorded scene snapshot on a real back end: three lit, textured boxes
// facing the camera as one instanced run, over a target cleared to one
// colour, read back. The probes sit in the middle of two checker squares
// of each box's front face, which faces the light, so they read the
// texture's own colours.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "guest_records_scene_draw.h"
#include "scene/box_scene_view.h"
#include "native_graphics/hooks/scene/native_scene_draw_seam.h"
#include "native_graphics/scene/native_scene_publication.h"

namespace qel::native::scene_test {

inline constexpr std::uint32_t kSize = 256;
inline constexpr std::array<float, 4> kClear = {0.2f, 0.4f, 0.6f, 1.0f};
inline constexpr std::uint32_t kClearRgba = 0x336699FF;
inline constexpr float kBoxX[] = {-1.2f, 0.0f, 1.2f};

struct Probe {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t expected = 0;
};

struct SnapshotRun {
  std::vector<std::uint8_t> pixels;
  NativeSceneRecordResult result;
  std::vector<Probe> probes;

  std::uint32_t At(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (std::size_t{y} * kSize + x) * 4;
    return std::uint32_t{pixels[at]} << 24 | std::uint32_t{pixels[at + 1]} << 16 | std::uint32_t{pixels[at + 2]} << 8 |
           pixels[at + 3];
  }
};

// Where the view puts a world point, in pixels.
inline std::array<std::uint32_t, 2> PixelOf(const NativeSceneView& view, float x, float y, float z) {
  const NativeSceneMatrix vp = MultiplyNativeSceneMatrices(view.view, view.projection);
  float clip[4];
  for (int j = 0; j < 4; ++j) clip[j] = x * vp[j] + y * vp[4 + j] + z * vp[8 + j] + vp[12 + j];
  const float nx = clip[0] / clip[3];
  const float ny = clip[1] / clip[3];
  return {static_cast<std::uint32_t>((nx + 1) * 0.5f * kSize), static_cast<std::uint32_t>((1 - ny) * 0.5f * kSize)};
}

// A scene queue group's populated parts beside the seam's boxes, above them.
inline constexpr float kQueuedPartX[] = {-1.2f, 1.2f};
inline constexpr float kQueuedPartY = 1.3f;

// With `queued_parts` the store also holds two objects the seam did not
// observe, and the seam's part of the snapshot is recorded.
inline SnapshotRun RecordBoxes(NativeRenderBackend& device, bool queued_parts = false) {
  const std::shared_ptr<NativeRenderBackend> backend(std::shared_ptr<void>(), &device);
  const std::vector<std::uint8_t> declaration = demo::GuestBoxDeclaration();
  const std::vector<std::uint8_t> vertices = demo::GuestBoxVertices();
  const std::vector<std::uint8_t> indices = demo::GuestBoxIndices16();
  const NativeMeshShader shader = NativeLitTexturedMeshShaderLocked();
  NativeIndexedMesh mesh(device, shader, declaration, demo::kGuestBoxVertexStride, vertices, indices, 2, false, nullptr,
                         nullptr, nullptr, 0, nullptr);
  const auto geometry = mesh.MakeRetainedDraw(backend, 0, demo::kGuestBoxIndexCount, 0);
  NativeRetainedSceneStore store;
  const auto material = InternNativeSceneMaterial(store, MakeNativeLitTexturedMaterialLocked(backend, mesh));
  std::unordered_set<std::uint64_t> observed;
  for (float x : kBoxX) observed.insert(AddNativeSceneObject(store, {geometry, material, demo::DemoBoxWorld(0, x, 0, 0)}));
  if (queued_parts) {
    for (float x : kQueuedPartX) AddNativeSceneObject(store, {geometry, material, demo::DemoBoxWorld(0, x, kQueuedPartY, 0)});
  }
  const NativeSceneSnapshotRef published = PublishNativeScene(store, 1, nullptr, nullptr, {})->snapshot;
  const NativeSceneSnapshot snapshot = queued_parts ? SeamDrawnSnapshot(*published, observed) : *published;

  NativeBackendTextureDesc desc;
  desc.width = kSize;
  desc.height = kSize;
  desc.format = 28;
  desc.render_target = true;
  desc.sampled = true;
  std::unique_ptr<NativeBackendRenderTarget> target = device.CreateRenderTarget(desc);
  SnapshotRun run;
  if (!target) {
    ADD_FAILURE() << "no render target";
    return run;
  }
  // The boxes in the camera their scene begin published.
  const NativeSceneView view = NativeScenePublishedView(BoxSceneCamera(kSize, kSize), kSize, kSize);
  device.BeginFrame();
  device.Recorder(0).ClearColor(*target, kClear);
  run.result = RecordNativeSceneViewLocked(device, *target, snapshot, view);
  device.Submit();
  run.pixels = device.ReadRenderTarget(*target);
  // Texels (12, 12) and (20, 12) of the front face (z = -0.5; u right, v down).
  for (float x : kBoxX) {
    for (const auto& [u, texel_x] : {std::pair{0.1875f, 12u}, std::pair{0.3125f, 20u}}) {
      const auto [px, py] = PixelOf(view, x - 0.5f + u, 0.5f - 0.1875f, -0.5f);
      run.probes.push_back({px, py, NativeSceneTextureTexel(texel_x, 12)});
    }
  }
  // The queued parts' front faces show the clear: the queue draws them.
  for (float x : queued_parts ? std::span<const float>(kQueuedPartX) : std::span<const float>()) {
    const auto [px, py] = PixelOf(view, x, kQueuedPartY, -0.5f);
    run.probes.push_back({px, py, kClearRgba});
  }
  ReleaseNativeLitTexturedSceneLocked();
  return run;
}

// Channels within 2 of each other.
inline bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift = 8; shift < 32; shift += 8) {
    const int da = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (da < -2 || da > 2) return false;
  }
  return true;
}

inline void ExpectBoxesAndClear(const SnapshotRun& run) {
  ASSERT_EQ(run.pixels.size(), std::size_t{kSize} * kSize * 4);
  EXPECT_EQ(run.result.drawn, 3u);
  EXPECT_EQ(run.result.draws, 1u);
  EXPECT_EQ(run.result.instanced_draws, 1u);
  EXPECT_EQ(run.At(2, 2), kClearRgba);
  EXPECT_EQ(run.At(kSize - 3, kSize - 3), kClearRgba);
  for (const Probe& probe : run.probes) {
    EXPECT_TRUE(Near(run.At(probe.x, probe.y), probe.expected))
        << std::hex << "at " << std::dec << probe.x << "," << probe.y << std::hex << ": " << run.At(probe.x, probe.y)
        << " expected " << probe.expected;
  }
}

}  // namespace qel::native::scene_test
