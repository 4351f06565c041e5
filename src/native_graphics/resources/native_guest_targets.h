#pragma once

// Which native surface stands for the guest's current target, and putting
// the guest's targets back on the Direct3D 11 context after native work
// changed its bindings. The surface registries are kept by the resource
// hooks; the caller holds the bridge mutex.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "native_graphics/backend/native_render_backend.h"

struct ID3D11DeviceContext;
struct ID3D11RenderTargetView;
struct ID3D11DepthStencilView;

namespace qel::native {

struct NativeGuestSurfaceEntry {
  NativeBackendRenderTarget* target = nullptr;
  ID3D11RenderTargetView* render_target_view = nullptr;
  ID3D11DepthStencilView* depth_stencil_view = nullptr;
  ID3D11RenderTargetView* depth_colour_view = nullptr;  // depth surfaces drawn as colour
  std::uint32_t format = 0;
  std::uint32_t sample_count = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const void* auxiliary_reference = nullptr;
  std::uint32_t auxiliary_value = 0;
};

// What the two lookups read of the bridge.
struct NativeGuestTargetState {
  std::uint32_t current_scope = 0;
  std::uint32_t current_colour_surface = 0;
  std::uint32_t current_depth_surface = 0;
  std::unordered_map<std::uint32_t, NativeGuestSurfaceEntry> registered_targets;
  std::unordered_map<std::uint32_t, NativeGuestSurfaceEntry> render_surfaces;
  // The open native scene's colour surface, for callers drawing into the
  // scene: it stands for the guest's target when no scope, colour or depth
  // surface is current. Restoring ignores it.
  std::optional<NativeGuestSurfaceEntry> open_scene_surface;
  ID3D11DeviceContext* d3d11_context = nullptr;
  std::uint64_t* bound_state_epoch = nullptr;
};

struct NativeTargetDescription {
  NativeBackendRenderTarget* target = nullptr;
  std::uint32_t present = 0;
  const void* auxiliary_reference = nullptr;
  std::uint32_t format = 0;
  std::uint32_t auxiliary_value = 0;
  std::uint32_t sample_count = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

NativeTargetDescription DescribeCurrentTargetLocked(const NativeGuestTargetState& state);

// Advances the bound-state epoch; without a context that is all.
void RestoreGuestTargetsLocked(const NativeGuestTargetState& state);

}  // namespace qel::native
