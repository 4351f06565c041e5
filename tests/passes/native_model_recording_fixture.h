/*
 * Supplies in-memory doubles for the parts a models frame draws with, and records what was asked
 * of them. RecordingWorld owns these parts: Program and Geometry make the inputs for a draw, and
 * Capture returns a callable that answers requests from the world's current settings and logs them
 * in its public members. A test sets those members before a build and reads the counts after it.
 * The callable and the materials point back into the world, so the world must stay in place and
 * outlive both.
 */
#pragma once

// Programs, geometry and a capture for the models frame's recording: one
// back end both share (so rows are drawable), programs made from named
// constants, and a capture that makes a fresh material per call and keeps
// the constants it was asked to bind.

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "native_graphics/passes/native_full_frame_models.h"
#include "native_graphics/passes/native_model_rows.h"
#include "native_graphics/resources/native_index_buffer.h"
#include "native_graphics/resources/native_vertex_buffer.h"
#include "native_graphics/scene/native_scene_material.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "test_support/fake_render_backend.h"
#include "test_support/null_recorder.h"
#include "passes/native_models_frame_fixture.h"

namespace qel::native::models_test {

// Frustum() as the guest view's camera block.
inline NativeFullFrameModelCamera FrustumCamera() {
  // The camera comes as one flat run of floats. k is not reset between the loops, so the matrices
  // take the first values and the block goes on where they stop; the last three are taken by fixed
  // index.
  const NativeModelCullCamera floats = Frustum();
  NativeFullFrameModelCamera camera;
  std::size_t k = 0;
  // bit_cast keeps the bit pattern, as the guest's words hold floats: 1.0f becomes 0x3F800000 and
  // not 1.
  for (auto& w : camera.view.matrices) w = std::bit_cast<std::uint32_t>(floats[k++]);
  for (auto& w : camera.view.block) w = std::bit_cast<std::uint32_t>(floats[k++]);
  camera.view.word_384 = std::bit_cast<std::uint32_t>(floats[40]);
  camera.view.word_388 = std::bit_cast<std::uint32_t>(floats[41]);
  camera.view.word_400 = std::bit_cast<std::uint32_t>(floats[42]);
  camera.lod_scale = 1.0f;
  return camera;
}

class RecordingTestPipeline final : public NativeBackendPipeline {
 public:
  bool UsesBlendFactor() const override { return false; }
};

// Counts the draws its recorder is given.
class CountingRecorder final : public testing::NullRecorder {
 public:
  void DrawIndexed(std::uint32_t, std::uint32_t, std::int32_t) override { ++draws; }
  // One draw however many instances it has: a DrawIndexed and an instanced draw of three leave
  // draws at 2 and drawn_instances at 3.
  void DrawIndexedInstanced(std::uint32_t, std::uint32_t instances, std::uint32_t, std::int32_t,
                            std::uint32_t) override {
    ++draws;
    drawn_instances += instances;
  }
  std::uint64_t draws = 0;
  std::uint64_t drawn_instances = 0;
};

// Keeps a size and no bytes, so a test cannot read contents back from it.
class SizedBuffer final : public NativeBackendBuffer {
 public:
  explicit SizedBuffer(std::uint64_t size) : size_(size) {}
  std::uint64_t Size() const override { return size_; }

 private:
  std::uint64_t size_;
};

class CountingBackend final : public testing::FakeRenderBackend {
 public:
  // The initial bytes are dropped; the description's size is all that is kept.
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc, NativeByteSpan) override {
    return std::make_unique<SizedBuffer>(desc.size);
  }
  // Every index gives the same recorder, so the counts are totals for the back end.
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }
  CountingRecorder recorder;
};

// Builds a fresh material per palette and keeps the constants of each.
class CountingPaletteCapture final : public NativeModelPaletteCapture {
 public:
  CountingPaletteCapture(std::shared_ptr<NativeRenderBackend> backend, NativeBackendPipeline* pipeline)
      : backend_(std::move(backend)), pipeline_(pipeline) {}
  NativeSceneMaterialRef Build(std::span<const NativeNamedConstant> constants) override {
    // The span is a view of the caller's constants, so they are copied to be readable after the
    // call. Entry i of `built` belongs to the i-th call.
    built.emplace_back(constants.begin(), constants.end());
    made = std::make_shared<const NativeSceneMaterial>(
        backend_, pipeline_, std::vector<NativeSceneConstantBuffer>{}, std::vector<NativeSceneTextureBinding>{},
        std::span<const NativeSceneSamplerBinding>{}, std::nullopt);
    return made;
  }
  std::vector<std::vector<NativeNamedConstant>> built;
  // The latest material only; a test that needs an earlier one has to hold its own reference.
  NativeSceneMaterialRef made;

 private:
  std::shared_ptr<NativeRenderBackend> backend_;
  // Not owned: it points at the world's pipeline member.
  NativeBackendPipeline* pipeline_;
};

struct RecordingWorld {
  std::shared_ptr<CountingBackend> counting = std::make_shared<CountingBackend>();
  // The same object as `counting`, seen through the interface. It is initialised from `counting`
  // and so has to be declared after it.
  std::shared_ptr<NativeRenderBackend> backend = counting;
  // Held by value with its address given to every material, so moving the world would leave them
  // pointing at the old place.
  RecordingTestPipeline pipeline;
  int captures = 0;
  // Rigid rows' captures for their object materials, kept in `palettes`.
  int base_captures = 0;
  // Copied into each material capture as it is made, so a test can change it between builds.
  std::uint8_t blended = 0;
  // Runs in step with `reversed`: index i of both belongs to the same request. Base captures add
  // to neither.
  std::vector<std::vector<NativeMaterialConstantRecord>> captured;
  std::vector<std::uint8_t> reversed;
  // The camera matrices (their kinds) the captured materials bind; none:
  // a material that reads no camera matrix.
  std::vector<NativeSceneMatrixKind> camera_matrices;
  // When set, skinned captures carry palette captures, kept here.
  bool palette_captures = false;
  std::vector<std::shared_ptr<CountingPaletteCapture>> palettes;

  // Register class 1: vertex, float, global.
  static NativeMaterialConstantRecord Constant(const std::string& name, std::size_t bytes,
                                               std::uint32_t register_class = 1) {
    // The bytes are zero and just their number matters. The per-frame flag comes from the real
    // rule for class and name, so a test constant is refreshed exactly when a real one of that
    // name would be.
    return {register_class, name, std::vector<std::uint8_t>(bytes), 0,
            NativeConstantRefreshedPerFrame(register_class, name)};
  }

  std::shared_ptr<const NativeSceneGroupMaterial> Program(std::vector<NativeMaterialConstantRecord> constants = {},
                                                          std::vector<NativeMaterialStateOverride> overrides = {}) {
    // Each call makes a new program and group, so two calls give materials that differ by address
    // even with equal contents.
    auto program = std::make_shared<NativeSceneMaterialProgram>();
    program->backend = backend;
    program->state_overrides = std::move(overrides);
    auto group = std::make_shared<NativeSceneGroupMaterial>();
    group->program = program;
    group->constants = std::move(constants);
    return group;
  }

  // A triangle of three float3 positions.
  std::shared_ptr<const NativeRetainedDraw> Geometry(std::shared_ptr<NativeRenderBackend> other = nullptr) {
    // Passing another back end changes the recorded owner alone; the buffers still come from
    // `counting`. This gives a draw whose back end does not match its program's.
    const std::shared_ptr<NativeRenderBackend> owner = other ? other : backend;
    // 36 bytes are three vertices of 12, and the 6 below are three indices of 2. All are zero, as
    // the positions are not looked at here.
    const std::vector<std::uint8_t> vertices(36, 0);
    const std::vector<std::uint8_t> indices(6, 0);
    auto vertex = std::make_shared<NativeVertexBuffer>(
        *counting, std::vector<NativeVertexConversion>{{0, 0, 3, kGuestTypeFloat3}}, 12, 12, vertices, false, nullptr, 0);
    auto index = std::make_shared<NativeIndexBuffer>(*counting, indices, 2, nullptr);
    auto layout = std::make_shared<NativeOwnedInputLayout>();
    layout->Append({"POSITION", 0, 6, 0, 0, 0, 0});
    return std::make_shared<NativeRetainedDraw>(owner, vertex, index, layout, 12, 0, 3, 0);
  }

  NativeModelCaptureWork Capture() {
    return [this](const NativeModelCaptureRequest& request) {
      NativeModelCaptureRecord record;
      // Base requests get a palette capture and no material, and return before the counters below,
      // so `captures` and `captured` speak of full captures alone.
      if (request.base) {
        ++base_captures;
        palettes.push_back(std::make_shared<CountingPaletteCapture>(backend, &pipeline));
        record.paletteCapture = palettes.back();
        return record;
      }
      ++captures;
      captured.push_back(request.constants);
      reversed.push_back(request.reversed_depth);
      std::vector<NativeSceneConstantBuffer> buffers;
      // With no kinds listed the material has no constant buffer at all, rather than an empty one.
      if (!camera_matrices.empty()) {
        NativeSceneConstantBuffer& buffer = buffers.emplace_back();
        // A matrix is 16 floats, or 64 bytes: two kinds make a buffer of 128 bytes with the
        // matrices at offsets 0 and 64.
        buffer.bytes.resize(64 * camera_matrices.size());
        for (std::size_t i = 0; i < camera_matrices.size(); ++i) {
          buffer.matrices.push_back({static_cast<std::uint32_t>(camera_matrices[i]), static_cast<std::uint32_t>(64 * i), 1});
        }
      }
      record.material = std::make_shared<const NativeSceneMaterial>(
          backend, &pipeline, std::move(buffers), std::vector<NativeSceneTextureBinding>{},
          std::span<const NativeSceneSamplerBinding>{}, std::nullopt);
      record.camera = NativeSceneView{};
      record.blended = blended;
      // As the program's binding: the reversed-depth vertex variant.
      record.pipelineVariant = request.reversed_depth;
      // Both conditions are needed: a rigid request gets no palette capture here even with the
      // setting on. `palettes` is shared with the base captures, so its order is that of the
      // requests.
      if (palette_captures && request.skinned) {
        palettes.push_back(std::make_shared<CountingPaletteCapture>(backend, &pipeline));
        record.paletteCapture = palettes.back();
      }
      return record;
    };
  }
};

}  // namespace qel::native::models_test
