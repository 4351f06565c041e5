#pragma once

// What the indexed draw finds bound for one device before it draws: the
// published and the active shader pair, stream 0, the index buffer and the
// declaration in the setters' maps, and an 8 x 8 full scene open for the
// owner. The tests and the benchmark of the override set it up alike.

#include <cstdint>
#include <vector>

#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"

namespace qel::native::testing {

struct IndexedDrawBindings {
  std::uint32_t device = 0;
  std::uint32_t vertex_buffer = 0;
  std::uint32_t stride = 16;
  std::uint32_t index_buffer = 0;
  std::uint32_t declaration = 0;
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  std::uint32_t scene_owner = 0;
};

// Bridge mutex held.
inline void BindIndexedDrawLocked(Bridge& bridge, NativeRenderBackend& surfaces, const IndexedDrawBindings& b,
                                  const std::vector<std::uint8_t>& declaration) {
  PublishNativeShaderBinding(bridge.render_state->shader_pairs, b.device, 0, b.vertex_shader);
  PublishNativeShaderBinding(bridge.render_state->shader_pairs, b.device, 1, b.pixel_shader);
  ActivationObservationLocked().active_vertex_shader = b.vertex_shader;
  ActivationObservationLocked().active_pixel_shader = b.pixel_shader;
  NativeGeometryBindings& bindings = ProcessGeometryBindings();
  bindings.streams[{b.device, 0}] = NativeStreamBinding{b.vertex_buffer, 0, b.stride};
  bindings.index_buffers[b.device] = b.index_buffer;
  bindings.declarations[b.device] = b.declaration;
  ResourcesLocked(bridge).declarations[b.declaration] = MakeNativeDeclaration(NativeByteSpan(declaration));
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  scenes.scenes.insert_or_assign(
      b.scene_owner, NativeFullScene(NativeRenderSurface(surfaces, 8, 8, kNativeSceneColourFormat, 1),
                                     NativeDepthTarget(surfaces, 8, 8, kNativeSceneDepthFormat, 1, 0.0f, false), 1));
  scenes.open_owner = b.scene_owner;
}

}  // namespace qel::native::testing
