/*
 * Draws one guest text run as textured quads on the scene output. DrawNativeFontRun compares the
 * call's shader pair with the guest's font record and leaves a mismatch unclaimed. After the claim
 * it checks device state, vertex layout and atlas, reworks the offset and scale constants for the
 * output size, binds constants, texture and sampler, and then records or directly draws the quads.
 * The shader programs are compiled by the first run that passes those checks and stay in
 * g_programs for later ones. An exception from the log line or capture after submission is
 * counted, not passed on.
 */
#include "native_graphics/hooks/draw/native_font_draw.h"

#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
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
#include "native_graphics/hooks/draw/native_indexed_bindings.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/draw/native_utility_direct_draws.h"
#include "native_graphics/hooks/draw/native_utility_draw_steps.h"
#include "native_graphics/hooks/draw/utility_draw_override.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/frame/scene_capture.h"
#include "native_graphics/materials/native_ui_draw_layouts.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_render_size_choice.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_immediate_geometry.h"
#include "native_graphics/scene/native_ui_canvas_scale.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "native_graphics/shaders/native_ui_shader_sources.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kVertexConstants = 0x710;  // c1..c4
constexpr std::uint32_t kPixelConstants = 0x1700;  // c0..c1
constexpr std::uint32_t kQuadList = 13;
constexpr std::uint32_t kStride = 16;
constexpr std::uint64_t kInputLayoutHash = 0x9E3779B97F4A7C02ull;
constexpr std::uint64_t kTracedDraws = 5;
// After the first five runs, one in every 10,000 gets a log line.
constexpr std::uint64_t kLineEvery = 10000;
constexpr std::uint64_t kLoggedCaptureFailures = 10;
// Two float pairs: the position, then the texture coordinate at 8.
constexpr std::array<std::uint32_t, 6> kFontElements = {0x00000000, 0x002C23A5, 0x00000000,
                                                        0x00000008, 0x002C23A5, 0x00050000};

[[noreturn]] void Refuse(const char* message) { throw std::runtime_error(message); }

// The layouts hold constant handles that belong to these very bindings, so the three members are
// only replaced together.
struct FontPrograms {
  std::unique_ptr<ShaderBindings> vertex;
  std::unique_ptr<ShaderBindings> pixel;
  std::optional<NativeFontLayouts> layouts;
};

// Under the bridge mutex.
FontPrograms g_programs;
NativeFontDrawCounters g_counters;

// Builds into a local and moves it over at the end: a failed compile, linkage check or layout
// leaves g_programs as it was, and the next run tries again. Entry 0 of the effect is the vertex
// program, entry 1 the pixel program.
void CreatePrograms() {
  const NativeUtilityEffectCompiler compiler = UtilityEffectCompiler("native_font.fx");
  const Effect effect = FontShaderSource();
  FontPrograms made;
  made.vertex = compiler.compile(effect, effect.entries[0], false);
  made.pixel = compiler.compile(effect, effect.entries[1], false);
  compiler.check_linkage(*made.vertex, *made.pixel);
  BuildNativeFontLayouts(made.layouts, *made.vertex, *made.pixel);
  ++g_counters.compilations;
  g_programs = std::move(made);
}

// A register is four big-endian floats; i runs from 0 for x to 3 for w.
float Component(const std::array<std::uint8_t, 16>& reg, std::size_t i) {
  return std::bit_cast<float>(kuv::LoadBE32(reg.data() + 4 * i));
}
// Stores in guest byte order again, because the binding takes reworked registers and raw guest
// registers alike.
void SetComponent(std::array<std::uint8_t, 16>& reg, std::size_t i, float value) {
  kuv::StoreBE32(reg.data() + 4 * i, std::bit_cast<std::uint32_t>(value));
}

bool IsIdentity(const NativeUiCanvasTransform& canvas) {
  // A NaN component is not the identity.
  return canvas.scale_x == 1.0f && canvas.offset_x == 0.0f && canvas.scale_y == 1.0f && canvas.offset_y == 0.0f;
}

// A NaN fails the identity test and so arrives here, where it is refused before it can reach a
// shader constant.
void RequireValidCanvas(const NativeUiCanvasTransform& canvas) {
  if (!std::isfinite(canvas.scale_x) || !std::isfinite(canvas.offset_x) || !std::isfinite(canvas.scale_y) ||
      !std::isfinite(canvas.offset_y) || !(canvas.scale_x > 0.0f) || !(canvas.scale_y > 0.0f)) {
    Refuse("invalid native canvas layout");
  }
}

// c3 (offset) or c4 (scale) of the guest, scaled to the output and moved
// into its canvas; z and w as the guest wrote them. The run is scaled about
// the viewport's top-left corner, as the XUI projection is: the offset of
// a normalised position gains f - 1 in x and 1 - f in y (y points up), so
// a guest pixel p lands at f x p. Scaling the offset alone would move the
// text by (f - 1) half viewports, off the output's left.
std::array<std::uint8_t, 16> WorkedConstant(const std::uint8_t* guest, float fx, float fy,
                                            const NativeUiCanvasTransform& canvas, bool offset) {
  std::array<std::uint8_t, 16> reg{};
  std::copy(guest, guest + 16, reg.begin());
  // With fx = 1.5 an offset of -1, the left edge, gives -1.5 + 0.5 = -1 and stays put, while an
  // offset of 0 moves to 0.5. A factor of exactly 1 skips the write and keeps the guest's bits.
  if (fx != 1.0f) SetComponent(reg, 0, Component(reg, 0) * fx + (offset ? fx - 1.0f : 0.0f));
  if (fy != 1.0f) SetComponent(reg, 1, Component(reg, 1) * fy + (offset ? 1.0f - fy : 0.0f));
  if (!IsIdentity(canvas)) {
    RequireValidCanvas(canvas);
    // The canvas applies to the result of the resolution scaling, not to the guest's value. With a
    // canvas offset of 0.2 and scale of 0.8, an offset of 0.5 becomes 0.2 + 0.8 x 0.5 = 0.6; the
    // scale register is only multiplied.
    SetComponent(reg, 0, (offset ? canvas.offset_x : 0.0f) + canvas.scale_x * Component(reg, 0));
    SetComponent(reg, 1, (offset ? canvas.offset_y : 0.0f) + canvas.scale_y * Component(reg, 1));
  }
  return reg;
}

// Walks the whole registry, since the texture is a field of each entry and not its key.
bool TextureIsTargetOf(Bridge& bridge, std::uint32_t texture) {
  for (const auto& [address, entry] : ResourcesLocked(bridge).registries.render_targets) {
    if (entry.texture == texture) return true;
  }
  return false;
}

// Takes a capture at runs 1, 100 and 1,000 only, and only with a prefix set and an output already
// written. Run 100 goes to the prefix followed by ".font.100.bmp".
void Capture(Bridge& bridge, NativeFullScene& record, std::uint64_t count) {
  const std::string prefix = FLAGS_qel_native_scene_capture_storage_().Get();
  if (prefix.empty() || !record.output_surface || !record.output_surface->written) return;
  if (count != 1 && count != 100 && count != 1000) return;
  // Tested before the capture is taken; the creation refuses a file made
  // in between as well.
  const std::filesystem::path path(prefix + ".font." + std::to_string(count) + ".bmp");
  std::error_code error;
  // A failed existence test refuses too, as it does not show that the path is free.
  if (std::filesystem::exists(path, error) || error) Refuse("native font capture path already exists");
  WriteNewCaptureFile(path, CaptureSceneOutputLocked(BridgeSceneServicesLocked(bridge), record),
                      "native font capture path already exists", "native font capture write failed");
}

}  // namespace

void DrawNativeFontRun(NativeUtilityDrawCall& call) {
  Bridge& bridge = call.bridge();
  const NativeUtilityDrawArgs& args = call.args();
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  const auto found = scenes.scenes.find(call.output_owner);
  if (found == scenes.scenes.end()) return;
  const GuestReader reader(call.base());
  const NativeShaderPairAddresses& pair = call.Pair();
  const std::array<std::uint32_t, 3> font = ReadGuestWordsVia<GuestReader, 3>(reader, kGuestFontRecord);
  // A zero word counts as no match, so a draw without shaders cannot be claimed by an empty
  // record.
  if (font[0] == 0 || font[1] == 0 || font[2] == 0 || font[1] != pair.vertex_shader || font[2] != pair.pixel_shader) {
    return;
  }
  // Set ahead of the checks, so a refusal below reaches the caller as an exception on a claimed
  // call, not as a draw left for someone else.
  call.claimed = true;

  const std::uint32_t device = args.device;
  const NativeSceneCpuWindow<GuestReader> window = OpenUtilityDeviceWindow(reader, device);
  if (ReadGuestU32(reader, kGuestFontSourcePointer) != kGuestFontSource) Refuse("unsupported font source pointer");
  const NativeDeviceDrawState state = ReadNativeDeviceDrawState(window, device);
  NativeFullScene& record = found->second;
  // Can be null up to the atlas check, which refuses it; until then the width and height below
  // read as 0.
  NativeRenderSurface* output = record.output_surface ? &*record.output_surface : nullptr;
  // The count test is unsigned: 0 wraps to the largest value and is refused. With the multiple of
  // four, accepted runs hold 4 to 16,384 vertices, or 1 to 4,096 quads.
  if (DeviceDeclarationLocked(device) != font[0] || args.primitive != kQuadList ||
      state.target0_word != record.output_surface_address || args.stride != kStride ||
      args.count - 1 >= 0x4000u || args.count % 4 != 0) {
    Refuse("unsupported font output/declaration/topology");
  }
  const std::vector<std::uint32_t> elements = PublishedDeclarationWordsLocked(bridge, font[0]);
  // The address matched above, but the words behind it decide the vertex layout, so they are
  // compared as well. The size goes first, which keeps std::equal from reading past kFontElements.
  if (elements.size() != kFontElements.size() || !std::equal(elements.begin(), elements.end(), kFontElements.begin())) {
    Refuse("unsupported font vertex elements");
  }

  NativeViewport viewport = UtilityViewport(state.viewport, state.scissor_enabled != 0);
  const bool dimensions = NativeRenderDimensions().first > 0;
  const std::uint32_t width = output != nullptr ? output->Width() : 0;
  const std::uint32_t height = output != nullptr ? output->Height() : 0;
  NativeUiCanvasTransform canvas;
  // With a render size chosen, the clip rectangle has to follow the text: it is scaled from the
  // guest canvas to the output and then passed through the same canvas transform as the constants.
  // Otherwise glyphs would be cut at the wrong edges.
  if (dimensions) {
    ScaleCanvasScissor(viewport, static_cast<float>(width) / kGuestCanvasWidth,
                       static_cast<float>(height) / kGuestCanvasHeight, true);
    canvas = ResolveNativeUiCanvasScale(width, height, true, kuv::cvar::GetFlagByName("qel_hud_safe_area"));
    if (!IsIdentity(canvas)) {
      const NativeUiViewportState mapped{viewport.viewport, viewport.scissor, 0};
      // Only the scissor is taken from the result; the positions get the canvas through the offset
      // and scale constants.
      viewport.scissor = ApplyNativeUiCanvasScale(mapped, canvas, width, height).scissor;
    }
  }
  if (viewport.depth_inverted || (state.words[1] & 3) != 0) Refuse("unimplemented font depth contract");

  const auto& textures = ResourcesLocked(bridge).registries.textures;
  const auto atlas = textures.find(state.device_word_2ff0);
  if (atlas == textures.end() || !atlas->second.valid || !atlas->second.texture) {
    Refuse("font atlas has no native texture");
  }
  // The run must not sample what it draws into, so an atlas that backs a registered render target,
  // or shares its texture object with the output, is refused. The null tests stand before the
  // comparison that dereferences the output.
  if (TextureIsTargetOf(bridge, state.device_word_2ff0) || output == nullptr || !output->target ||
      output->target->Texture() == atlas->second.texture.get()) {
    Refuse("unsupported or aliased font atlas");
  }

  if (!g_programs.vertex) CreatePrograms();
  ShaderBindings& vertex = *g_programs.vertex;
  ShaderBindings& pixel = *g_programs.pixel;
  const NativeFontLayouts& layouts = *g_programs.layouts;

  // Four registers in a row: vertex colour at byte 0, texture scale at 16, offset at 32, scale at
  // 48. The pixel block below holds the channel selector and then the mask.
  const std::uint8_t* constants = window.Bytes(device + kVertexConstants, 64);
  const std::uint8_t* pixel_constants = window.Bytes(device + kPixelConstants, 32);
  // The counter moves only on submission, so a run refused further down does not use up one of the
  // five traces. The viewport and scissor are logged as already mapped, the offset and scale as
  // the guest wrote them.
  if (dimensions && g_counters.submitted < kTracedDraws) {
    const std::uint8_t* c3 = window.Bytes(device + kVertexConstants + 32, 32);
    const auto word = [&](std::size_t i) { return std::bit_cast<float>(kuv::LoadBE32(c3 + 4 * i)); };
    if (const auto core = kuv::GetLogger("core")) {
      const NativeBackendViewport& v = viewport.viewport;
      const NativeBackendScissor& s = viewport.scissor;
      core->info("Native font canvas trace: viewport={},{} {}x{}, scissor_enabled={}, scissor={},{},{},{}, "
                 "offset={},{} scale={},{}",
                 v.x, v.y, v.width, v.height, state.scissor_enabled != 0, s.left, s.top, s.right, s.bottom, word(0),
                 word(1), word(4), word(5));
    }
  }
  // An output of 1920x1080 gives 1.5 on both axes of the 1280x720 guest canvas.
  const float fx = dimensions ? static_cast<float>(width) / kGuestCanvasWidth : 1.0f;
  const float fy = dimensions ? static_cast<float>(height) / kGuestCanvasHeight : 1.0f;
  // A handle is only meaningful for the bindings it was built from, so owners are compared before
  // anything is written through it.
  for (const ShaderBindings::ConstantHandle* handle :
       {&layouts.vertex_color, &layouts.tex_scale, &layouts.offset, &layouts.scale}) {
    if (handle->owner != vertex.Owner()) Refuse("stale native font vertex bindings");
  }
  for (const ShaderBindings::ConstantHandle* handle : {&layouts.channel_selector, &layouts.mask}) {
    if (handle->owner != pixel.Owner()) Refuse("stale native font pixel bindings");
  }
  // An output with a zero side gives a factor of 0, which would collapse the text, and is refused
  // here.
  if (!std::isfinite(fx) || !std::isfinite(fy) || !(fx > 0.0f) || !(fy > 0.0f)) Refuse("invalid native canvas constant");
  const std::array<std::uint8_t, 16> offset = WorkedConstant(constants + 32, fx, fy, canvas, true);
  const std::array<std::uint8_t, 16> scale = WorkedConstant(constants + 48, fx, fy, canvas, false);
  vertex.BindGuestConstantRegisters(layouts.vertex_color, std::span(constants, 16));
  vertex.BindGuestConstantRegisters(layouts.tex_scale, std::span(constants + 16, 16));
  vertex.BindGuestConstantRegisters(layouts.offset, offset);
  vertex.BindGuestConstantRegisters(layouts.scale, scale);
  pixel.BindGuestConstantRegisters(layouts.channel_selector, std::span(pixel_constants, 16));
  pixel.BindGuestConstantRegisters(layouts.mask, std::span(pixel_constants + 16, 16));
  if (!pixel.BindTexture(layouts.font_texture, atlas->second.texture)) Refuse("missing native font texture binding");
  NativeBackendSampler* sampler = UtilitySlot0SamplerLocked(bridge, window, device);
  if (sampler == nullptr || !pixel.BindSampler(layouts.font_sampler, sampler)) {
    Refuse("missing native font sampler binding");
  }

  // At most 16,384 vertices of 16 bytes, so 262,144 bytes.
  const NativeByteSpan vertices(UtilityVertexBytes(reader, args.vertices, args.count, kStride),
                                std::size_t{args.count} * kStride);
  const NativeUtilityProgram program{&vertex, &pixel, viewport, state.words, PostQuadInputLayout(), kInputLayoutHash,
                                     pair};
  // The preparation runs for both paths; a null recorder selects the direct draw.
  if (NativeBackendRecorder* recorder =
          PrepareUtilityDrawLocked(bridge, window, device, program, output, NativeRenderStateUser::kUi)) {
    RecordPostQuads(*recorder, vertices);
  } else {
    DrawNativePostQuadsDirect(bridge, vertex, vertices);
  }

  // Recorded: the run is submitted whatever the line and the capture do.
  record.frame_complete = false;
  const std::uint64_t count = ++g_counters.submitted;
  call.submitted = true;
  try {
    if (count <= kTracedDraws || count % kLineEvery == 0) {
      if (const auto core = kuv::GetLogger("core")) {
        core->info("Native font draw: submitted={}, vertices={}, output_initialized={}", count, args.count,
                   output->written);
      }
    }
    Capture(bridge, record, count);
  } catch (const std::exception& error) {
    // Failures are all counted, but only the first ten are logged.
    if (++g_counters.capture_failures <= kLoggedCaptureFailures) {
      kuv::GetLogger("core")->error("Native font draw: {}", error.what());
    }
  }
}

const NativeFontDrawCounters& FontDrawCountersLockedForTest() { return g_counters; }

// The next run compiles again, and the trace lines and capture numbers start over from run 1.
void ResetFontDrawForTest() {
  g_programs = FontPrograms{};
  g_counters = NativeFontDrawCounters{};
}

}  // namespace qel::native
