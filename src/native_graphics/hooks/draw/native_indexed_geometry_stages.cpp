/*
 * Adapts the override's call record to the geometry step and back. Each stage rebuilds a temporary
 * draw from the call, so whatever a later stage needs has to be stored in the call before the
 * stage returns. Ownership therefore runs first and writes the buffer addresses and sizes into the
 * call's input. The geometry stage builds its draw from them and leaves the mesh behind, and the
 * statistics stage takes that mesh as its sign to log.
 */
#include "native_graphics/hooks/draw/native_indexed_geometry_stages.h"

#include <optional>
#include <stdexcept>

#include "native_graphics/hooks/draw/native_indexed_geometry.h"
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

// Shared by the declaration and the vertex shader lookups, so a failure of either reaches the
// caller as the same out_of_range text.
[[noreturn]] void MissingKey() { throw std::out_of_range("invalid map<K, T> key"); }

NativeIndexedGeometryDraw DrawOf(const NativeIndexedCall& call) {
  const NativeIndexedInput& in = call.input;
  NativeIndexedGeometryDraw draw;
  draw.request = call.request;
  draw.device = call.args.device;
  draw.primitive = call.args.primitive;
  // Reads the argument's bits as signed: 0xFFFFFFFF becomes a base of -1.
  draw.base = static_cast<std::int32_t>(call.args.base);
  draw.first = call.args.first;
  draw.count = call.args.count;
  draw.caller = call.args.caller;
  draw.vertex_buffer = in.vertex_buffer;
  draw.offset = in.offset;
  draw.stride = in.stride;
  draw.index_buffer = in.index_buffer;
  draw.declaration = in.declaration;
  draw.vertex_shader = call.vertex_shader;
  draw.pixel_shader = call.pixel_shader;
  draw.reversed_depth = in.reversed;
  // Before the ownership stage these seven are only what the input happens to hold; after it they
  // carry the resolved buffers.
  draw.vertex_data = in.vertex_data;
  draw.vertex_bytes = in.vertex_bytes;
  draw.index_data = in.index_data;
  draw.index_bytes = in.index_bytes;
  draw.index_width = in.index_width;
  draw.native_vb = in.native_vb;
  draw.native_ib = in.native_ib;
  return draw;
}

const GuestReader& ReaderOf(const NativeIndexedCall& call) {
  if (call.reader == nullptr) throw std::runtime_error("indexed draw geometry has no guest reader");
  return *call.reader;
}

}  // namespace

void IndexedOwnershipStage(Bridge& bridge, NativeIndexedCall& call) {
  NativeIndexedGeometryDraw draw = DrawOf(call);
  ResolveIndexedGeometryOwnershipLocked(bridge, ReaderOf(call), draw);
  NativeIndexedInput& in = call.input;
  // The draw is a local copy, so without this write-back the geometry stage would start from
  // unresolved addresses.
  in.vertex_data = draw.vertex_data;
  in.vertex_bytes = draw.vertex_bytes;
  in.index_data = draw.index_data;
  in.index_bytes = draw.index_bytes;
  in.index_width = draw.index_width;
  in.native_vb = draw.native_vb;
  in.native_ib = draw.native_ib;
}

void IndexedGeometryStage(Bridge& bridge, NativeIndexedCall& call) {
  NativeIndexedGeometryDraw draw = DrawOf(call);
  const NativeDeclarationRegistry& declarations = ResourcesLocked(bridge).declarations;
  const auto declaration = declarations.find(draw.declaration);
  // An entry that holds a null pointer counts as absent, just like an unregistered declaration.
  if (declaration == declarations.end() || !declaration->second) MissingKey();
  draw.declaration_identity = declaration->second;
  // The registered vertex shader's mesh view (its binding set's bytecode
  // and input signature).
  const std::optional<NativeModelVertexShader> shader = FindNativeModelVertexShaderLocked(bridge, draw.vertex_shader);
  if (!shader) MissingKey();
  const NativeIndexedGeometry geometry =
      AcquireIndexedGeometryLocked(bridge, ReaderOf(call), shader->mesh, draw, call.geometry_rejected);
  // Reached only when the acquisition returned. If it throws, the mesh field keeps its earlier
  // value, while the rejection flag, passed by reference, can already be set.
  call.mesh = geometry.mesh;
  call.cached_draw = geometry.cached_draw != nullptr;
}

void IndexedMeshStatisticsStage(Bridge& bridge, NativeIndexedCall& call) {
  if (call.mesh == nullptr) return;
  const NativeIndexedDrawCounters& counters = IndexedDrawCounters();
  LogIndexedGeometryStatisticsLocked(bridge, DrawOf(call),
                                     {counters.uploaded, counters.errors, counters.submitted});
}

void InstallIndexedGeometryStages() {
  NativeIndexedDrawStages& stages = IndexedDrawStages();
  stages.coverage_accounting = &IndexedOwnershipStage;
  stages.geometry = &IndexedGeometryStage;
  stages.mesh_statistics = &IndexedMeshStatisticsStage;
}

}  // namespace qel::native
