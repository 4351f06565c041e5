#pragma once

// Everything a retained scene object needs besides its geometry to be drawn
// natively: pipeline, constant buffers with the places where camera and
// world matrices go at record time, pixel textures and samplers, and an
// optional blend factor. Immutable once built and always shared as
// std::shared_ptr<const NativeSceneMaterial>; the render side reads shared
// materials without locks.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

// The integer is the binding's `kind`; values above 5 are refused.
enum class NativeSceneMatrixKind : std::uint32_t {
  World = 0,
  View = 1,
  Projection = 2,
  ViewProjection = 3,
  WorldViewProjection = 4,
  TransposedView = 5,
};

struct NativeSceneMatrixBinding {
  std::uint32_t kind = 0;
  // Byte offset of a 4x4 float matrix inside its buffer.
  std::uint32_t offset = 0;
  std::uint8_t transposed = 0;
  bool operator==(const NativeSceneMatrixBinding&) const = default;
};

struct NativeSceneConstantBuffer {
  std::uint32_t stage = 0;  // 0 vertex, 1 pixel
  std::uint32_t slot = 0;   // 0 to 13
  std::vector<std::uint8_t> bytes;
  std::vector<NativeSceneMatrixBinding> matrices;
};

struct NativeSceneTextureBinding {
  std::uint32_t slot = 0;  // 0 to 15
  std::shared_ptr<NativeBackendTexture> texture;
};

struct NativeSceneSamplerBinding {
  std::uint32_t slot = 0;                   // 0 to 15
  NativeBackendSampler* sampler = nullptr;  // owned by the back end
};

using NativeSceneBlendFactor = std::optional<std::array<float, 4>>;

class NativeSceneMaterial final {
 public:
  // Throws std::runtime_error on the first rule broken; nothing is kept.
  // `pipeline` must not be null.
  NativeSceneMaterial(std::shared_ptr<NativeRenderBackend> backend, NativeBackendPipeline* pipeline,
                      std::vector<NativeSceneConstantBuffer> constants, std::vector<NativeSceneTextureBinding> textures,
                      std::span<const NativeSceneSamplerBinding> samplers, NativeSceneBlendFactor blend_factor);
  NativeSceneMaterial(const NativeSceneMaterial&) = delete;
  NativeSceneMaterial& operator=(const NativeSceneMaterial&) = delete;

  // FNV-1a over the contents, computed on first use and kept; the store's
  // operations call it under the bridge mutex.
  std::uint64_t Hash() const;

  const std::shared_ptr<NativeRenderBackend>& backend() const { return backend_; }
  NativeBackendPipeline& pipeline() const { return *pipeline_; }
  const std::vector<NativeSceneConstantBuffer>& constants() const { return constants_; }
  const std::vector<NativeSceneTextureBinding>& textures() const { return textures_; }
  const std::vector<NativeSceneSamplerBinding>& samplers() const { return samplers_; }
  const NativeSceneBlendFactor& blend_factor() const { return blend_factor_; }
  // The world binding that instanced drawing replaces; meaningful when instanced().
  const NativeSceneMatrixBinding& instance_world() const { return instance_world_; }
  bool instanced() const { return instanced_; }

 private:
  std::shared_ptr<NativeRenderBackend> backend_;
  NativeBackendPipeline* pipeline_ = nullptr;
  std::vector<NativeSceneConstantBuffer> constants_;
  std::vector<NativeSceneTextureBinding> textures_;
  std::vector<NativeSceneSamplerBinding> samplers_;
  NativeSceneBlendFactor blend_factor_;
  NativeSceneMatrixBinding instance_world_;
  bool instanced_ = false;
  mutable std::atomic<std::uint64_t> hash_{0};
};

using NativeSceneMaterialRef = std::shared_ptr<const NativeSceneMaterial>;

// Same back end, pipeline, buffers, texture objects, samplers and blend
// factor (compared as floats: NaN never equal, +0 equal to -0).
bool NativeSceneBindingsEqual(const NativeSceneMaterial& a, const NativeSceneMaterial& b);

}  // namespace qel::native
