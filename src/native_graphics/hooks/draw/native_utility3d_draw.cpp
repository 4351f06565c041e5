/*
 * Draws the guest's small strips and quads of 3D geometry into the scene the call names. A call of
 * another kind, or one without both shader sources, returns untouched; after that the shader pair,
 * primitive, stride, count, target surface and vertex declaration are checked against a table of
 * four accepted layouts, and a mismatch throws. The vertices then become an indexed triangle mesh,
 * which goes either to the scene's recorder or straight to the Direct3D 11 context. The counter,
 * the scene's completion flag and the call's submitted flag change only after the draw has
 * returned, so a throw leaves all three as they were.
 */
#include "native_graphics/hooks/draw/native_utility3d_draw.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/draw/native_device_render_state.h"
#include "native_graphics/hooks/draw/native_draw_device_reads.h"
#include "native_graphics/hooks/draw/native_index_patterns.h"
#include "native_graphics/hooks/draw/native_indexed_bindings.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/draw/native_utility_draw_steps.h"
#include "native_graphics/hooks/draw/utility_draw_override.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/materials/native_input_element_hash.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

constexpr int kPhaseAcquire = 60;  // "immediate.acquire"
constexpr int kPhaseRecord = 61;   // "immediate.record"
// Strips and quads are the two primitive codes accepted here; each selects the index pattern that
// turns its vertices into a triangle list.
constexpr std::uint32_t kStrip = 6;
constexpr std::uint32_t kQuads = 13;
constexpr std::uint32_t kLargestCount = 16384;
constexpr std::uint64_t kLineEvery = 10000;

// Element type words, compared whole with the second word of each published declaration element.
constexpr std::uint32_t kThreeFloats = 0x002A23B9;
constexpr std::uint32_t kTwoFloats = 0x002C23A5;
constexpr std::uint32_t kFourFloats = 0x001A23A6;
constexpr std::uint32_t kPackedColour = 0x00182886;

// Fields stand in the order of a published element's three words, so element i is compared with
// words 3i, 3i+1 and 3i+2.
struct Element {
  std::uint32_t offset;
  std::uint32_t type;
  std::uint32_t usage;  // method, usage and index bytes
};

// One accepted vertex layout, with the primitives that may use it. A declaration must list the
// same elements in the same order.
struct Kind {
  std::uint32_t stride;
  bool quads;
  bool strips;
  std::vector<Element> elements;
};

// By Utility 3D kind 1..4: stream 0, method 0 throughout.
const std::array<Kind, 4>& Kinds() {
  // Offsets and stride agree: in the second kind, position takes bytes 0..11, the two floats
  // 12..19 and the four floats 20..35, which makes 36. The third and fourth kinds share one layout
  // and take quads alone.
  static const std::array<Kind, 4> kinds = {{
      {16, false, true, {{0, kThreeFloats, 0x00000000}, {12, kPackedColour, 0x000A0000}}},
      {36, true, true, {{0, kThreeFloats, 0x00000000}, {12, kTwoFloats, 0x00050000}, {20, kFourFloats, 0x000A0000}}},
      {44, true, false,
       {{0, kThreeFloats, 0x00000000}, {12, kTwoFloats, 0x00050000}, {20, kTwoFloats, 0x00050100},
        {28, kFourFloats, 0x000A0000}}},
      {44, true, false,
       {{0, kThreeFloats, 0x00000000}, {12, kTwoFloats, 0x00050000}, {20, kTwoFloats, 0x00050100},
        {28, kFourFloats, 0x000A0000}}},
  }};
  return kinds;
}

// Under the bridge mutex.
std::uint64_t g_submitted = 0;
// One slot per shape: kind 1, kind 2 as strip, kind 2 as quads, kind 3, kind 4.
std::array<bool, 5> g_shape_logged{};

[[noreturn]] void Refuse(const char* message) { throw std::runtime_error(message); }

// A strip needs three vertices for its first triangle; quads need whole groups of four. So 5
// passes as a strip and fails as quads, while 8 passes as both.
bool CountFits(std::uint32_t primitive, std::uint64_t count) {
  return count >= 3 && count <= kLargestCount && (primitive == kStrip || count % 4 == 0);
}

}  // namespace

void DrawNativeUtility3d(NativeUtilityDrawCall& call) {
  const UtilityPairClassification& entry = call.Classification();
  const std::uint8_t kind_number = entry.kind.utility3d();
  // Returns without throwing and leaves the submitted flag alone. The range test also keeps the
  // table index below within 0..3.
  if (entry.vertex_source == nullptr || entry.pixel_source == nullptr || kind_number < 1 || kind_number > 4) return;
  const Kind& kind = Kinds()[kind_number - 1];
  Bridge& bridge = call.bridge();
  const NativeUtilityDrawArgs& args = call.args();
  const GuestReader reader(call.base());
  const std::uint32_t device = args.device;
  const NativeSceneCpuWindow<GuestReader> window = OpenUtilityDeviceWindow(reader, device);
  const NativeDeviceDrawState state = ReadNativeDeviceDrawState(window, device);

  const NativeShaderPairAddresses& pair = call.Pair();
  const std::uint64_t handles = ReadGuestShaderPairWords(window, device);
  const bool primitive_allowed = (args.primitive == kStrip && kind.strips) || (args.primitive == kQuads && kind.quads);
  // The call's shader pair must be the one the device record holds: the vertex handle is the high
  // 32 bits of the word read, the pixel handle the low 32.
  if (pair.pixel_shader != static_cast<std::uint32_t>(handles) ||
      pair.vertex_shader != static_cast<std::uint32_t>(handles >> 32) || !primitive_allowed ||
      args.stride != kind.stride || !CountFits(args.primitive, args.count)) {
    Refuse("unsupported native scene immediate contract");
  }

  auto& scenes = FullSceneStateLocked(bridge).scenes;
  const auto found = scenes.find(call.scene_owner);
  if (found == scenes.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
  NativeFullScene& record = found->second;
  // A scene with no guest surface is refused first; otherwise its zero would match a device whose
  // target word is zero too.
  if (record.guest_surface == 0 || record.guest_surface != state.target0_word) {
    Refuse("native scene immediate surface mismatch");
  }

  const std::uint32_t declaration = DeviceDeclarationLocked(device);
  const std::shared_ptr<const NativeDeclaration> published = PublishedDeclarationLocked(bridge, declaration);
  const std::vector<std::uint32_t> words = PublishedDeclarationWordsLocked(bridge, declaration);
  // Three words per element, so the first kind expects exactly 6. Checking the size first keeps
  // the loop inside the vector.
  if (words.size() != 3 * kind.elements.size()) Refuse("unsupported Utility 3D declaration count");
  for (std::size_t i = 0; i < kind.elements.size(); ++i) {
    const Element& want = kind.elements[i];
    if (words[3 * i] != want.offset || words[3 * i + 1] != want.type || words[3 * i + 2] != want.usage) {
      Refuse("unsupported Utility 3D vertex layout");
    }
  }

  const NativeViewport viewport = UtilityViewport(state.viewport, state.scissor_enabled != 0);
  // Depth direction picks the vertex program variant, and it is also part of the mesh request and
  // the recorded vertex key, so the two directions are kept apart throughout.
  const bool reversed = viewport.depth_inverted;
  RegisteredShader& vertex_source = *const_cast<RegisteredShader*>(entry.vertex_source);
  RegisteredShader& pixel_source = *const_cast<RegisteredShader*>(entry.pixel_source);
  ShaderBindings& vertex = UtilityVertexVariantLocked(vertex_source, reversed);
  ShaderBindings& pixel = *pixel_source.bindings;
  if (!vertex.IsComplete() || !pixel.IsComplete()) Refuse("Utility 3D missing texture inputs");

  const NativeBackendTexture* sampled = record.render_surface.result.texture.get();
  const NativeBackendTexture* target =
      record.render_surface.target ? record.render_surface.target->Texture() : nullptr;
  // Direct3D 11 can't read a texture that is bound as the render target, so both the scene's
  // result texture and its current target are looked for in each shader's inputs.
  for (const ShaderBindings* set : {&vertex, &pixel}) {
    if ((sampled != nullptr && set->HoldsTexture(sampled)) || (target != nullptr && set->HoldsTexture(target))) {
      Refuse("native scene immediate samples its target");
    }
  }

  const std::uint64_t length = std::uint64_t{args.count} * args.stride;
  const NativeByteSpan vertices(UtilityVertexBytes(reader, args.vertices, args.count, args.stride), length);
  if (kind.stride == 0 || vertices.size() % kind.stride != 0) Refuse("native immediate vertices are not whole vertices");
  if (!CountFits(args.primitive, vertices.size() / kind.stride)) Refuse("unsupported native immediate vertex count");
  const bool strip = args.primitive == kStrip;
  // Each strip vertex after the second adds a triangle: 5 vertices give 3 * 5 - 6 = 9 indices.
  // Each quad becomes two triangles: 8 vertices give 8 / 4 * 6 = 12. The count check above rules
  // out an underflow.
  const std::uint32_t index_count = strip ? 3 * args.count - 6 : args.count / 4 * 6;

  const bool seam = NativeSeamDrawsEnabled();
  HookTiming acquire(kPhaseAcquire);
  // Null on the direct route, which tells the mesh request that there is no recorder.
  NativeBackendRecorder* scene_recorder = seam ? &SceneRecorderLocked(bridge) : nullptr;
  NativeUtilityMeshRequest request;
  request.declaration = declaration;
  request.vertex_shader = pair.vertex_shader;
  request.primitive = args.primitive;
  request.reversed = reversed;
  request.stride = args.stride;
  request.count = args.count;
  request.pattern = static_cast<std::uint32_t>(strip ? NativeIndexPattern::kTriangleStrip : NativeIndexPattern::kQuadList);
  request.elements = published;
  request.vertices = vertices;
  NativeIndexedMesh& mesh = AcquireUtilityMeshLocked(bridge, vertex, request, scene_recorder);
  acquire.Finish();

  NativeD3D11StateObject& render_state = IndexedRenderStateLocked(bridge, state.words);
  if (seam) {
    HookTiming record_phase(kPhaseRecord);
    NativeRecordedDrawRequest draw;
    draw.vertex = &vertex;
    draw.pixel = &pixel;
    draw.vertex_code = RecordedShaderCodeOf(vertex);
    draw.pixel_code = RecordedShaderCodeOf(pixel);
    draw.viewport = viewport;
    draw.render_words = state.words;
    draw.input_elements = mesh.input_elements().elements();
    draw.input_layout_hash = HashNativeInputElements(draw.input_elements);
    // Doubling the handle frees the lowest bit for depth direction: 0x1000 gives 0x2000 or 0x2001.
    // The product is 64-bit, so a handle with its top bit set keeps it.
    draw.vertex_key = std::uint64_t{pair.vertex_shader} * 2 + (reversed ? 1 : 0);
    draw.pixel_key = pair.pixel_shader;
    draw.topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleList);
    NativeBackendRecorder& recorder = BindRecordedDrawLocked(bridge, window, device, draw);
    // The vertex bytes go along with the recorded draw, after the binding step has returned the
    // recorder to use.
    mesh.RecordTrianglesWithVertices(recorder, vertices, 0, index_count, 0);
  } else {
    NativeD3D11DirectDraw* direct = NativeDirectDrawLocked(bridge);
    if (direct == nullptr) Refuse("native scene immediate has no Direct3D 11 context");
    // Targets are restored before state, viewport and both shader sets are bound, and the
    // triangles come last because they use what is bound by then.
    direct->RestoreGuestTargets();
    bridge.bound_state_epoch += 2;
    std::uint64_t generation = 0;
    BindIndexedRenderState(render_state, window, device, generation);
    direct->ApplyViewport(viewport);
    direct->BindShaderSet(vertex);
    direct->BindShaderSet(pixel);
    direct->DrawTriangles(mesh, 0, index_count, 0);
  }

  // The scene has gained geometry, so it no longer counts as complete.
  record.frame_complete = false;
  const std::uint64_t submitted = ++g_submitted;
  // Kinds 3 and 4 map to their own number; kind 2 is split by primitive because it accepts both.
  const std::size_t shape = kind_number == 1 ? 0 : kind_number == 2 ? (strip ? 1 : 2) : kind_number;
  // Logs the first five draws, each ten-thousandth, and the first of each shape however late it
  // comes.
  if (submitted <= 5 || submitted % kLineEvery == 0 || !g_shape_logged[shape]) {
    if (const auto core = kuv::GetLogger("core")) {
      core->info("Native scene immediate: submitted={}, vertices={}, reverse_depth={}, scene={:#x}, VS={}, PS={}, "
                 "stride={}",
                 submitted, args.count, reversed, call.scene_owner, vertex_source.bindings->EntryName(),
                 pixel.EntryName(), args.stride);
    }
  }
  g_shape_logged[shape] = true;
  call.submitted = true;
}

std::uint64_t Utility3dSubmittedLockedForTest() { return g_submitted; }

// Clearing the shape flags as well makes the next draw of each shape log again.
void ResetUtility3dForTest() {
  g_submitted = 0;
  g_shape_logged = {};
}

}  // namespace qel::native
