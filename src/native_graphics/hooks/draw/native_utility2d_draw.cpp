/*
 * Draws the untextured and textured 2D quads and lines of the Utility shader pairs into a scene's
 * render surface or its output surface. A draw is claimed once its scene and shader kind are
 * known, then checked against the device state, and refused by exception if anything disagrees.
 * After that come the viewport, the canvas correction for output draws, the mesh and the program,
 * and the draw goes to a recorder or, when there is none, to the direct path. Element lists,
 * counters and colour probes are shared globals used under the bridge mutex.
 */
#include "native_graphics/hooks/draw/native_utility2d_draw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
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
#include "native_graphics/materials/native_ui_canvas_math.h"
#include "native_graphics/materials/native_utility_declaration.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_render_size_choice.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/resources/native_recorded_state_memory.h"
#include "native_graphics/scene/native_ui_canvas_scale.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kQuads = 13;
constexpr std::uint32_t kLines = 2;
constexpr std::uint32_t kLargestCount = 16384;
// Clip space runs from -1 to 1, so a fill may stop two percent short of an edge and still count as
// reaching it.
constexpr float kFullSpan = 0.98f;
constexpr std::uint64_t kTracedDraws = 5;
constexpr std::uint64_t kLoggedElementFailures = 9;
// Both tables are indexed by textured: 12 bytes and two elements without a texture, 20 bytes and
// three elements with one.
constexpr std::uint32_t kStrides[2] = {12, 20};
constexpr std::uint32_t kElementCounts[2] = {2, 3};

using ElementLists = std::array<std::shared_ptr<const NativeDeclaration>, 2>;

// Under the bridge mutex. The element lists of each published declaration
// by kind, built once and kept while the declaration lives.
std::map<std::weak_ptr<const NativeDeclaration>, ElementLists, std::owner_less<>> g_element_lists;
NativeUtility2dCounters g_counters;
std::array<bool, 4> g_shape_logged{};
std::vector<NativeUtilityQuadProbe> g_output_quads;

[[noreturn]] void Refuse(const char* message) { throw std::runtime_error(message); }

// Returns the cached element list for this declaration and kind, building it on first use. A build
// that throws is counted and turned into a refusal, and a slot left empty is tried again at the
// next call.
std::shared_ptr<const NativeDeclaration> ElementList(const std::shared_ptr<const NativeDeclaration>& published,
                                                     bool textured, std::uint64_t failures_before) {
  // Only expired declarations are dropped, so the map may stay above 64 while more are alive.
  // Ordering by owner keeps expired keys in their place until then.
  if (g_element_lists.size() > 64) {
    std::erase_if(g_element_lists, [](const auto& entry) { return entry.first.expired(); });
  }
  std::shared_ptr<const NativeDeclaration>& slot = g_element_lists[published][textured ? 1 : 0];
  if (slot) return slot;
  try {
    BuildNativeUtilityDeclaration(published->bytes, textured, slot);
    ++g_counters.element_builds;
  } catch (const std::exception&) {
    ++g_counters.element_failures;
    // The count was taken before this draw, so the element dump stops once ten failures have been
    // counted.
    if (failures_before <= kLoggedElementFailures) {
      const auto core = kuv::GetLogger("core");
      const std::vector<std::uint8_t>& bytes = published->bytes;
      for (std::size_t i = 0; i + 12 <= bytes.size(); i += 12) {
        core->info("Native Utility element: stride={}, element={}, offset={:#x}, type={:#x}, semantic={:#x}",
                   kStrides[textured ? 1 : 0], i / 12, kuv::LoadBE32(bytes.data() + i),
                   kuv::LoadBE32(bytes.data() + i + 4), kuv::LoadBE32(bytes.data() + i + 8));
      }
    }
    Refuse("unsupported Utility vertex elements");
  }
  if (!slot) Refuse("unsupported Utility vertex elements");
  return slot;
}

float GuestFloat(const std::uint8_t* bytes) { return std::bit_cast<float>(kuv::LoadBE32(bytes)); }

// Untextured vertices: x, y, then the colour word last.
void RememberOutputQuads(NativeByteSpan vertices, std::uint32_t stride) {
  // Only whole quads are read; vertices left over at the end are ignored, and the loop ends once
  // the probe list is full.
  const std::size_t quad_bytes = std::size_t{4} * stride;
  for (std::size_t at = 0; at + quad_bytes <= vertices.size() && g_output_quads.size() < kUtilityQuadProbes;
       at += quad_bytes) {
    NativeUtilityQuadProbe probe;
    for (std::size_t corner = 0; corner < 4; ++corner) {
      const std::uint8_t* vertex = vertices.data() + at + corner * stride;
      // Each corner adds a quarter, so the probe ends at the quad's centre: corners at x 0, 100,
      // 100 and 0 give 50.
      probe.x += GuestFloat(vertex) / 4.0;
      probe.y += GuestFloat(vertex + 4) / 4.0;
    }
    // The colour is taken from the first corner alone.
    probe.argb = kuv::LoadBE32(vertices.data() + at + stride - 4);
    g_output_quads.push_back(probe);
  }
}

// Per axis, whether the untextured vertices span the whole viewport once
// the guest's own scale and offset are applied.
std::array<bool, 2> FullSpans(const RegisteredShader& shader, float fx, float fy, NativeByteSpan vertices,
                              std::uint32_t stride) {
  const auto& scale = shader.canvas_constants[0];
  const auto& offset = shader.canvas_constants[1];
  float sx = GuestFloat(scale.data());
  float sy = GuestFloat(scale.data() + 4);
  float ox = GuestFloat(offset.data());
  float oy = GuestFloat(offset.data() + 4);
  // Scale and offset are multiplied alike, so the whole mapping of the axis grows by the factor.
  if (fx != 1.0f) {
    sx *= fx;
    ox *= fx;
  }
  if (fy != 1.0f) {
    sy *= fy;
    oy *= fy;
  }
  // The limits start inverted, so the first finite vertex sets both ends of each axis.
  float min_x = std::numeric_limits<float>::infinity();
  float max_x = -min_x;
  float min_y = min_x;
  float max_y = -min_x;
  bool any = false;
  // The stride must hold both floats; a zero stride would also keep the loop from advancing.
  if (stride >= 8 && vertices.size() >= 8) {
    for (std::size_t at = 0; at + 8 <= vertices.size(); at += stride) {
      const float x = GuestFloat(vertices.data() + at) * sx + ox;
      const float y = GuestFloat(vertices.data() + at + 4) * sy + oy;
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      any = true;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  // With no finite vertex the limits are still infinite, and neither axis counts as full.
  if (!any) return {false, false};
  // Vertices from -1 to 1 in x and -0.5 to 1 in y give true for x and false for y.
  return {min_x <= -kFullSpan && max_x >= kFullSpan, min_y <= -kFullSpan && max_y >= kFullSpan};
}

}  // namespace

// Works out the scale and offset constants that place a draw on the canvas, along with the
// transform actually used, which the caller also applies to the viewport and scissor.
std::optional<NativeUtilityCanvas> ResolveNativeUtilityCanvas(const RegisteredShader& vertex, bool textured,
                                                              float fx, float fy, NativeUiCanvasTransform canvas,
                                                              NativeByteSpan vertices, std::uint32_t stride) {
  // A default transform changes nothing, and the correction needs both constants, so the caller
  // then keeps the shader's constants as they are.
  if (canvas == NativeUiCanvasTransform{} || (vertex.canvas_presence & 3) != 3) return std::nullopt;
  if (!std::isfinite(fx) || !std::isfinite(fy) || fx <= 0.0f || fy <= 0.0f) Refuse("invalid native canvas constant");
  if (!textured) {
    const std::array<bool, 2> spans = FullSpans(vertex, fx, fy, vertices, stride);
    // A fill that covers the axis keeps covering it; shrunk with the canvas, it would leave the
    // borders bare. Each axis is decided alone, so a full-width bar keeps its width but still
    // follows the canvas vertically.
    if (spans[0]) {
      canvas.scale_x = 1.0f;
      canvas.offset_x = 0.0f;
    }
    if (spans[1]) {
      canvas.scale_y = 1.0f;
      canvas.offset_y = 0.0f;
    }
  }
  NativeUtilityCanvas result;
  result.canvas = canvas;
  result.scale = BuildNativeCanvasConstant(vertex.canvas_constants[0], fx, fy, canvas, false);
  // The last argument tells the offset from the scale, since only one of them is built as an
  // offset.
  result.offset = BuildNativeCanvasConstant(vertex.canvas_constants[1], fx, fy, canvas, true);
  return result;
}

// Returns without claiming when the scene or a fitting shader kind is missing. Past the claim
// every refusal throws, leaving the call claimed but not submitted.
void DrawNativeUtility2d(NativeUtilityDrawCall& call) {
  Bridge& bridge = call.bridge();
  const bool in_scene = call.scene_owner != 0;
  const std::uint32_t key = in_scene ? call.scene_owner : call.output_owner;
  auto& scenes = FullSceneStateLocked(bridge).scenes;
  const auto found = scenes.find(key);
  if (found == scenes.end()) return;
  const UtilityPairClassification& entry = call.Classification();
  const std::uint8_t kind = entry.kind.utility2d();
  // Kind 1 is untextured and kind 2 textured; the null checks also cover the dereferences of both
  // sources further down.
  if (entry.vertex_source == nullptr || entry.pixel_source == nullptr || kind == 0 || kind > 2) return;
  call.claimed = true;
  const std::uint64_t failures_before = UtilityDrawCountersLocked().utility2d_failures;
  const bool textured = kind == 2;
  const std::uint32_t stride = kStrides[textured ? 1 : 0];

  const NativeUtilityDrawArgs& args = call.args();
  const GuestReader reader(call.base());
  const std::uint32_t device = args.device;
  const NativeSceneCpuWindow<GuestReader> window = OpenUtilityDeviceWindow(reader, device);
  const NativeDeviceDrawState state = ReadNativeDeviceDrawState(window, device);

  NativeFullScene& record = found->second;
  // An absent output surface gives null here and is refused with the other mismatches below.
  NativeRenderSurface* half = in_scene ? &record.render_surface
                                       : (record.output_surface ? &*record.output_surface : nullptr);
  const std::uint32_t surface = in_scene ? record.guest_surface : record.output_surface_address;
  const NativeShaderPairAddresses& pair = call.Pair();
  const std::uint64_t handles = ReadGuestShaderPairWords(window, device);
  const bool lines = args.primitive == kLines;
  // The low half of the handles is the pixel shader and the high half the vertex shader; both must
  // match the pair of this call, and the device's first target must be the chosen surface. Quads
  // need a count divisible by 4 and lines by 2, so 6 vertices pass as lines but not as quads.
  if (pair.pixel_shader != static_cast<std::uint32_t>(handles) ||
      pair.vertex_shader != static_cast<std::uint32_t>(handles >> 32) || surface == 0 ||
      surface != state.target0_word || half == nullptr || (args.primitive != kQuads && !lines) ||
      args.stride != stride || args.count == 0 || args.count > kLargestCount ||
      args.count % (lines ? 2 : 4) != 0) {
    Refuse("unsupported Utility output/binding/topology");
  }

  const std::uint32_t declaration = DeviceDeclarationLocked(device);
  const std::shared_ptr<const NativeDeclaration> published = PublishedDeclarationLocked(bridge, declaration);
  // Each element record takes 12 bytes, so an untextured declaration has 24 bytes and a textured
  // one 36.
  if (published->bytes.size() / 12 != kElementCounts[textured ? 1 : 0]) Refuse("unsupported Utility declaration count");
  const std::shared_ptr<const NativeDeclaration> elements = ElementList(published, textured, failures_before);

  NativeViewport viewport = UtilityViewport(state.viewport, state.scissor_enabled != 0);
  const auto [render_width, render_height] = NativeRenderDimensions();
  const bool dimensions = render_width >= 1;
  const float fx = static_cast<float>(render_width) / kGuestCanvasWidth;
  const float fy = static_cast<float>(render_height) / kGuestCanvasHeight;
  // The scissor is scaled only when a render width is known; a zero width would collapse it.
  if (dimensions) ScaleCanvasScissor(viewport, fx, fy, true);
  const bool reversed = viewport.depth_inverted;
  // This applies to output draws alone; scene draws may use reversed depth, which selects another
  // vertex shader variant below.
  if (!in_scene && (reversed || (state.words[1] & 3) != 0)) Refuse("unsupported Utility output depth contract");

  RegisteredShader& vertex_source = *const_cast<RegisteredShader*>(entry.vertex_source);
  ShaderBindings& vertex = UtilityVertexVariantLocked(vertex_source, reversed);
  ShaderBindings& pixel = *const_cast<RegisteredShader*>(entry.pixel_source)->bindings;
  if (!vertex.IsComplete()) Refuse("Utility vertex shader has missing native texture inputs");
  if (!pixel.IsComplete()) Refuse("Utility has missing native texture inputs");

  // A surface cannot be read by a shader while the same draw writes to it, so both its result
  // texture and its target texture are looked up in the two binding sets.
  const NativeBackendTexture* sampled = half->result.texture.get();
  const NativeBackendTexture* target = half->target ? half->target->Texture() : nullptr;
  for (const ShaderBindings* set : {&pixel, &vertex}) {
    if ((sampled != nullptr && set->HoldsTexture(sampled)) || (target != nullptr && set->HoldsTexture(target))) {
      Refuse("Utility samples its active surface");
    }
  }

  const NativeByteSpan vertices(UtilityVertexBytes(reader, args.vertices, args.count, stride),
                                std::size_t{args.count} * stride);

  // Scene draws skip the canvas correction. For output draws it has to come before the mesh and
  // program, which are built from the corrected viewport and the uploaded constants.
  if (!in_scene && dimensions) {
    const std::uint32_t width = half->Width();
    const std::uint32_t height = half->Height();
    const NativeUiCanvasTransform resolved =
        ResolveNativeUiCanvasScale(width, height, true, kuv::cvar::GetFlagByName("qel_hud_safe_area"));
    if (const auto canvas = ResolveNativeUtilityCanvas(vertex_source, textured, fx, fy, resolved, vertices, stride)) {
      vertex.UploadGuestConstants("_g_DX2DScale", canvas->scale);
      vertex.UploadGuestConstants("_g_DX2DOffset", canvas->offset);
      // Uses the transform returned with the constants, not the one first resolved, so an axis
      // reset for a full fill is left alone in the viewport and scissor as well.
      const NativeUiViewportState moved = ApplyNativeUiCanvasScale(
          NativeUiViewportState{viewport.viewport, viewport.scissor, 0}, canvas->canvas, width, height);
      viewport.viewport = moved.viewport;
      viewport.scissor = moved.scissor;
    }
  }

  const bool seam = NativeSeamDrawsEnabled();
  NativeBackendRecorder* scene_recorder = seam ? &SceneRecorderLocked(bridge) : nullptr;
  NativeUtilityMeshRequest request;
  request.declaration = declaration;
  request.vertex_shader = pair.vertex_shader;
  request.primitive = args.primitive;
  request.reversed = reversed;
  request.stride = stride;
  request.count = args.count;
  request.pattern = static_cast<std::uint32_t>(lines ? NativeIndexPattern::kLineList : NativeIndexPattern::kQuadList);
  request.elements = elements;
  request.vertices = vertices;
  NativeIndexedMesh& mesh = AcquireUtilityMeshLocked(bridge, vertex, request, scene_recorder);
  // Each quad becomes two triangles, so 8 vertices give 12 indices, while lines use one index per
  // vertex. The largest count of 16384 gives 24576 indices.
  const std::uint32_t index_count = lines ? args.count : args.count / 4 * 6;
  const NativeBackendTopology topology = lines ? NativeBackendTopology::LineList : NativeBackendTopology::TriangleList;

  NativeUtilityProgram program{&vertex, &pixel, viewport, state.words, mesh.input_elements().elements(), 0, pair};
  // Hashed from the program's own elements, so the hash and the list it describes cannot differ.
  program.layout_hash = HashNativeInputElements(program.elements);
  program.topology = static_cast<std::uint32_t>(topology);
  NativeBackendRecorder* recorder = PrepareUtilityDrawLocked(bridge, window, device, program, in_scene ? nullptr : half,
                                                                    NativeRenderStateUser::kUi);
  if (recorder != nullptr) {
    const bool reuse_off = NativeReuseSwitchedOff() || FLAGS_qel_native_reuse_off_storage_();
    NativeBackendPipeline* pipeline = RecordedStateLocked(bridge).pipeline();
    // The transient path needs its flag, reuse left on and a pipeline in the recorded state;
    // otherwise the mesh records lines or triangles itself.
    if (FLAGS_qel_native_transient_batching_storage_() && !reuse_off && pipeline != nullptr) {
      if (mesh.RecordExpandedTransient(*recorder, *pipeline, vertices, 0, index_count, topology, 0)) {
        ++g_counters.transient;
      }
    } else if (lines) {
      mesh.RecordLinesWithVertices(*recorder, vertices, 0, index_count, 0);
    } else {
      mesh.RecordTrianglesWithVertices(*recorder, vertices, 0, index_count, 0);
    }
  } else {
    // Without a recorder the same index range is drawn at once through the direct path.
    NativeD3D11DirectDraw* direct = NativeDirectDrawLocked(bridge);
    if (lines) {
      direct->DrawLines(mesh, 0, index_count, 0);
    } else {
      direct->DrawTriangles(mesh, 0, index_count, 0);
    }
  }

  // New drawing makes the frame incomplete again, for scene and output draws alike.
  record.frame_complete = false;
  // The output holds what was drawn into it this frame: a title that copies
  // its scene there without a post makes it a frame to show.
  if (!in_scene) half->written = true;
  // Only untextured output quads fit the probe's reading: four vertices each, with the colour in
  // the last word.
  if (!in_scene && !lines && !textured) RememberOutputQuads(vertices, stride);
  const std::uint64_t submitted = ++g_counters.submitted;
  // Gives 0 for plain quads, 1 for plain lines, 2 for textured quads and 3 for textured lines.
  const std::size_t shape = (lines ? 1 : 0) + 2 * (textured ? 1 : 0);
  // The first five draws are logged, and later ones only when their shape has not been seen yet.
  if (submitted <= kTracedDraws || !g_shape_logged[shape]) {
    if (const auto core = kuv::GetLogger("core")) {
      core->info("Native Utility draw: submitted={}, VS={}, PS={}, vertices={}, lines={}, scene={}, reverse_depth={}",
                 submitted, vertex_source.bindings->EntryName(), pixel.EntryName(), args.count, lines, in_scene,
                 reversed);
    }
  }
  g_shape_logged[shape] = true;
  // Set last, so an exception anywhere above leaves the call unsubmitted.
  call.submitted = true;
}

const NativeUtility2dCounters& Utility2dCountersLocked() { return g_counters; }

// Hands over the list and leaves an empty one, which makes room again once the probe limit was
// reached.
std::vector<NativeUtilityQuadProbe> TakeUtilityOutputQuadsLocked() { return std::exchange(g_output_quads, {}); }

// Clearing the shape flags and the submitted count also makes the draw log start over.
void ResetUtility2dForTest() {
  g_output_quads.clear();
  g_element_lists.clear();
  g_counters = NativeUtility2dCounters{};
  g_shape_logged = {};
}

}  // namespace qel::native
