#pragma once

// What the draw hooks do on the Direct3D 11 context of the scene, behind
// small interfaces: the render-state objects of a render-state key, the
// direct path's binds and draws, and occlusion queries. This header names
// no Direct3D type, so the hooks' logic runs against fakes off Windows.
// Everything here runs under the bridge mutex.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace qel::native {

class ShaderBindings;
class NativeIndexedMesh;
struct NativeViewport;

// The blend, depth-stencil and rasterizer states of one render-state key.
class NativeD3D11StateObject {
 public:
  virtual ~NativeD3D11StateObject() = default;
  virtual bool UsesBlendFactor() const = 0;
  // Binds with the factor (1, 1, 1, 1); a state that blends against a
  // constant refuses.
  virtual void Bind() = 0;
  // "invalid native constant blend factor" for a channel that is not finite
  // or outside [0, 1].
  virtual void BindWithBlendFactor(const std::array<float, 4>& factor) = 0;
};

class NativeD3D11OcclusionQuery {
 public:
  virtual ~NativeD3D11OcclusionQuery() = default;
  virtual void End() = 0;
  // The sample count once ready; never flushes.
  virtual std::optional<std::uint64_t> TryRead() = 0;
};

class NativeD3D11DirectDraw {
 public:
  virtual ~NativeD3D11DirectDraw() = default;
  // Creates the state objects of the six render words on the device;
  // translation refusals and "native render state creation failed" throw.
  virtual std::unique_ptr<NativeD3D11StateObject> CreateRenderState(const std::array<std::uint32_t, 6>& words) = 0;
  // Re-binds the guest's current targets and viewport on the context.
  virtual void RestoreGuestTargets() = 0;
  virtual void ApplyViewport(const NativeViewport& viewport) = 0;
  // The set's shader, constant buffers, views and samplers.
  virtual void BindShaderSet(ShaderBindings& set) = 0;
  // Only the set's constant buffers (dirty ones refilled first).
  virtual void BindShaderConstants(ShaderBindings& set) = 0;
  virtual void DrawTriangles(const NativeIndexedMesh& mesh, std::uint32_t first, std::uint32_t count,
                             std::int32_t base) = 0;
  // A begun occlusion query; null when none can be created.
  virtual std::shared_ptr<NativeD3D11OcclusionQuery> BeginOcclusionQuery() = 0;
};

}  // namespace qel::native
