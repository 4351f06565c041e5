/*
 * Lets scene code run without a GPU and leaves a record that a test can check. SceneTestBackend
 * hands out one SceneTestRecorder, which turns draw and binding calls into lines of text and keeps
 * the last target, viewport and scissor state in fields. SceneWorld joins that back end to a small
 * mesh, pipelines, a texture and a sampler, and builds draws, materials and objects from them.
 * These hold plain or non-owning pointers to its members, so the SceneWorld must outlive whatever
 * it builds.
 */
#pragma once

// Builders shared by the retained scene's tests: a back end, pipelines with
// and without an instanced variant, retained draws cut from a small mesh,
// and materials with a world binding where the pipeline expects it.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "native_graphics/scene/native_retained_scene_store.h"
#include "resources/mesh_test_fixture.h"
#include "test_support/null_recorder.h"

namespace qel::native::test {

class SceneTestPipeline final : public NativeBackendPipeline {
 public:
  explicit SceneTestPipeline(bool uses_blend = false) : uses_blend_(uses_blend) {}
  bool UsesBlendFactor() const override { return uses_blend_; }

 private:
  bool uses_blend_;
};

class SceneTestTexture final : public NativeBackendTexture {
 public:
  std::uint32_t Width() const override { return 64; }
  std::uint32_t Height() const override { return 64; }
};

class SceneTestSampler final : public NativeBackendSampler {};

// Writes each call the scene recording makes as a line of text.
class SceneTestRecorder final : public testing::NullRecorder {
 public:
  // Keeps the order across different kinds of call. SetRenderTargets, SetViewport and SetScissor
  // add no line here; they overwrite the fields below.
  std::vector<std::string> calls;
  // The targets bound last.
  std::vector<NativeBackendRenderTarget*> colour_targets;
  NativeBackendRenderTarget* depth_target = nullptr;
  // Gains one entry with each "constants" line, in the same order, while transient holds just the
  // bytes of the latest call.
  std::vector<std::vector<std::uint8_t>> constants;  // bytes of each SetConstants
  std::vector<std::uint8_t> transient;
  NativeBackendViewport viewport;
  NativeBackendScissor scissor;
  bool scissor_enabled = false;
  // The "pipeline" line does not say which pipeline was bound, so compare this pointer to find
  // out.
  const NativeBackendPipeline* pipeline = nullptr;

  void SetPipeline(NativeBackendPipeline& p) override {
    pipeline = &p;
    calls.push_back("pipeline");
  }
  void SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) override {
    // Copied so that a test can still read the bytes once the caller's memory is gone.
    transient.assign(bytes.begin(), bytes.end());
    // Slot, size in bytes, then stride: 128 bytes at slot 2 with stride 64 gives "transient 2 128
    // 64".
    calls.push_back("transient " + std::to_string(slot) + " " + std::to_string(bytes.size()) + " " +
                    std::to_string(stride));
  }
  // Keeps the red factor alone, with the six decimals of std::to_string: 0.5 gives "blend
  // 0.500000".
  void SetBlendFactor(float r, float, float, float) override { calls.push_back("blend " + std::to_string(r)); }
  void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) override {
    constants.emplace_back(bytes.begin(), bytes.end());
    calls.push_back("constants " + std::to_string(static_cast<int>(stage)) + " " + std::to_string(slot));
  }
  void SetTextures(NativeShaderStage, std::uint32_t slot, NativeBackendTexture*) override {
    calls.push_back("texture " + std::to_string(slot));
  }
  void SetSamplers(NativeShaderStage, std::uint32_t slot, NativeBackendSampler*) override {
    calls.push_back("sampler " + std::to_string(slot));
  }
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors, NativeBackendRenderTarget* depth) override {
    colour_targets.assign(colors.begin(), colors.end());
    depth_target = depth;
  }
  void SetViewport(const NativeBackendViewport& v) override { viewport = v; }
  void SetScissor(const NativeBackendScissor& s, bool enabled) override {
    scissor = s;
    scissor_enabled = enabled;
  }
  void DrawIndexed(std::uint32_t count, std::uint32_t first, std::int32_t) override {
    // The base vertex is dropped: three indices from index 3 give "indexed 3 3".
    calls.push_back("indexed " + std::to_string(count) + " " + std::to_string(first));
  }
  void DrawIndexedInstanced(std::uint32_t count, std::uint32_t instances, std::uint32_t, std::int32_t,
                            std::uint32_t) override {
    // Keeps the index and instance counts, as in "instanced 3 x2"; the first index, base vertex
    // and first instance are not recorded.
    calls.push_back("instanced " + std::to_string(count) + " x" + std::to_string(instances));
  }

  std::size_t Count(const std::string& prefix) const {
    std::size_t n = 0;
    // rfind from position 0 matches at the start of the line only. A prefix also matches longer
    // numbers: "texture 1" counts "texture 10" too.
    for (const std::string& call : calls) n += call.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

// Buffers that keep their bytes, and the recorder above as recorder 0.
class SceneTestBackend final : public testing::FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override {
    // Incremented first, so the first buffer gets 1 and the counter equals the number of buffers
    // requested.
    return std::make_unique<testing::MeshTestBuffer>(++buffers, desc, initial);
  }
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }
  // Refused unless a test asks for pipelines and samplers.
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc&) override {
    if (!creates) return nullptr;
    // The back end owns the pipeline. The vector may reallocate as it grows, but the pipeline
    // stays on the heap, so the returned pointer holds until its entry is removed.
    return created_pipelines.emplace_back(std::make_unique<SceneTestPipeline>()).get();
  }
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc&) override {
    if (!creates) return nullptr;
    return created_samplers.emplace_back(std::make_unique<SceneTestSampler>()).get();
  }

  SceneTestRecorder recorder;
  int buffers = 0;
  bool creates = false;
  std::vector<std::unique_ptr<SceneTestPipeline>> created_pipelines;
  std::vector<std::unique_ptr<SceneTestSampler>> created_samplers;
};

inline NativeSceneMatrix Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The offset sits in elements 12 to 14, for row vectors: the point (1, 0, 0) under Translation(2,
// 0, 0) gets x = 1 * 1 + 2 = 3.
inline NativeSceneMatrix Translation(float x, float y, float z) {
  NativeSceneMatrix m = Identity();
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

// One mesh on one back end; its pipelines keep their world at vertex slot 1, offset 64.
struct SceneWorld {
  // Only instanced_pipeline gets a variant, so pipeline stands for the case that has none. The
  // variant's own patch fields keep their defaults.
  SceneWorld() {
    instanced_pipeline.instanced_variant = &instanced_variant;
    for (NativeBackendPipeline* p :
         {static_cast<NativeBackendPipeline*>(&pipeline), static_cast<NativeBackendPipeline*>(&instanced_pipeline)}) {
      p->patch_slot = 1;
      p->patch_offset = 64;
    }
  }

  // Declared first because backend and colored use it in their initializers; it is also destroyed
  // last.
  SceneTestBackend scene_backend;
  // Non-owning: the back end is a member.
  std::shared_ptr<NativeRenderBackend> backend{std::shared_ptr<void>(), &scene_backend};
  struct Mesh {
    explicit Mesh(NativeRenderBackend& b)
        : mesh(std::make_unique<NativeIndexedMesh>(b, shader.View(), declaration, demo::kGuestMeshVertexStride,
                                                   vertices, indices, 2, false, nullptr, nullptr, nullptr, 0,
                                                   nullptr)) {}
    MeshTestShader shader{{FloatInput("POSITION"), FloatInput("COLOR")}};
    std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
    // Two triangles over four vertices. Draw() takes the first, and Draw(3, 3) takes the second,
    // 2, 1, 3.
    std::vector<std::uint8_t> indices = Indices16({0, 1, 2, 2, 1, 3});
    std::vector<std::uint8_t> vertices = ColoredVertices(4);
    // Must stay the last member: its initializer reads the shader, declaration, indices and
    // vertices above, which have to be built by then.
    std::unique_ptr<NativeIndexedMesh> mesh;
  } colored{scene_backend};
  SceneTestPipeline pipeline;
  SceneTestPipeline instanced_pipeline;
  SceneTestPipeline instanced_variant;
  std::shared_ptr<NativeBackendTexture> texture = std::make_shared<SceneTestTexture>();
  SceneTestSampler sampler;

  std::shared_ptr<const NativeRetainedDraw> Draw(std::uint32_t first = 0, std::uint32_t count = 3) const {
    return colored.mesh->MakeRetainedDraw(backend, first, count, 0);
  }

  // A vertex buffer of 128 bytes with the world at 64 (transposed as asked)
  // and a view-projection at 0, one texture and one sampler.
  NativeSceneMaterialRef Material(bool instanced = true, std::uint8_t transposed = 0, std::uint8_t fill = 0) const {
    // Slot 1 and offset 64 match patch_slot and patch_offset from the constructor, so change them
    // together. The 64-byte world takes bytes 64 to 127, the end of the buffer. A different fill
    // gives materials whose constants differ.
    NativeSceneConstantBuffer buffer{0, 1, std::vector<std::uint8_t>(128, fill), {{3, 0, 0}, {0, 64, transposed}}};
    std::vector<NativeSceneConstantBuffer> constants;
    constants.push_back(std::move(buffer));
    // The method is const but the binding takes a mutable pointer, hence the cast; the members
    // themselves are not const.
    const NativeSceneSamplerBinding samplers[] = {{0, const_cast<SceneTestSampler*>(&sampler)}};
    NativeBackendPipeline* p =
        instanced ? const_cast<SceneTestPipeline*>(&instanced_pipeline) : const_cast<SceneTestPipeline*>(&pipeline);
    return std::make_shared<const NativeSceneMaterial>(
        backend, p, std::move(constants), std::vector<NativeSceneTextureBinding>{{0, texture}}, samplers, std::nullopt);
  }

  NativeSceneObjectDesc Object(NativeSceneMatrix world = Identity(), NativeSceneMaterialRef material = nullptr) const {
    NativeSceneObjectDesc desc;
    desc.geometry = Draw();
    // Without a material, each call builds a new one, so objects meant to share a material must be
    // passed the same reference.
    desc.material = material ? std::move(material) : Material();
    desc.world = world;
    return desc;
  }
};

}  // namespace qel::native::test
