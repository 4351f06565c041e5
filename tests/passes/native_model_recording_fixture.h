#pragma once

// Programs, geometry and a capture for the models frame's recording: one
// back end both share (so rows are drawable), programs made from named
// constants, and a capture that makes a fresh material per call and keeps
// the constants it was asked to bind.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native_graphics/passes/native_model_rows.h"
#include "native_graphics/scene/native_scene_material.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "test_support/fake_render_backend.h"

namespace qel::native::models_test {

class RecordingTestPipeline final : public NativeBackendPipeline {
 public:
  bool UsesBlendFactor() const override { return false; }
};

struct RecordingWorld {
  std::shared_ptr<NativeRenderBackend> backend = std::make_shared<testing::FakeRenderBackend>();
  RecordingTestPipeline pipeline;
  int captures = 0;
  std::uint8_t blended = 0;
  std::vector<std::vector<NativeMaterialConstantRecord>> captured;

  // Register class 1: vertex, float, global.
  static NativeMaterialConstantRecord Constant(const std::string& name, std::size_t bytes,
                                               std::uint32_t register_class = 1) {
    return {register_class, name, std::vector<std::uint8_t>(bytes), 0,
            NativeConstantRefreshedPerFrame(register_class, name)};
  }

  std::shared_ptr<const NativeSceneGroupMaterial> Program(std::vector<NativeMaterialConstantRecord> constants = {},
                                                          std::vector<NativeMaterialStateOverride> overrides = {}) {
    auto program = std::make_shared<NativeSceneMaterialProgram>();
    program->backend = backend;
    program->state_overrides = std::move(overrides);
    auto group = std::make_shared<NativeSceneGroupMaterial>();
    group->program = program;
    group->constants = std::move(constants);
    return group;
  }

  std::shared_ptr<const NativeRetainedDraw> Geometry(std::shared_ptr<NativeRenderBackend> other = nullptr) {
    return std::make_shared<NativeRetainedDraw>(other ? other : backend, nullptr, nullptr, nullptr, 0, 0, 36, 0);
  }

  NativeModelCaptureWork Capture() {
    return [this](const NativeModelCaptureRequest& request) {
      ++captures;
      captured.push_back(request.constants);
      NativeModelCaptureRecord record;
      record.material = std::make_shared<const NativeSceneMaterial>(
          backend, &pipeline, std::vector<NativeSceneConstantBuffer>{}, std::vector<NativeSceneTextureBinding>{},
          std::span<const NativeSceneSamplerBinding>{}, std::nullopt);
      record.camera = NativeSceneView{};
      record.blended = blended;
      return record;
    };
  }
};

}  // namespace qel::native::models_test
