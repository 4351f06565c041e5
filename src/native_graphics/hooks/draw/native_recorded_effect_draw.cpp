/*
 * Draws an effect's immediate vertices one range at a time. BuildNativeRecordedDraw takes a
 * range's encoded bytes, checks their count, fetches a generated index pattern and acquires a mesh
 * from the immediate mesh cache. With seam draws on, it binds the scene recorder and hands over
 * the real vertices while recording; otherwise DrawOnContext draws the mesh on the Direct3D 11
 * context. Bucketed meshes are sized up to a power of two, so their own contents are placeholders
 * and the drawn prefix is supplied at record time.
 */
#include "native_graphics/hooks/draw/native_recorded_effect_draw.h"

#include <bit>
#include <stdexcept>
#include <vector>

#include "kuv/thread/thread_slot.h"
#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/draw/native_device_render_state.h"
#include "native_graphics/hooks/draw/native_effect_draw.h"
#include "native_graphics/hooks/draw/native_index_patterns.h"
#include "native_graphics/hooks/draw/native_indexed_bindings.h"
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/materials/native_input_element_hash.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"
#include "native_graphics/resources/native_immediate_mesh_key.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

constexpr int kPhaseImmediateAcquire = 60;
constexpr int kPhaseImmediateRecord = 61;
constexpr std::uint32_t kMinVertices = 3;
// Small enough for the 16-bit indices used below, and itself a power of two, so bucketing does not
// push an accepted count past it.
constexpr std::uint32_t kMaxVertices = 16384;
constexpr std::uint32_t kMinBucket = 64;
constexpr std::uint64_t kBlendFactorEnd = 0x2860 + 16;

[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

// Only grown; the contents of bucketed meshes beyond their drawn prefix. A
// thread slot: MinGW frees a thread_local's storage before its destructor.
std::vector<std::uint8_t>& ThreadScratch() {
  static kuv::thread::ThreadSlot<std::vector<std::uint8_t>> scratch;
  return scratch.Get();
}

// Dereferences both binding sets, so the caller must have checked the activation first. The layout
// hash is taken from the same elements the request carries, which keeps the two in agreement.
NativeRecordedDrawRequest RecordRequest(const NativeFullFrameEffectActivation& activation,
                                        const NativeIndexedMesh& mesh, const NativeViewportState& viewport) {
  NativeRecordedDrawRequest request;
  request.vertex = activation.vertexBindings;
  request.pixel = activation.pixelBindings;
  request.vertex_code = RecordedShaderCodeOf(*activation.vertexBindings);
  request.pixel_code = RecordedShaderCodeOf(*activation.pixelBindings);
  request.viewport = viewport;
  request.render_words = activation.renderWords;
  request.input_elements = mesh.input_elements().elements();
  request.input_layout_hash = HashNativeInputElements(request.input_elements);
  // The low bit holds the depth direction: shader 5 gives key 10, or 11 with inverted depth.
  // Widening before the doubling keeps the top bit of a 32-bit shader value.
  request.vertex_key = std::uint64_t{activation.vertexShader} * 2 + (viewport.depth_inverted ? 1 : 0);
  request.pixel_key = activation.pixelShader;
  // A triangle list even for strip layouts, because the generated indices already spell out
  // separate triangles.
  request.topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleList);
  return request;
}

std::array<float, 4> BlendFactor(const GuestReader& reader, std::uint32_t device) {
  // The sum is made in 64 bits so that it cannot wrap. The highest device address accepted is
  // 0xFFFFD790, whose blend-factor words end exactly at the 4 GiB limit.
  if (std::uint64_t{device} + kBlendFactorEnd > 0x100000000ull) Fail("guest shader reference overflow");
  return ResolveNativeDrawBlendFactor(reader, device);
}

void DrawOnContext(Bridge& bridge, const GuestReader& reader, const NativeFullFrameEffectActivation& activation,
                   NativeD3D11StateObject& state, const NativeIndexedMesh& mesh, const NativeViewportState& viewport,
                   std::uint32_t index_count) {
  NativeD3D11DirectDraw* direct = NativeDirectDrawLocked(bridge);
  if (direct == nullptr) Fail("native effect draw has no Direct3D 11 context");
  direct->RestoreGuestTargets();
  // Once for the restoration and once for this path's own binds.
  bridge.bound_state_epoch += 2;
  // The blend factor is read from guest memory just for states that use it, so other draws do not
  // depend on the device address being in range.
  if (state.UsesBlendFactor()) {
    state.BindWithBlendFactor(BlendFactor(reader, activation.guestDevice));
  } else {
    state.Bind();
  }
  direct->ApplyViewport(viewport);
  direct->BindShaderSet(*activation.vertexBindings);
  direct->BindShaderSet(*activation.pixelBindings);
  direct->DrawTriangles(mesh, 0, index_count, 0);
}

}  // namespace

std::uint32_t NativeImmediatePrimitive(std::uint8_t layout) { return NativeEffectLayoutDrawsStrips(layout) ? 6u : 13u; }

std::uint32_t NativeImmediateMeshVertices(std::uint32_t count, bool bucketed) {
  if (!bucketed) return count;
  // 3 vertices give 64, 64 stays 64, and 65 gives 128.
  return std::max(kMinBucket, std::bit_ceil(count));
}

std::uint32_t NativeImmediateIndexCount(std::uint8_t layout, std::uint32_t count) {
  // A strip of 5 vertices makes 3 triangles, so 9 indices. The test for fewer than 2 keeps the
  // unsigned subtraction from wrapping.
  if (NativeEffectLayoutDrawsStrips(layout)) return count < 2 ? 0 : 3 * (count - 2);
  // Whole quads, two triangles each: 8 vertices give 12 indices. Dividing first drops an
  // incomplete quad, so 6 vertices give 6.
  return count / 4 * 6;
}

void BuildNativeRecordedDraw(Bridge& bridge, const GuestReader& reader,
                             const NativeFullFrameEffectActivation& activation, const NativeEffectDraw& item,
                             const NativeViewportState& viewport) {
  if (activation.vertexBindings == nullptr || activation.pixelBindings == nullptr || !activation.declaration) {
    throw std::invalid_argument("an effect draw needs an activation");
  }
  const std::vector<NativeEffectVertexRange> ranges = SplitNativeEffectVertexRanges(item);
  // Calls encoded beforehand are matched to ranges by index, so the two lists need equal lengths.
  if (!item.encodedCalls.empty() && item.encodedCalls.size() != ranges.size()) {
    Fail("native effect encoded calls do not match the draw");
  }
  const bool strips = NativeEffectLayoutDrawsStrips(item.layout);
  const std::uint32_t stride = NativeEffectVertexStride(item.layout);
  const bool seam = NativeSeamDrawsEnabled();
  // Bucketing depends on the seam path because the context path draws straight from the mesh, with
  // no later step that supplies the real vertices.
  const bool bucketed = seam && FLAGS_qel_native_effect_mesh_buckets_storage_();
  BridgeResources& resources = ResourcesLocked(bridge);
  // Rounded down to whole 12-byte elements: 40 bytes become 36.
  const NativeByteSpan declaration{activation.declaration->bytes.data(),
                                   activation.declaration->bytes.size() / 12 * 12};

  for (std::size_t at = 0; at < ranges.size(); ++at) {
    // Lives for the whole iteration, since bytes and the drawn span may point into it until the
    // draw is recorded.
    std::vector<std::uint8_t> encoded;
    const std::vector<std::uint8_t>* bytes = nullptr;
    if (!item.encodedCalls.empty()) {
      bytes = &item.encodedCalls[at];
    } else {
      encoded = EncodeNativeEffectVertices(item, ranges[at].first, ranges[at].count);
      bytes = &encoded;
    }
    if (bytes->size() % stride != 0) Fail("native immediate vertices are not whole vertices");
    const std::uint64_t n = bytes->size() / stride;
    // Checked while still 64 bits wide, before the narrowing below. Quads must be complete, so 6
    // vertices pass as a strip but fail as quads, and the smallest quad range is 4.
    if (n < kMinVertices || n > kMaxVertices || (!strips && n % 4 != 0)) {
      Fail("unsupported native immediate vertex count");
    }
    const std::uint32_t count = static_cast<std::uint32_t>(n);
    const std::uint32_t mesh_vertices = NativeImmediateMeshVertices(count, bucketed);
    const std::uint32_t pattern_kind = static_cast<std::uint32_t>(strips ? NativeIndexPattern::kTriangleStrip
                                                                         : NativeIndexPattern::kQuadList);
    // Built for the mesh's size, not the range's: ranges of 70 and 100 vertices in buckets share
    // the pattern for 128.
    const std::shared_ptr<const NativeGeneratedIndices> pattern =
        resources.generated_indices.Get(pattern_kind, mesh_vertices, &BuildNativeGeneratedIndices);

    NativeByteSpan vertices{bytes->data(), bytes->size()};
    if (bucketed) {
      std::vector<std::uint8_t>& scratch = ThreadScratch();
      const std::size_t size = std::size_t{mesh_vertices} * stride;
      // The scratch serves for its size; the range's vertices are not copied into it.
      if (scratch.size() < size) scratch.resize(size, 0);
      vertices = {scratch.data(), size};
    }

    NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
    const NativeModelVertexShader shader =
        NativeModelVertexShaderOfLocked(activation.vertexShader, *activation.vertexBindings);
    // The key takes the byte size of the vertices and not their contents, so ranges of one bucket
    // with equal remaining inputs get equal keys.
    const NativeMeshKey key =
        MakeImmediateMeshKey(vertices.size(), activation.declarationIdentity, activation.vertexShader,
                             viewport.depth_inverted, NativeImmediatePrimitive(item.layout));
    NativeMeshRequest request;
    request.declaration = declaration;
    request.guest_stride = stride;
    request.vertices = vertices;
    request.indices = {pattern->bytes.data(), pattern->bytes.size()};
    request.index_size = 2;
    request.declaration_identity = activation.declaration;
    request.generated_indices = pattern;
    request.recorder = seam ? &SceneRecorderLocked(bridge) : nullptr;
    HookTiming acquire(kPhaseImmediateAcquire);
    NativeIndexedMesh* mesh = resources.immediate_mesh_cache.Acquire(backend, shader.mesh, key, std::move(request));
    acquire.Finish();
    if (mesh == nullptr) Fail("native effect draw's mesh cache gave no mesh");

    NativeD3D11StateObject& state = IndexedRenderStateLocked(bridge, activation.renderWords);
    // Counted from the range, not the mesh, so bucket padding is not drawn: a 70-vertex strip in a
    // 128-vertex mesh draws 204 indices.
    const std::uint32_t index_count = NativeImmediateIndexCount(item.layout, count);
    const NativeByteSpan drawn{bytes->data(), bytes->size()};
    if (!seam) {
      DrawOnContext(bridge, reader, activation, state, *mesh, viewport, index_count);
      continue;
    }
    HookTiming record(kPhaseImmediateRecord);
    const NativeRecordedDrawRequest draw = RecordRequest(activation, *mesh, viewport);
    // Binding comes before recording: it returns the recorder, with targets, pipeline and
    // constants set, that the mesh then records into.
    NativeBackendRecorder& recorder = BindRecordedDrawLocked(bridge, reader, activation.guestDevice, draw);
    if (bucketed) {
      mesh->RecordPrefix(recorder, drawn, 0, index_count);
    } else {
      mesh->RecordTrianglesWithVertices(recorder, drawn, 0, index_count, 0);
    }
  }
}

}  // namespace qel::native
