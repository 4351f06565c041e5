/*
 * Builds in memory the objects that a scene benchmark draws, so that timing covers the processor's
 * work and no graphics device. The world's constructor links the pipeline to its variant, writes
 * big-endian vertices and indices, makes the mesh from them, then takes from it the retained draw
 * and builds the material. Recorded calls end in one shared recorder, which only adds up bytes and
 * draws.
 */
#pragma once

// A back end whose recorder does nothing, one small mesh on it and a
// material whose world sits where its pipeline's instanced variant expects
// it: what the retained scene's benchmarks record and publish.

#include <memory>
#include <vector>

#include "guest_records.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/scene/native_scene_material.h"
#include "test_support/null_recorder.h"
#include "test_support/recording_mesh_backend.h"

namespace qel::native::bench {

class NullRecorder final : public testing::NullRecorder {
 public:
  void SetTransientVertices(std::uint32_t, NativeByteSpan bytes, std::uint32_t) override { bytes_ += bytes.size(); }
  void SetConstants(NativeShaderStage, std::uint32_t, NativeByteSpan bytes) override { bytes_ += bytes.size(); }
  void DrawIndexed(std::uint32_t, std::uint32_t, std::int32_t) override { ++draws_; }
  // Counts one draw whatever the instance count, so 256 objects batched into one call add 1, while
  // 256 indexed draws add 256.
  void DrawIndexedInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {
    ++draws_;
  }

  // Nothing here resets these totals; a caller that wants one run's share subtracts a reading
  // taken before it.
  std::uint64_t bytes_ = 0;
  std::uint64_t draws_ = 0;
};

class NullBackend final : public testing::FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override {
    return std::make_unique<testing::MeshTestBuffer>(1, desc, initial);
  }
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }
  NullRecorder recorder;
};

class BenchPipeline final : public NativeBackendPipeline {
 public:
  bool UsesBlendFactor() const override { return false; }
};

struct SceneBenchWorld {
  SceneBenchWorld() {
    // The pipeline and the material keep addresses of members, so a world must stay where it was
    // constructed.
    pipeline.instanced_variant = &variant;
    pipeline.patch_slot = 1;
    pipeline.patch_offset = 64;
    demo::BigEndianWriter vertex_out;
    for (int i = 0; i < 4; ++i) demo::WriteGuestColoredVertex(vertex_out, float(i), 0, 0, 0xFF000000u);
    vertices = vertex_out.Take();
    demo::BigEndianWriter index_out;
    for (std::uint16_t i : {0, 1, 2, 2, 1, 3}) index_out.U16(i);
    indices = index_out.Take();
    mesh = std::make_unique<NativeIndexedMesh>(null_backend, shader.View(), declaration, demo::kGuestMeshVertexStride,
                                               vertices, indices, 2, false, nullptr, nullptr, nullptr, 0, nullptr);
    geometry = mesh->MakeRetainedDraw(backend, 0, 6, 0);
    std::vector<NativeSceneConstantBuffer> constants;
    // The 128 bytes are bound at slot 1 with an entry at offset 64, matching patch_slot and
    // patch_offset; a 64-byte matrix there fills bytes 64 to 127.
    constants.push_back({0, 1, std::vector<std::uint8_t>(128), {{3, 0, 0}, {0, 64, 1}}});
    material = std::make_shared<const NativeSceneMaterial>(backend, &pipeline, std::move(constants),
                                                           std::vector<NativeSceneTextureBinding>{},
                                                           std::span<const NativeSceneSamplerBinding>{}, std::nullopt);
  }

  NullBackend null_backend;
  // Shares an empty owner, so it never deletes null_backend and keeps nothing alive: copies must
  // not outlive this world, and a weak_ptr made from it is already expired.
  std::shared_ptr<NativeRenderBackend> backend{std::shared_ptr<void>(), &null_backend};
  BenchPipeline pipeline;
  BenchPipeline variant;
  testing::MeshTestShader shader{{testing::FloatInput("POSITION"), testing::FloatInput("COLOR")}};
  std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
  std::vector<std::uint8_t> vertices;
  std::vector<std::uint8_t> indices;
  std::unique_ptr<NativeIndexedMesh> mesh;
  std::shared_ptr<const NativeRetainedDraw> geometry;
  NativeSceneMaterialRef material;
};

}  // namespace qel::native::bench
