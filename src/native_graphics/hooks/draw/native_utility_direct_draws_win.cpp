/*
 * Draws position triangles and textured quads through the bridge's immediate context, building one
 * vertex stream per vertex program on first use and reusing it afterwards.
 */
#include "native_graphics/hooks/draw/native_utility_direct_draws.h"

#include <map>
#include <memory>
#include <stdexcept>

#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_position_triangle_stream.h"
#include "native_graphics/resources/native_post_quad_stream.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

// One stream per vertex program, for the run; under the bridge mutex.
std::map<const void*, std::unique_ptr<NativePositionTriangleStream>> g_streams;
// Kept apart from the triangle streams because one program could be asked for either vertex
// format.
std::map<const void*, std::unique_ptr<NativePostQuadStream>> g_quad_streams;

// Runs before the maps are touched, so a missing device or context adds no entry and is never
// dereferenced.
void RequireContext(const Bridge& bridge) {
  if (!bridge.d3d11_device || !bridge.d3d11_context) {
    throw std::runtime_error("native utility direct draw has no Direct3D 11 context");
  }
}

}  // namespace

void DrawNativePositionTrianglesDirect(Bridge& bridge, const ShaderBindings& vertex, NativeByteSpan guest) {
  RequireContext(bridge);
  // The lookup inserts an empty pointer for a new program. If building the stream throws, that
  // empty entry stays and the next call tries again.
  std::unique_ptr<NativePositionTriangleStream>& stream = g_streams[vertex.BytecodeIdentity()];
  if (!stream) stream = std::make_unique<NativePositionTriangleStream>(bridge.d3d11_device.get(), vertex.Shader());
  stream->Draw(*bridge.d3d11_context, guest);
}

void DrawNativePostQuadsDirect(Bridge& bridge, const ShaderBindings& vertex, NativeByteSpan guest) {
  RequireContext(bridge);
  std::unique_ptr<NativePostQuadStream>& stream = g_quad_streams[vertex.BytecodeIdentity()];
  if (!stream) stream = std::make_unique<NativePostQuadStream>(bridge.d3d11_device.get(), vertex.Shader());
  stream->Draw(*bridge.d3d11_context, guest);
}

}  // namespace qel::native
