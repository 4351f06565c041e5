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
#include <vector>

namespace qel::native {

class NativeBackendTexture;
class ShaderBindings;
class NativeIndexedMesh;
struct NativeViewport;

// Render target 0 of a blend state, D3D11 enumeration values as numbers.
struct NativeD3D11BlendTarget {
  bool enabled = false;
  std::uint32_t src = 0;
  std::uint32_t dest = 0;
  std::uint32_t op = 0;
  std::uint32_t src_alpha = 0;
  std::uint32_t dest_alpha = 0;
  std::uint32_t alpha_op = 0;
  std::uint32_t mask = 0;
  bool needs_factor = false;
  bool replicate_alpha = false;
};

// A texture's view and resource as the diagnostics describe them.
struct NativeD3D11TextureDescription {
  std::uint32_t view_format = 0;
  std::uint32_t resource_format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mips = 0;
};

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
  // Render target 0 of the blend state; none for a state without one.
  virtual std::optional<NativeD3D11BlendTarget> BlendTarget() const { return std::nullopt; }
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
  virtual void DrawLines(const NativeIndexedMesh& mesh, std::uint32_t first, std::uint32_t count,
                         std::int32_t base) = 0;
  // A begun occlusion query; null when none can be created.
  virtual std::shared_ptr<NativeD3D11OcclusionQuery> BeginOcclusionQuery() = 0;

  // Diagnostics. The clip-space positions the bound vertex shader of
  // `vertex` makes for the triangles first..first+count (stream output read
  // back); the range is checked again, refusals throw.
  virtual std::vector<std::array<float, 4>> CaptureClipPositions(const NativeIndexedMesh& mesh,
                                                                 const ShaderBindings& vertex, std::uint32_t first,
                                                                 std::uint32_t count, std::int32_t base) = 0;
  // None for a texture of another back end or without a 2D resource.
  virtual std::optional<NativeD3D11TextureDescription> DescribeTexture(NativeBackendTexture& texture) = 0;
};

}  // namespace qel::native
