/*
 * Draws one XUI brush, a triangle list of two-float positions, with native shaders fed from the
 * guest device's registers. DrawNativeXuiBrush claims the call, checks target, topology,
 * declaration and texture, adapts projection and scissor to the render size, binds constants, then
 * records the triangles or draws them directly. Programs, counters and audit totals are file-wide
 * state under the bridge mutex, and programs are compiled on first use. An unsupported draw
 * throws, leaving the call claimed but not submitted.
 */
#include "native_graphics/hooks/draw/native_xui_brush_draw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_device_render_state.h"
#include "native_graphics/hooks/draw/native_draw_device_reads.h"
#include "native_graphics/hooks/draw/native_indexed_bindings.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/draw/native_utility_direct_draws.h"
#include "native_graphics/hooks/draw/native_xui_batch_audit.h"
#include "native_graphics/hooks/draw/native_utility_draw_steps.h"
#include "native_graphics/hooks/draw/utility_draw_override.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/materials/native_ui_canvas_math.h"
#include "native_graphics/materials/native_ui_draw_layouts.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_render_size_choice.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_immediate_geometry.h"
#include "native_graphics/resources/native_sampler_translation.h"
#include "native_graphics/scene/native_ui_canvas_scale.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "native_graphics/shaders/native_ui_shader_sources.h"


namespace qel::native {
namespace {

constexpr int kPhaseNative = 49;  // "xui.native"
constexpr int kPhaseDecode = 50;  // "xui.decode"
constexpr int kPhaseBind = 51;    // "xui.bind"
constexpr int kPhaseDraw = 52;    // "xui.draw"

// Byte offsets into the guest device, 16 bytes a register: c255 lies at 0x700 + 255 * 16 = 0x16F0,
// and the pixel registers follow directly at 0x1700. The twelve registers c0..c11 make 192 bytes.
constexpr std::uint32_t kVertexConstants = 0x700;      // c0..c11
constexpr std::uint32_t kVertexConstantBytes = 192;
constexpr std::uint32_t kArithmeticBias = 0x16F0;      // c255
constexpr std::uint32_t kPixelBrushColour = 0x1700;    // pixel c0
constexpr std::uint32_t kPixelColourFactor = 0x1710;   // pixel c1
// Counts must also divide by three, so the largest one accepted is 16383.
constexpr std::uint32_t kLargestCount = 16384;
constexpr std::uint32_t kStride = 8;
constexpr std::uint32_t kTriangleList = 4;
constexpr float kFullSpan = 0.98f;
constexpr std::uint64_t kInputLayoutHash = 0x9E3779B97F4A7C01ull;
constexpr std::uint64_t kTracedDraws = 5;
constexpr std::uint64_t kLineEvery = 10000;
// Stream 0 offset 0; two floats; method 0, position, index 0.
constexpr std::array<std::uint32_t, 3> kPositionElement = {0x00000000, 0x002C23A5, 0x00000000};

constexpr std::array<const char*, 3> kPixelEntries = {"PS_XuiTexture", "PS_XuiSolid", "PS_XuiAlphaMask"};
// XUI kinds start at 1 (textured 1, solid 2, alpha mask 3), and 0 means the pair is no XUI brush.
// Arrays here are indexed by kind - 1.
constexpr std::uint8_t kSolid = 2;

[[noreturn]] void Refuse(const char* message) { throw std::runtime_error(message); }

// The layouts hold constant handles that belong to one particular binding set, so a set and its
// layout have to be replaced together; the draw refuses handles whose owner does not match.
struct XuiPrograms {
  std::unique_ptr<ShaderBindings> vertex;
  std::unique_ptr<ShaderBindings> reversed_vertex;
  std::array<std::unique_ptr<ShaderBindings>, 3> pixel;
  std::optional<NativeXuiVertexLayout> vertex_layout;
  std::optional<NativeXuiVertexLayout> reversed_layout;
  std::array<std::optional<NativeXuiPixelLayout>, 3> pixel_layouts;
};

// Under the bridge mutex.
XuiPrograms g_programs;
NativeXuiBrushCounters g_counters;
NativeXuiBatchAudit g_audit;
// The four entries, linked and laid out, installed only when all succeed.
void CreatePrograms() {
  const NativeUtilityEffectCompiler compiler = UtilityEffectCompiler("native_xui.fx");
  const Effect effect = XuiShaderSource();
  XuiPrograms made;
  made.vertex = compiler.compile(effect, effect.entries[0], false);
  // Entry 0 is the vertex shader and entries 1 to 3 are the pixel shaders, so a pixel entry's
  // index equals its XUI kind.
  for (std::size_t i = 0; i < made.pixel.size(); ++i) made.pixel[i] = compiler.compile(effect, effect.entries[i + 1], false);
  for (const auto& pixel : made.pixel) compiler.check_linkage(*made.vertex, *pixel);
  BuildNativeXuiVertexLayout(made.vertex_layout, *made.vertex);
  for (std::size_t i = 0; i < made.pixel.size(); ++i) {
    // Here i + 1 is the kind, so only the solid shader at index 1 gets mode 1; the draw later
    // checks that mode against the kind.
    BuildNativeXuiPixelLayout(made.pixel_layouts[i], *made.pixel[i], i + 1 == kSolid ? 1 : 0);
  }
  ++g_counters.compilations;
  // This replaces the whole struct, the reversed members included, so it has to run before
  // CreateReversedProgram or it would discard that program.
  g_programs = std::move(made);
}

// Compiles the same vertex entry again with the last flag set, for viewports with inverted depth.
// The pixel programs are shared by both variants. Set and layout are finished in locals first, so
// a throw leaves the installed programs as they were.
void CreateReversedProgram() {
  const NativeUtilityEffectCompiler compiler = UtilityEffectCompiler("native_xui.fx");
  const Effect effect = XuiShaderSource();
  std::unique_ptr<ShaderBindings> vertex = compiler.compile(effect, effect.entries[0], true);
  std::optional<NativeXuiVertexLayout> layout;
  BuildNativeXuiVertexLayout(layout, *vertex);
  ++g_counters.reversed_compilations;
  g_programs.reversed_vertex = std::move(vertex);
  g_programs.reversed_layout = std::move(layout);
}

bool SameOwner(const ShaderBindings::ConstantHandle& handle, const ShaderBindings& set) {
  return handle.owner == set.Owner();
}

// Reads 16 big-endian bytes as one register: the bytes 3F 80 00 00 become 1.0.
std::array<float, 4> RegisterFloats(const std::uint8_t* bytes) {
  std::array<float, 4> values{};
  for (std::size_t i = 0; i < 4; ++i) values[i] = std::bit_cast<float>(kuv::LoadBE32(bytes + 4 * i));
  return values;
}

// The 16 host floats back into guest-order register bytes.
std::array<std::uint8_t, 64> GuestOrder(const std::array<float, 16>& rows) {
  std::array<std::uint8_t, 64> bytes{};
  for (std::size_t i = 0; i < rows.size(); ++i) kuv::StoreBE32(bytes.data() + 4 * i, std::bit_cast<std::uint32_t>(rows[i]));
  return bytes;
}

// The defaults mean no change. The draw tests for exactly these values to decide whether the
// guest's projection can be bound as it is.
struct CanvasStep {
  float sx = 1.0f;
  float sy = 1.0f;
  NativeUiCanvasTransform canvas;
};

// The render scale, the canvas and the viewport adjustment for a target of
// width x height; with the dimensions off, nothing changes.
CanvasStep ResolveCanvas(bool dimensions, bool in_scene, std::uint8_t kind, std::uint32_t width,
                         std::uint32_t height, std::span<const std::uint8_t> registers,
                         std::span<const std::uint8_t> bias, const GuestReader& reader,
                         const NativeUtilityDrawArgs& args, NativeViewport& viewport) {
  CanvasStep step;
  if (!dimensions) return step;
  // The scale is target size over guest canvas size, so a target twice as wide as the canvas gives
  // sx = 2.
  step.sx = static_cast<float>(width) / kGuestCanvasWidth;
  step.sy = static_cast<float>(height) / kGuestCanvasHeight;
  // Draws inside a scene take the render scale but never the canvas transform or its scissor
  // change.
  if (in_scene) return step;
  step.canvas = ResolveNativeUiCanvasScale(width, height, true, kuv::cvar::GetFlagByName("qel_hud_safe_area"));
  if (step.canvas == NativeUiCanvasTransform{}) return step;
  const std::uint8_t* vertices = UtilityVertexBytes(reader, args.vertices, args.count, kStride);
  if (kind == kSolid) {
    // Measured with an identity canvas, so the bounds show where the brush lies before the canvas
    // transform moves it.
    const std::array<float, 16> projection =
        BuildNativeXuiCanvasProjection(registers.subspan(64, 64), step.sx, step.sy, NativeUiCanvasTransform{});
    const NativeUiScreenBounds extent = ComputeNativeXuiScreenBounds(
        registers, bias, projection, std::span(vertices, std::size_t{args.count} * kStride));
    if (extent.valid) {
      // A solid brush that reaches both edges of an axis keeps its full span there, instead of
      // being scaled and shifted with the canvas. Each axis is decided alone: bounds of -1..1 in x
      // and -0.5..0.5 in y reset scale_x and offset_x but keep the y transform.
      if (extent.min_x <= -kFullSpan && extent.max_x >= kFullSpan) {
        step.canvas.scale_x = 1.0f;
        step.canvas.offset_x = 0.0f;
      }
      if (extent.min_y <= -kFullSpan && extent.max_y >= kFullSpan) {
        step.canvas.scale_y = 1.0f;
        step.canvas.offset_y = 0.0f;
      }
    }
  }
  // Runs after the per-axis resets so that the scissor follows the final transform. Only the
  // scissor is taken from the result; the geometry receives the same transform through the rebuilt
  // projection.
  NativeUiViewportState state{viewport.viewport, viewport.scissor, 0};
  viewport.scissor = ApplyNativeUiCanvasScale(state, step.canvas, width, height).scissor;
  return step;
}

void TraceResolution(const NativeViewport& viewport, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> registers) {
  const auto core = kuv::GetLogger("core");
  if (!core) return;
  const NativeBackendViewport& v = viewport.viewport;
  const NativeBackendScissor& s = viewport.scissor;
  core->info("Native XUI resolution trace: viewport={},{} {}x{}, scissor={},{},{},{}, target={}x{}", v.x, v.y,
             v.width, v.height, s.left, s.top, s.right, s.bottom, width, height);
  // Rows 0 to 7 are the registers c0..c7, the transform and then the projection as the guest wrote
  // them, so the span needs at least 128 bytes.
  for (std::size_t row = 0; row < 8; ++row) {
    const std::array<float, 4> values = RegisterFloats(registers.data() + 16 * row);
    core->info("Native XUI resolution matrix: row={}, values={},{},{},{}", row, values[0], values[1], values[2],
               values[3]);
  }
}

void RequireDeclaration(Bridge& bridge, std::uint32_t device) {
  const std::vector<std::uint32_t> words = PublishedDeclarationWordsLocked(bridge, DeviceDeclarationLocked(device));
  // The sizes are compared first because std::equal with three iterators takes the second range's
  // length on trust.
  if (words.size() != kPositionElement.size() || !std::equal(words.begin(), words.end(), kPositionElement.begin())) {
    Refuse("unsupported XUI position declaration");
  }
}

// A linear scan by guest address over the registered render targets; it runs for each textured
// brush.
bool TextureIsTargetOf(Bridge& bridge, std::uint32_t texture) {
  for (const auto& [address, entry] : ResourcesLocked(bridge).registries.render_targets) {
    if (entry.texture == texture) return true;
  }
  return false;
}

// Gathers the draw's state for the comparison and logs both lines when they are due. The kind must
// not be 0, since kind - 1 would wrap around. The viewport has to be the adjusted one, as its
// scissor and size are compared.
void Audit(Bridge& bridge, const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device, std::uint8_t kind,
           const NativeDeviceDrawState& state, const NativeViewport& viewport,
           std::span<const std::uint8_t> vertex_constants) {
  NativeXuiAuditDraw draw;
  draw.words = state.words;
  draw.pixel_layout = kind - 1u;
  const auto& textures = ResourcesLocked(bridge).registries.textures;
  if (const auto found = textures.find(state.device_word_2ff0); found != textures.end()) {
    draw.texture = found->second.texture.get();
  }
  draw.reversed = viewport.depth_inverted;
  draw.width = viewport.viewport.width;
  draw.height = viewport.viewport.height;
  draw.scissor = viewport.scissor;
  if (kind != kSolid) {
    GuestSamplerKey key = ReadGuestPixelSamplerSlot(window, device, 0);
    draw.sampler = MaskGuestSamplerKey(key);
  }
  // The span in the draw points into this local buffer. That holds because AuditXuiBrushDraw
  // digests the bytes before it returns and keeps only the digests.
  std::array<std::uint8_t, 32> pixel{};
  std::copy_n(window.Bytes(device + kPixelColourFactor, 16), 16, pixel.begin());
  if (kind == kSolid) std::copy_n(window.Bytes(device + kPixelBrushColour, 16), 16, pixel.begin() + 16);
  draw.pixel_constants = std::span(pixel.data(), kind == kSolid ? 32 : 16);
  draw.vertex_constants = vertex_constants;
  if (!AuditXuiBrushDraw(g_audit, draw)) return;
  if (const auto core = kuv::GetLogger("core")) {
    core->info("{}", XuiBatchAuditLine(g_audit));
    core->info("{}", XuiBatchBreaksLine(g_audit));
  }
}

}  // namespace

void DrawNativeXuiBrush(NativeUtilityDrawCall& call) {
  const std::uint8_t kind = call.Classification().kind.xui();
  // Returning before the claim leaves a pair of another kind unclaimed.
  if (kind == 0) return;
  // Claimed ahead of the checks, so a draw refused below stays claimed while submitted is not set.
  call.claimed = true;
  Bridge& bridge = call.bridge();
  const NativeUtilityDrawArgs& args = call.args();
  const GuestReader reader(call.base());
  const std::uint32_t device = args.device;
  const NativeSceneCpuWindow<GuestReader> window = OpenUtilityDeviceWindow(reader, device);
  const NativeDeviceDrawState state = ReadNativeDeviceDrawState(window, device);

  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  const bool in_scene = call.scene_owner != 0;
  // A draw inside a scene is looked up by its scene owner and goes to the render surface; any
  // other is looked up by the output owner and goes to the output surface, which may not exist,
  // leaving half null.
  const auto found = scenes.scenes.find(in_scene ? call.scene_owner : call.output_owner);
  if (found == scenes.scenes.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
  NativeFullScene& record = found->second;
  NativeRenderSurface* half = in_scene ? &record.render_surface
                                       : (record.output_surface ? &*record.output_surface : nullptr);
  const std::uint32_t surface = in_scene ? record.guest_surface : record.output_surface_address;
  // The surface recorded for the scene must be the one the device has bound as target 0, otherwise
  // the draw would land on a different image than the guest meant. An empty or partial triangle
  // list is refused as well.
  if (surface == 0 || surface != state.target0_word || args.primitive != kTriangleList || args.stride != kStride ||
      args.count == 0 || args.count > kLargestCount || args.count % 3 != 0) {
    Refuse("unsupported XUI textured output/topology");
  }
  RequireDeclaration(bridge, device);

  NativeViewport viewport = UtilityViewport(state.viewport, state.scissor_enabled != 0);
  const bool dimensions = NativeRenderDimensions().first > 0;
  const std::uint32_t width = half != nullptr ? half->Width() : 0;
  const std::uint32_t height = half != nullptr ? half->Height() : 0;
  if (dimensions) {
    // The scissor is brought to render size here, before ResolveCanvas applies the canvas
    // transform on top of it.
    ScaleCanvasScissor(viewport, static_cast<float>(width) / kGuestCanvasWidth, static_cast<float>(height) / kGuestCanvasHeight,
                       false);
  }
  const bool reversed = viewport.depth_inverted;
  // Outside a scene, a draw with inverted depth or with either of the low two bits of words[1] set
  // is refused.
  if (!in_scene && (reversed || (state.words[1] & 3) != 0)) Refuse("unimplemented XUI depth contract");

  const bool textured = kind != kSolid;
  std::shared_ptr<NativeBackendTexture> brush;
  if (textured) {
    const auto& textures = ResourcesLocked(bridge).registries.textures;
    const auto texture = textures.find(state.device_word_2ff0);
    if (texture == textures.end() || !texture->second.valid || !texture->second.texture) {
      Refuse("XUI textured brush has no native texture");
    }
    // A shared copy keeps the texture alive for the rest of the draw, independent of the registry
    // entry.
    brush = texture->second.texture;
    // A brush may not sample a render target. The guest address is checked against all registered
    // targets, and the native texture against the one being drawn to, since either can reveal the
    // overlap.
    if (TextureIsTargetOf(bridge, state.device_word_2ff0) || half == nullptr || !half->target ||
        half->target->Texture() == brush.get()) {
      Refuse("unsupported or aliased XUI brush texture");
    }
  }

  // Compilation happens before the timers below start, so the first draw's compile time is not
  // counted in the XUI phases. The order of these two lines matters, because CreatePrograms
  // overwrites the reversed program too.
  if (!g_programs.vertex) CreatePrograms();
  if (reversed && !g_programs.reversed_vertex) CreateReversedProgram();
  ShaderBindings& vertex = reversed ? *g_programs.reversed_vertex : *g_programs.vertex;
  const NativeXuiVertexLayout& vertex_layout = reversed ? *g_programs.reversed_layout : *g_programs.vertex_layout;
  // The XUI codes in the address table run from 1 to 3, which keeps kind - 1 inside the
  // three-element arrays.
  ShaderBindings& pixel = *g_programs.pixel[kind - 1];
  const NativeXuiPixelLayout& pixel_layout = *g_programs.pixel_layouts[kind - 1];

  HookTiming native_phase(kPhaseNative);
  HookTiming decode(kPhaseDecode);
  const std::uint8_t* registers = window.Bytes(device + kVertexConstants, kVertexConstantBytes);
  const std::span<const std::uint8_t> register_span(registers, kVertexConstantBytes);
  // Runs before ResolveCanvas, so the trace shows the scissor without the canvas transform.
  if (dimensions && g_counters.submitted < kTracedDraws) TraceResolution(viewport, width, height, register_span);
  const std::span<const std::uint8_t> bias(window.Bytes(device + kArithmeticBias, 16), 16);
  // May rewrite viewport.scissor, so it has to come before the audit and before the viewport is
  // copied into the program.
  const CanvasStep canvas =
      ResolveCanvas(dimensions, in_scene, kind, width, height, register_span, bias, reader, args, viewport);
  for (const ShaderBindings::ConstantHandle* handle :
       {&vertex_layout.transform_rows, &vertex_layout.projection_rows, &vertex_layout.params,
        &vertex_layout.texture_offset, &vertex_layout.texture_rows, &vertex_layout.arithmetic_bias}) {
    if (!SameOwner(*handle, vertex)) Refuse("stale native XUI vertex bindings");
  }
  // Declared at this level because projection may point into it until the registers are bound
  // below.
  std::array<std::uint8_t, 64> rebuilt{};
  std::span<const std::uint8_t> projection = register_span.subspan(64, 64);
  // With no scale and no canvas transform the guest's own bytes are bound untouched. Otherwise the
  // matrix is rebuilt in host floats and stored big-endian again, so both cases take the same
  // binding call.
  if (canvas.sx != 1.0f || canvas.sy != 1.0f || !(canvas.canvas == NativeUiCanvasTransform{})) {
    rebuilt = GuestOrder(BuildNativeXuiCanvasProjection(projection, canvas.sx, canvas.sy, canvas.canvas));
    projection = rebuilt;
  }
  // Splits the 192 bytes by register: transform c0..c3, projection c4..c7, params c8, texture
  // offset c9, texture rows c10..c11. Only the projection can differ from what the guest wrote.
  vertex.BindGuestConstantRegisters(vertex_layout.transform_rows, register_span.subspan(0, 64));
  vertex.BindGuestConstantRegisters(vertex_layout.projection_rows, projection);
  vertex.BindGuestConstantRegisters(vertex_layout.params, register_span.subspan(128, 16));
  vertex.BindGuestConstantRegisters(vertex_layout.texture_offset, register_span.subspan(144, 16));
  vertex.BindGuestConstantRegisters(vertex_layout.texture_rows, register_span.subspan(160, 32));
  vertex.BindGuestConstantRegisters(vertex_layout.arithmetic_bias, bias);

  const bool brush_colour = pixel_layout.mode == 1;
  // Guards the pairing made in CreatePrograms: mode 1, which has a brush colour register, must go
  // with the solid kind and no other.
  if (brush_colour != (kind == kSolid)) Refuse("invalid native XUI pixel registers");
  if (!SameOwner(pixel_layout.color_factor, pixel) || (brush_colour && !SameOwner(pixel_layout.brush_color, pixel))) {
    Refuse("stale native XUI pixel bindings");
  }
  pixel.BindGuestConstantRegisters(pixel_layout.color_factor,
                                   std::span(window.Bytes(device + kPixelColourFactor, 16), 16));
  if (brush_colour) {
    pixel.BindGuestConstantRegisters(pixel_layout.brush_color,
                                     std::span(window.Bytes(device + kPixelBrushColour, 16), 16));
  }
  // Solid brushes skip this block and need neither texture nor sampler. A failed binding refuses
  // the draw before anything of it is recorded.
  if (textured) {
    if (!pixel.BindTexture(pixel_layout.brush_texture, brush)) Refuse("missing native XUI texture binding");
    NativeBackendSampler* sampler = UtilitySlot0SamplerLocked(bridge, window, device);
    if (sampler == nullptr || !pixel.BindSampler(pixel_layout.brush_sampler, sampler)) {
      Refuse("missing native XUI sampler binding");
    }
  }
  // Placed after the canvas step so the audit sees the final scissor; its cost falls into the
  // decode phase.
  if (FLAGS_qel_native_batch_audit_storage_()) Audit(bridge, window, device, kind, state, viewport, register_span);
  decode.Finish();

  HookTiming bind(kPhaseBind);
  // Outside a scene the draw goes to the output surface, which no guest
  // target scope names.
  const NativeUtilityProgram program{&vertex, &pixel, viewport, state.words, PositionTriangleInputLayout(),
                                     kInputLayoutHash, call.Pair()};
  NativeBackendRecorder* recorder = PrepareUtilityDrawLocked(bridge, window, device, program, in_scene ? nullptr : half,
                                                                    NativeRenderStateUser::kUi);
  bind.Finish();

  HookTiming draw(kPhaseDraw);
  // Eight bytes a vertex, so a quad of two triangles with six vertices spans 48 bytes. The count
  // is widened before the multiplication.
  const NativeByteSpan vertices(UtilityVertexBytes(reader, args.vertices, args.count, kStride),
                                std::size_t{args.count} * kStride);
  // Without a recorder the triangles are drawn directly, which needs the vertex binding set again.
  if (recorder != nullptr) {
    RecordPositionTriangles(*recorder, vertices);
  } else {
    DrawNativePositionTrianglesDirect(bridge, vertex, vertices);
  }
  draw.Finish();

  // The surface has just received another draw, so the frame no longer counts as complete.
  record.frame_complete = false;
  const std::uint64_t submitted = ++g_counters.submitted;
  // Logs draws 1 to 5, then 10000, 20000 and so on.
  if (submitted <= kTracedDraws || submitted % kLineEvery == 0) {
    if (const auto core = kuv::GetLogger("core")) {
      core->info("Native XUI brush draw: submitted={}, PS={}, vertices={}, target_initialized={}, scene={}, "
                 "reverse_depth={}",
                 submitted, kPixelEntries[kind - 1], args.count, half != nullptr && half->written, in_scene, reversed);
    }
  }
  native_phase.Finish();
  // Set last, so any throw above leaves the call without it.
  call.submitted = true;
}

// Returns the live counters, not a copy, so the bridge mutex has to be held while they are read.
const NativeXuiBrushCounters& XuiBrushCountersLockedForTest() { return g_counters; }

// Dropping the programs makes the next brush draw compile them again. The audit totals are not
// touched.
void ResetXuiBrushForTest() {
  g_programs = XuiPrograms{};
  g_counters = NativeXuiBrushCounters{};
}

}  // namespace qel::native
