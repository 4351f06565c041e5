/*
 * Checks one quad-list post draw against the guest device's state, then records it, draws it
 * directly or holds it back, and marks the target surface with the outcome. SelectNativeFinalBloom
 * decides whether a draw onto the ordinary output is the bloom quad; DrawNativePostPass runs Pass
 * and turns an exception into a counted error and a cleared contents_valid. Pass throws for input
 * it does not support, so its checks come before the draw and the surface's flags are set after
 * it. The counters and the two remembered log values are plain shared state, so callers must hold
 * the bridge mutex.
 */
#include "native_graphics/hooks/draw/native_post_pass.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_device_render_state.h"
#include "native_graphics/hooks/draw/native_draw_device_reads.h"
#include "native_graphics/hooks/draw/native_indexed_bindings.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_post_diagnostics.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/draw/native_utility_direct_draws.h"
#include "native_graphics/hooks/draw/native_utility_draw_steps.h"
#include "native_graphics/hooks/draw/utility_draw_override.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_frame_output.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/frame/native_hold_counters.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/post/native_post_chain_recorder.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_immediate_geometry.h"
#include "native_graphics/resources/native_post_quad_match.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kQuadList = 13;
constexpr std::uint32_t kStride = 16;
// At the 16-byte stride this allows 4096 quads, or 262144 bytes of vertices, in one draw.
constexpr std::uint32_t kLargestCount = 16384;
constexpr std::uint64_t kPostInputLayoutHash = 0x9E3779B97F4A7C02ull;
constexpr std::uint64_t kLoggedErrors = 10;
constexpr std::uint64_t kLoggedUnhandled = 5;
// The limits for declarations, passes and bloom constants are tested with < against a counter
// already raised, so 6 logs the first five and 16 the first fifteen. Those for errors, unhandled
// draws and blooms are tested with <= and log their full number.
constexpr std::uint64_t kLoggedDeclarations = 6;
constexpr std::uint64_t kLoggedPasses = 16;
constexpr std::uint64_t kLoggedBlooms = 5;
constexpr std::uint64_t kLoggedBloomConstants = 6;
constexpr auto kBloomConstantInterval = std::chrono::seconds(10);
// Two elements: two-float position at 0, two-float texture coordinate 0 at 8.
constexpr std::uint32_t kPostElements[6] = {0x00000000, 0x002C23A5, 0x00000000,
                                            0x00000008, 0x002C23A5, 0x00050000};

// Under the bridge mutex.
NativePostPassCounters g_counters;
// The control word logged last. It is empty until a pass reads one, and an empty optional differs
// from every word, so the first is logged too.
std::optional<std::uint32_t> g_last_vertex_control;
// When the bloom constants were last printed; empty means never, which lets the periodic print run
// at once.
std::optional<std::chrono::steady_clock::time_point> g_last_bloom_constant;

// The noreturn mark tells the compiler that code after a failed check is not reached, so Pass can
// use a pointer right after refusing null.
[[noreturn]] void Refuse(const char* message) { throw std::runtime_error(message); }

std::shared_ptr<spdlog::logger> Core() { return kuv::GetLogger("core"); }

// A constant the shader does not report comes back as NaN, which keeps it apart from a real zero
// in the logs and in the tone values handed to the post recorder.
float FirstFloat(const ShaderBindings& bindings, const char* name) {
  const std::vector<float> values = bindings.ReadDiagnosticFloatVector(name);
  return values.empty() ? std::numeric_limits<float>::quiet_NaN() : values.front();
}

// Reads through shader.bindings without a check, so both shaders must already be known to have
// bindings; Pass calls it after those tests.
NativePostQuadShaderFacts FactsOf(const RegisteredShader& shader) {
  NativePostQuadShaderFacts facts;
  facts.pixel = shader.bindings->Stage() == 1;
  facts.identity = {shader.source_hash, shader.source_length};
  facts.entry_name = shader.bindings->EntryName();
  return facts;
}

// Looks the handle up in both the middleware table and the shader registry and prints each match;
// a handle in neither prints nothing. The pixel argument labels the registry line only, as the
// middleware entry carries its own flag.
void TellShader(Bridge& bridge, std::uint32_t handle, bool pixel) {
  const auto core = Core();
  const auto& middleware = bridge.render_state->middleware_shaders.by_handle;
  if (const auto found = middleware.find(handle); found != middleware.end()) {
    core->info("Native embedded shader identity: handle={:#x}, source={:#x}, pixel={}", handle, found->second.source,
               found->second.pixel);
  }
  if (const RegisteredShader* shader = FindRegisteredShaderLocked(bridge, handle)) {
    core->info("Native source shader identity: handle={:#x}, entry={}, pixel={}, source_bytes={}, fingerprint={:#x}",
               handle, shader->bindings->EntryName(), pixel, shader->source_length, shader->source_hash);
  }
}

// Where a post pass draws: its surface and, for the final bloom, the
// scene record whose output it is.
struct PostTarget {
  NativeRenderSurface* surface = nullptr;
  NativeFullScene* record = nullptr;
};

// Returns pointers into the bridge's own tables, so the result is good only while the entry stays
// there and the mutex is held. A missing entry throws and never yields a null surface.
PostTarget FindPostTarget(NativeUtilityDrawCall& call, bool final_bloom) {
  Bridge& bridge = call.bridge();
  if (!final_bloom) {
    auto& targets = ResourcesLocked(bridge).registries.render_targets;
    const auto found = targets.find(call.target);
    if (found == targets.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
    return {&found->second.native, nullptr};
  }
  // The final bloom is looked up by its output owner and not by call.target, and the scene must
  // already have an output surface.
  auto& scenes = FullSceneStateLocked(bridge).scenes;
  const auto found = scenes.find(call.output_owner);
  if (found == scenes.end() || !found->second.output_surface) {
    throw std::out_of_range("invalid unordered_map<K, T> key");
  }
  return {&*found->second.output_surface, &found->second};
}

void LogDeclaration(const NativeUtilityDrawArgs& args, std::uint32_t declaration,
                    const std::vector<std::uint32_t>& words) {
  const auto core = Core();
  core->info("Native immediate draw: primitive={}, vertices={}, stride={}, declaration={:#x}, elements={}",
             args.primitive, args.count, args.stride, declaration, words.size() / 3);
  // Each element takes three words. The i + 2 bound stops before an incomplete last group: with 7
  // words it prints two elements and ignores the seventh.
  for (std::size_t i = 0; i + 2 < words.size(); i += 3) {
    core->info("Native immediate element: stream_offset={:#x}, type={:#x}, method_usage_index={:#x}", words[i],
               words[i + 1], words[i + 2]);
  }
}

// Accepts whole quads in the one known vertex layout. A count of 8 passes, while 6 fails because
// it is not a multiple of 4, and 0 fails by its own test. The word count is tested first so that
// the loop below cannot read past the end.
bool PostContract(const NativeUtilityDrawArgs& args, const std::vector<std::uint32_t>& words) {
  if (args.primitive != kQuadList || args.stride != kStride || args.count == 0 || args.count > kLargestCount ||
      args.count % 4 != 0 || words.size() != 6) {
    return false;
  }
  for (std::size_t i = 0; i < 6; ++i) {
    if (words[i] != kPostElements[i]) return false;
  }
  return true;
}

// Ends the timing span only if it belongs to this owner. An owner of 0 means no span is open, so a
// bloom for another scene leaves the running span alone.
void EndFrameSpan(NativeFullSceneState& scenes, std::uint32_t owner) {
  if (!scenes.gpu_timer || scenes.span_owner == 0 || scenes.span_owner != owner || !scenes.gpu_timer->Active()) {
    return;
  }
  try {
    scenes.gpu_timer->EndSpan();
  } catch (const std::exception& error) {
    // A timer that failed to end its span is dropped, so later frames go untimed and the draw
    // itself still succeeds.
    scenes.gpu_timer.reset();
    Core()->error("Native frame GPU timing end: {}", error.what());
  }
  // Cleared after success and failure alike; otherwise the owner would still seem to have an open
  // span.
  scenes.span_owner = 0;
  scenes.span_marked = false;
}

// The target is an out parameter so that the caller's catch block can clear the flag on a surface
// found before the throw.
void Pass(NativeUtilityDrawCall& call, bool final_bloom, PostTarget& target) {
  Bridge& bridge = call.bridge();
  const NativeUtilityDrawArgs& args = call.args();
  ++g_counters.passes;
  const GuestReader reader(call.base());
  const std::uint32_t device = args.device;
  const NativeSceneCpuWindow<GuestReader> window = OpenUtilityDeviceWindow(reader, device);
  const NativeDeviceDrawState state = ReadNativeDeviceDrawState(window, device);
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  // The bloom's target is resolved before the other checks because the surface bound on the device
  // must be the one this scene outputs to. Drawing on a mismatch would put the image in the wrong
  // scene's output.
  if (final_bloom) {
    target = FindPostTarget(call, true);
    if (state.target0_word != target.record->output_surface_address) {
      Refuse("ordinary output does not match guest bound surface");
    }
  }
  const std::uint32_t declaration = DeviceDeclarationLocked(device);
  const std::vector<std::uint32_t> words = PublishedDeclarationWordsLocked(bridge, declaration);
  // Logged before the contract check, so a declaration that is about to be refused still appears
  // in the log.
  if (g_counters.passes < kLoggedDeclarations) LogDeclaration(args, declaration, words);
  if (!PostContract(args, words)) Refuse("unsupported native immediate vertex declaration/topology");

  // One 64-bit value carries both handles: the pixel shader in the low half, the vertex shader in
  // the high half. For example 0x0000001200000034 gives pixel 0x34 and vertex 0x12.
  const std::uint64_t handles = ReadGuestShaderPairWords(window, device);
  const std::uint32_t device_pixel = static_cast<std::uint32_t>(handles);
  const std::uint32_t device_vertex = static_cast<std::uint32_t>(handles >> 32);
  RegisteredShader* vertex_source = FindRegisteredShaderLocked(bridge, device_vertex);
  if (vertex_source == nullptr || !vertex_source->bindings) Refuse("missing native immediate vertex shader");
  // The pair the call resolved must equal the pair on the device, since the bindings used below
  // come from the device handles while the program is keyed with the call's pair.
  const NativeShaderPairAddresses& pair = call.Pair();
  if (pair.vertex_shader != device_vertex || pair.pixel_shader != device_pixel) {
    Refuse("native immediate shader pair differs from guest device");
  }
  RegisteredShader* pixel_source = FindRegisteredShaderLocked(bridge, device_pixel);
  if (pixel_source == nullptr || !pixel_source->bindings) throw std::out_of_range("invalid unordered_map<K, T> key");

  NativeViewport viewport = UtilityViewport(state.viewport, state.scissor_enabled != 0);
  // The vertex bindings depend on the viewport's depth direction, so the viewport has to be worked
  // out first. The pixel bindings have a single form.
  ShaderBindings& vertex = UtilityVertexVariantLocked(*vertex_source, viewport.depth_inverted);
  ShaderBindings& pixel = *pixel_source->bindings;
  if (g_counters.passes < kLoggedPasses) {
    const auto core = Core();
    const NativeBackendViewport& v = viewport.viewport;
    core->info("Native post pass: VS={}, PS={}, viewport={},{},{}x{}, depth={}..{}, reverse={}",
               vertex_source->bindings->EntryName(), pixel.EntryName(), v.x, v.y, v.width, v.height, v.min_depth,
               v.max_depth, viewport.depth_inverted);
    // Prints at most the first quad. Vertex i starts at 16 * i, and its four big-endian words are
    // position x and y, then texture u and v.
    for (std::uint32_t i = 0; i < 4 && i < args.count; ++i) {
      const std::uint8_t* at = UtilityVertexBytes(reader, args.vertices + 16 * i, 1, 16);
      core->info("Native post vertex: index={}, position={},{} UV={},{}", i, std::bit_cast<float>(kuv::LoadBE32(at)),
                 std::bit_cast<float>(kuv::LoadBE32(at + 4)), std::bit_cast<float>(kuv::LoadBE32(at + 8)),
                 std::bit_cast<float>(kuv::LoadBE32(at + 12)));
    }
  }
  // The span covers the whole draw, count * 16 bytes, so a single quad gives 64. The contract
  // check above has already bounded the count.
  const NativeByteSpan vertices(UtilityVertexBytes(reader, args.vertices, args.count, kStride),
                                std::size_t{args.count} * kStride);
  if (!final_bloom) target = FindPostTarget(call, false);
  NativeRenderSurface& surface = *target.surface;

  // Reported only while a post recorder waits for its draw; the three tone values may be NaN when
  // the pixel shader lacks the constant.
  if (PostChainRecorder* recorder = ActivePostRecorder(); recorder != nullptr && recorder->awaiting_draw) {
    const float tone[3] = {FirstFloat(pixel, "g_PostEffect_MiddleGray"), FirstFloat(pixel, "g_PostEffect_LuminanceWhite"),
                           FirstFloat(pixel, "g_PostEffect_ToneMap")};
    ObserveNativePostDraw(*recorder, surface.Width(), surface.Height(), tone);
  }

  // Diagnostics have their own try block, so a failed capture is logged and the pass is still
  // drawn.
  try {
    RunNativePostDiagnostics(bridge, final_bloom, call.target, pixel_source->source_hash, pixel, surface.Width(),
                             surface.Height());
  } catch (const std::exception& error) {
    Core()->error("Native post input capture: {}", error.what());
  }

  const NativeGuestRenderState render{state.words[0], state.words[1], state.words[2],
                                      state.words[3], state.words[4], state.words[5]};
  // Judged with the viewport as the guest set it, before any half-pixel shift, and stored on the
  // surface only after the draw.
  const bool contents_valid = MatchesPostQuadShaders(FactsOf(*vertex_source), FactsOf(*pixel_source), vertices,
                                                     viewport, render, surface.Width(), surface.Height(),
                                                     pixel.IsComplete());

  const std::uint32_t control = ReadGuestVertexControl(window, device);
  const bool centres_on = FLAGS_qel_native_pixel_centers_storage_();
  if (g_last_vertex_control != control) {
    g_last_vertex_control = control;
    Core()->info("Native guest vertex centers: PA_SU_VTX_CNTL={:#x}, integer_centers={}, rounding={}, "
                 "quantization={}, enabled={}",
                 control, (control & 1) == 0, (control >> 1) & 3, (control >> 3) & 7, centres_on);
  }
  // Bit 0 clear means integer centres and asks for the half-pixel shift, if the option allows it.
  // A control word of 0 gives 0.5; a word of 5 has bit 0 set and gives 0, with rounding 2 and
  // quantization 0 in the log.
  const float offset = (control & 1) == 0 && centres_on ? 0.5f : 0.0f;
  NativeViewport drawn = viewport;
  // Only a recognised full-surface pass is shifted. Any other draw keeps the guest's viewport, and
  // the copy in drawn leaves viewport itself unchanged.
  const bool shifted = offset != 0.0f && contents_valid;
  if (shifted) {
    drawn.viewport.x += offset;
    drawn.viewport.y += offset;
  }

  // A shadow render's guest route keeps the tone history the native frame
  // produced; a native chain's repeated scene keeps a valid one.
  const bool tone = pixel.EntryName() == "PS_Downsample_Tone";
  NativeHoldCounters* holds = tone ? ThisThreadHoldCounters() : nullptr;
  // The tally is asked for only when this thread has no hold counters, so one held pass is never
  // counted in both.
  NativeToneTally* tally = tone && holds == nullptr ? ActiveToneTally() : nullptr;
  // Hold counters hold the tone pass whatever the surface contains. A tally holds it only when the
  // surface already has a valid image, since otherwise there would be nothing to keep.
  const bool held = holds != nullptr || (tally != nullptr && !final_bloom && surface.contents_valid);
  if (held) {
    if (holds != nullptr) {
      ++holds->tone;
    } else {
      ++tally->held;
    }
    ++g_counters.held;
  } else {
    const NativeUtilityProgram program{&vertex, &pixel, drawn, state.words, PostQuadInputLayout(),
                                       kPostInputLayoutHash, pair};
    // A returned recorder takes the quads; null means they must be drawn directly. Only the final
    // bloom names its surface here, the other passes give null.
    NativeBackendRecorder* recorder =
        PrepareUtilityDrawLocked(bridge, window, device, program, final_bloom ? &surface : nullptr,
                                 NativeRenderStateUser::kPost);
    if (recorder != nullptr) {
      RecordPostQuads(*recorder, vertices);
    } else {
      DrawNativePostQuadsDirect(bridge, vertex, vertices);
    }
  }

  if (final_bloom) {
    EndFrameSpan(scenes, call.output_owner);
  } else if (scenes.gpu_timer && scenes.span_owner != 0 && pixel.EntryName() == "PS_Downsample_Tone") {
    for (const char* name : {"g_PostEffect_MiddleGray", "g_PostEffect_ToneMap"}) {
      const std::vector<float> values = pixel.ReadDiagnosticFloatVector(name);
      if (!values.empty()) {
        Core()->info("Native tone history constant: {}={}, scene={}", name, values.front(), scenes.begin_count);
      }
    }
  }

  // Held passes count as drawn too, so drawn minus held is the number that reached the backend.
  ++g_counters.drawn;
  // A held pass leaves both flags alone, because the surface still contains the earlier image they
  // describe.
  if (!held) {
    surface.contents_valid = contents_valid;
    // The pass recorded into the target: its end resolves it into the
    // texture later passes sample.
    surface.written = true;
  }
  if (final_bloom) {
    target.record->frame_complete = false;
    const std::uint64_t blooms = ++g_counters.final_bloom;
    NativeUtilityDrawTotalsLocked().final_bloom = blooms;
    const auto core = Core();
    if (blooms <= kLoggedBlooms) {
      core->info("Native final bloom: draws={}, initialized={}, frame_complete=false", blooms, contents_valid);
    }
    const auto now = std::chrono::steady_clock::now();
    // With scene capture set, the constants are printed again once ten seconds have passed since
    // the last print. The first five blooms print regardless and also restart that interval.
    const bool periodic = !FLAGS_qel_native_scene_capture_storage_().empty() &&
                          (!g_last_bloom_constant || now - *g_last_bloom_constant >= kBloomConstantInterval);
    if (blooms < kLoggedBloomConstants || periodic) {
      g_last_bloom_constant = now;
      for (const char* name : {"g_PostEffect_MiddleGray", "g_PostEffect_LuminanceWhite"}) {
        core->info("Native bloom constant: {}={}, indexed_frame={}, output_draw={}", name, FirstFloat(pixel, name),
                   scenes.indexed_output_frames, blooms);
      }
    }
  }
  if (g_counters.drawn < 16 || g_counters.drawn % 1000 == 0) {
    Core()->info("Native immediate draw: submitted={}, errors={}, contents_valid={}", g_counters.drawn,
                 g_counters.errors, contents_valid);
  }
  // Set last, so a pass that throws on the way does not report itself as submitted. A held pass
  // does report it, as it needs no other draw.
  call.submitted = true;
}

}  // namespace

// Each early return, and any standard exception, answers false. Only a bloom shader with a
// different pair, topology or stride gets as far as the unhandled log.
bool SelectNativeFinalBloom(NativeUtilityDrawCall& call) {
  try {
    Bridge& bridge = call.bridge();
    if (!FullSceneStateLocked(bridge).scenes.contains(call.output_owner)) return false;
    const NativeUtilityDrawArgs& args = call.args();
    const GuestReader reader(call.base());
    // Read straight through the guest reader, since only the shader pair is needed here; Pass
    // opens a device window for its larger set of reads.
    const std::uint64_t handles = ReadGuestShaderPairWords(reader, args.device);
    const std::uint32_t device_pixel = static_cast<std::uint32_t>(handles);
    const std::uint32_t device_vertex = static_cast<std::uint32_t>(handles >> 32);
    const RegisteredShader* pixel = FindRegisteredShaderLocked(bridge, device_pixel);
    if (pixel == nullptr || !pixel->bindings || pixel->bindings->EntryName() != "PS_Bloom") return false;
    const NativeShaderPairAddresses& pair = call.Pair();
    if (pair.vertex_shader == device_vertex && pair.pixel_shader == device_pixel && args.primitive == kQuadList &&
        args.stride == kStride) {
      return true;
    }
    if (++g_counters.unhandled_output <= kLoggedUnhandled) {
      Core()->info("Native ordinary output unhandled draw: caller={:#x}, primitive={}, stride={}, VS={:#x}, PS={:#x}; "
                   "UI coverage incomplete",
                   args.caller, args.primitive, args.stride, pair.vertex_shader, pair.pixel_shader);
      TellShader(bridge, pair.vertex_shader, false);
      TellShader(bridge, pair.pixel_shader, true);
    }
  } catch (const std::exception& error) {
    Core()->error("Native ordinary output selection: {}", error.what());
  }
  return false;
}

void DrawNativePostPass(NativeUtilityDrawCall& call, bool final_bloom) {
  PostTarget target;
  try {
    Pass(call, final_bloom, target);
  } catch (const std::exception& error) {
    ++g_counters.errors;
    try {
      // An ordinary pass finds its target late, so a refusal before that point leaves it null. It
      // is looked up here so that the stale image in it is not taken for this pass's result.
      if (target.surface == nullptr) target = FindPostTarget(call, final_bloom);
      target.surface->contents_valid = false;
    } catch (const std::exception&) {
      // No target to clear: the pass failed looking for it.
    }
    if (g_counters.errors <= kLoggedErrors) Core()->error("Native immediate draw: {}", error.what());
  }
}

const NativePostPassCounters& PostPassCountersLockedForTest() { return g_counters; }

// Also forgets the two remembered log values, so the next pass logs its control word as if it were
// the first.
void ResetPostPassForTest() {
  g_counters = NativePostPassCounters{};
  g_last_vertex_control.reset();
  g_last_bloom_constant.reset();
}

}  // namespace qel::native
