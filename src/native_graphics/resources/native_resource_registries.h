#pragma once

// The registries the resource hooks keep of the guest's GPU resources:
// shaders, textures, texture allocations, depth targets, surface
// descriptions, render targets and the render-target scopes. Keys are
// guest addresses (never host pointers into guest memory). Part of the
// bridge's resources; every access holds the bridge mutex.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/resources/native_bridge_texture.h"
#include "native_graphics/resources/native_depth_target.h"
#include "native_graphics/resources/native_parameter_upload_cache.h"
#include "native_graphics/resources/native_render_surface.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

// 64-bit FNV-1a over the key's four bytes, low byte first.
struct NativeGuestKeyHash {
  std::size_t operator()(std::uint32_t key) const noexcept {
    return static_cast<std::size_t>(Fnv1a64Append(kFnv1a64OffsetBasis, key));
  }
};

template <class Value>
using NativeGuestKeyMap = std::unordered_map<std::uint32_t, Value, NativeGuestKeyHash>;

// One compiled guest shader as registration leaves it.
struct RegisteredShader {
  std::uint32_t owner = 0;
  std::unique_ptr<ShaderBindings> bindings;
  // Vertex shaders only: the reversed-depth variant.
  std::unique_ptr<ShaderBindings> reversed_bindings;
  std::uint64_t source_hash = 0;
  // The effect source's length in bytes (with the hash, its identity).
  std::uint64_t source_length = 0;
  // Both variants have the same constant layout, so they may share uploads.
  bool same_layout = false;
  // The 2D canvas constants' last guest values (slot 0 the scale, slot 1 the
  // offset; guest byte order) and which slots hold one (bit per slot).
  std::array<std::array<std::uint8_t, 16>, 2> canvas_constants{};
  std::uint32_t canvas_presence = 0;
  // The activations' parameter uploads by material parameter groups.
  NativeParameterUploadCache upload_cache;
  // Vertex shaders: the register bindings of each published program that
  // activated with it, by the program's identity (held weakly); the values
  // are the draw hooks' immutable binding lists.
  std::map<std::weak_ptr<const void>, std::shared_ptr<const void>, std::owner_less<>> published_registers;
};

// The guest allocation function's arguments (r3 to r10) and its caller.
struct NativeTextureAllocation {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
  std::uint32_t levels = 0;
  std::uint32_t usage = 0;
  std::uint32_t format = 0;
  std::uint32_t pool = 0;
  std::uint32_t type = 0;
  std::uint32_t caller = 0;
};

// A guest device surface as allocated; multisample 0 none, 1 two, 2 four samples.
struct NativeSurfaceDescription {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::uint32_t multisample = 0;
};

// A guest render target (keyed by its owner record) and its native surface.
struct NativeRenderTargetEntry {
  std::uint32_t texture = 0;
  std::uint32_t surface = 0;
  NativeRenderSurface native;
};

struct NativeRenderTargetScope {
  std::uint32_t owner = 0;
  std::uint32_t previous_colour_target = 0;
};

// What the draw hooks cache of the shaders they bound; shader registration
// and release reset it, since its entries may name replaced shaders.
struct NativeDrawShaderCache {
  std::uint32_t last_vertex_handle = 0;
  std::uint32_t last_pixel_handle = 0;
  bool program_bound = false;
  std::uint64_t activation_cache_clears = 0;
  std::uint64_t pair_resets = 0;
};

struct NativeResourceRegistries {
  NativeGuestKeyMap<RegisteredShader> shaders;
  // Advanced on every registration and every release of an owner; draw
  // hooks compare it with their caches.
  std::uint64_t shader_generation = 0;
  NativeGuestKeyMap<NativeBridgeTexture> textures;
  NativeGuestKeyMap<NativeTextureAllocation> texture_allocations;
  NativeGuestKeyMap<NativeDepthTarget> depth_targets;
  NativeGuestKeyMap<NativeSurfaceDescription> surface_descriptions;
  NativeGuestKeyMap<NativeRenderTargetEntry> render_targets;
  std::vector<NativeRenderTargetScope> render_target_scopes;
  // The guest surface handle native colour work goes to; 0 for none.
  std::uint32_t current_colour_target = 0;

  NativeDrawShaderCache draw_shader_cache;

  // Counters for the log lines.
  std::uint64_t render_target_begins = 0;
  std::uint64_t valid_resolves = 0;
  std::uint64_t unwritten_resolves = 0;
  std::uint64_t texture_loads = 0;
  std::uint64_t texture_errors = 0;
  std::uint32_t placement_logs = 0;
};

}  // namespace qel::native
