/*
 * Replaces the guest's movie quad with a native draw onto the scene's output surface. The draw is
 * first matched against the one supported shape (output, topology, declaration, viewport); then
 * the programs are compiled if needed, the register block is reframed for the target size, and the
 * constants, planes and samplers are bound. After that the quad is recorded or drawn directly.
 * Refusals throw up to the point of submission, while publishing and capturing come later and
 * their errors are only logged. The programs and counters are shared by all movie draws, under the
 * bridge mutex.
 */
#include "native_graphics/hooks/draw/native_movie_draw.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_device_render_state.h"
#include "native_graphics/hooks/draw/native_draw_device_reads.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_movie_planes.h"
#include "native_graphics/hooks/draw/native_movie_register_block.h"
#include "native_graphics/hooks/draw/native_utility_direct_draws.h"
#include "native_graphics/hooks/draw/native_utility_draw_steps.h"
#include "native_graphics/hooks/draw/native_xui_brush_draw.h"
#include "native_graphics/hooks/draw/utility_draw_override.h"
#include "native_graphics/hooks/fences/native_swap_movie_gate.h"
#include "native_graphics/hooks/frame/frame_output_override.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/frame/scene_capture.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_immediate_geometry.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "native_graphics/shaders/native_ui_shader_sources.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kFan = 5;
constexpr std::uint32_t kVertexRegisters = 0x700;
constexpr std::uint32_t kPixelColourFactor = 0x1700;
constexpr std::uint32_t kSlotTextures = 0x2FF0;
constexpr std::uint32_t kLinear8Bit = 0x28000002;
constexpr std::uint64_t kPostInputLayoutHash = 0x9E3779B97F4A7C02ull;
constexpr std::uint64_t kFramingLines = 3;
constexpr std::uint64_t kLoggedCaptureFailures = 10;
constexpr std::array<std::uint32_t, 6> kMovieElements = {0x00000000, 0x002C23A5, 0x00000000,
                                                         0x00000008, 0x002C23A5, 0x00050000};
constexpr std::array<const char*, 3> kFramingNames = {"none", "full-target quad", "canvas quad"};

// One vertex program shared by two pixel programs. Each layout belongs to the pixel program at the
// same index, since its handles name the sets it was built from.
struct MoviePrograms {
  std::unique_ptr<ShaderBindings> vertex;
  std::array<std::unique_ptr<ShaderBindings>, 2> pixel;
  std::array<std::optional<NativeMovieLayouts>, 2> layouts;
};

// Under the bridge mutex.
MoviePrograms g_programs;
NativeMovieDrawCounters g_counters;

[[noreturn]] void Refuse(const char* message) { throw std::runtime_error(message); }

void CreatePrograms() {
  const NativeUtilityEffectCompiler compiler = UtilityEffectCompiler("native_movie.fx");
  const Effect effect = MovieShaderSource();
  // Built in a local and moved over at the end, so a throwing compile or linkage check leaves the
  // shared programs as they were and the next draw tries again. A half-filled set would pass the
  // caller's test, which looks at the vertex program alone.
  MoviePrograms made;
  made.vertex = compiler.compile(effect, effect.entries[0], false);
  for (std::size_t i = 0; i < 2; ++i) {
    // Entry 0 of the effect is the vertex shader, so pixel program i comes from entry i + 1.
    made.pixel[i] = compiler.compile(effect, effect.entries[i + 1], false);
    compiler.check_linkage(*made.vertex, *made.pixel[i]);
    BuildNativeMovieLayouts(made.layouts[i], *made.vertex, *made.pixel[i]);
  }
  ++g_counters.compilations;
  g_programs = std::move(made);
}

// Gates both the log line and the capture, so a long movie gives a handful of each instead of one
// per frame.
bool Logged(std::uint64_t count) {
  return count == 1 || count == 2 || count == 3 || count == 26 || count == 60 || count == 120;
}

// Does nothing without a capture prefix or while the output is unwritten. Draw 26 goes to the
// prefix plus ".movie.26.bmp". What it throws is caught by the draw, which has already been
// submitted.
void Capture(Bridge& bridge, NativeFullScene& record, std::uint64_t count) {
  const std::string prefix = FLAGS_qel_native_scene_capture_storage_().Get();
  if (prefix.empty() || !record.output_surface || !record.output_surface->written) return;
  const std::filesystem::path path(prefix + ".movie." + std::to_string(count) + ".bmp");
  std::error_code error;
  // A failed existence test counts as an existing file, so nothing is written to a path whose
  // state is unknown.
  if (std::filesystem::exists(path, error) || error) Refuse("native movie capture path already exists");
  WriteNewCaptureFile(path, CaptureSceneOutputLocked(BridgeSceneServicesLocked(bridge), record),
                      "native movie capture path already exists", "native movie capture write failed");
}

}  // namespace

void DrawNativeMovie(NativeUtilityDrawCall& call) {
  const std::uint8_t kind = call.Classification().kind.movie();
  if (kind == 0) return;
  // Set ahead of the checks, so a draw refused below is left claimed but not submitted.
  call.claimed = true;
  Bridge& bridge = call.bridge();
  const NativeUtilityDrawArgs& args = call.args();
  const GuestReader reader(call.base());
  const std::uint32_t device = args.device;
  const NativeSceneCpuWindow<GuestReader> window = OpenUtilityDeviceWindow(reader, device);

  auto& scenes = FullSceneStateLocked(bridge).scenes;
  const auto found = scenes.find(call.output_owner);
  if (found == scenes.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
  NativeFullScene& record = found->second;
  const NativeDeviceDrawState state = ReadNativeDeviceDrawState(window, device);
  // The later spans over the quad rely on this: 4 vertices of 16 bytes are the 64 bytes handed on
  // as vertex data.
  if (!record.output_surface || record.output_surface_address == 0 ||
      state.target0_word != record.output_surface_address || args.primitive != kFan || args.count != 4 ||
      args.stride != 16) {
    Refuse("unsupported movie output/topology");
  }
  NativeRenderSurface& output = *record.output_surface;
  const std::vector<std::uint32_t> words = PublishedDeclarationWordsLocked(bridge, DeviceDeclarationLocked(device));
  if (words.size() != kMovieElements.size() || !std::equal(words.begin(), words.end(), kMovieElements.begin())) {
    Refuse("unsupported movie vertex declaration");
  }
  const NativeViewport viewport = UtilityViewport(state.viewport, state.scissor_enabled != 0);
  if (viewport.depth_inverted) Refuse("unimplemented reversed movie projection");

  // The first movie draw pays for compilation; later ones reuse the programs until the test reset.
  if (!g_programs.vertex) CreatePrograms();
  // Kind 2 selects the second pixel program; any other non-zero kind selects the first.
  const std::size_t entry = kind == 2 ? 1 : 0;
  ShaderBindings& vertex = *g_programs.vertex;
  ShaderBindings& pixel = *g_programs.pixel[entry];
  const NativeMovieLayouts& layout = *g_programs.layouts[entry];

  const std::uint32_t control = ReadGuestVertexControl(window, device);
  // The half-pixel shift applies when the option is on and bit 0 of the control word is clear;
  // otherwise the shift is 0.
  const double centre = FLAGS_qel_native_pixel_centers_storage_() && (control & 1) == 0 ? 0.5 : 0.0;
  const std::uint8_t* quad = UtilityVertexBytes(reader, args.vertices, 4, 16);
  const std::span<const std::uint8_t> registers(window.Bytes(device + kVertexRegisters, kMovieRegisterBlockBytes),
                                                kMovieRegisterBlockBytes);
  const NativeMovieRegisterBlock block =
      BuildNativeMovieRegisterBlock(registers, std::span(quad, 64), output.Width(), output.Height(), centre);
  // A non-zero mode means the projection was really rewritten, and it indexes the names. The draw
  // count rises after submission, so refused draws do not use up these lines.
  if (g_counters.draws < kFramingLines && block.mode != 0) {
    kuv::GetLogger("core")->info("Native movie framing: {} into the 16:9 area of {}x{} (pixel centre {})",
                                 kFramingNames[block.mode], output.Width(), output.Height(), centre);
  }
  // This uploads the constants as well as checking them. The vertex block is the reframed copy,
  // while the colour factor comes straight from the device.
  CheckNativeMovieBindings(layout, vertex, pixel, block.block,
                           std::span(window.Bytes(device + kPixelColourFactor, 16), 16));
  // The pixel set is reused between draws, so bindings left by an earlier movie frame are dropped
  // before the new planes go in.
  pixel.ClearTextures();
  pixel.ClearSamplers();

  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  for (std::uint32_t plane = 0; plane < kNativeMoviePlanes; ++plane) {
    // The planes sit in consecutive device words, at 0x2FF0, 0x2FF4 and 0x2FF8 from the device,
    // stored big-endian.
    const std::uint32_t texture = kuv::LoadBE32(window.Bytes(device + kSlotTextures + 4 * plane, 4));
    const auto native = registries.textures.find(texture);
    const auto allocation = registries.texture_allocations.find(texture);
    // The plane needs a valid native texture and also a guest allocation of the expected format;
    // either one missing refuses the draw.
    if (native == registries.textures.end() || !native->second.valid || !native->second.texture ||
        allocation == registries.texture_allocations.end() || allocation->second.format != kLinear8Bit) {
      Refuse("movie draw missing decoded native plane");
    }
    BindNativeMoviePlane(layout, pixel, plane, native->second.texture);
    NativeBackendSampler* sampler = UtilitySamplerLocked(bridge, window, device, plane);
    if (sampler == nullptr || !pixel.BindSampler(NativeMoviePlaneSampler(layout, plane), sampler)) {
      Refuse("invalid native movie sampler binding");
    }
  }
  // Tested after the planes are bound, so a refusal here leaves them in the pixel set until the
  // next draw clears it.
  if ((state.words[1] & 3) != 0) Refuse("movie requires an unbound depth/stencil surface");

  const NativeByteSpan vertices(quad, 64);
  const NativeUtilityProgram program{&vertex, &pixel, viewport, state.words, PostQuadInputLayout(),
                                     kPostInputLayoutHash, call.Pair()};
  // With a recorder the quad goes into its stream; a null one means it is drawn directly through
  // the bridge. Both paths get the same guest vertex bytes.
  if (NativeBackendRecorder* recorder = PrepareUtilityDrawLocked(bridge, window, device, program, &output,
                                                                   NativeRenderStateUser::kMap)) {
    RecordPostQuads(*recorder, vertices);
  } else {
    DrawNativePostQuadsDirect(bridge, vertex, vertices);
  }

  // Recorded: the quad is submitted whatever the line and the capture do.
  record.frame_complete = false;
  const std::uint64_t count = ++g_counters.draws;
  MovieFrameCounter().fetch_add(1, std::memory_order_relaxed);
  bridge.movie_frame.store(true, std::memory_order_relaxed);
  call.submitted = true;
  try {
    if (FLAGS_qel_native_publish_frames_storage_() && output.written) {
      // Asked before the publish, so the answer describes the state the publish starts from. An
      // output that had no published texture then also gets its scene frame submitted here.
      const bool handed_off = PublishedD3D11Texture(output) != nullptr;
      PublishOutputSurfaceLocked(bridge, output);
      if (!handed_off) SubmitSceneFrameLocked(bridge);
    }
    // Publishing has already run for this draw; the count limits just the log line and the
    // capture.
    if (!Logged(count)) return;
    kuv::GetLogger("core")->info("Native movie draw: submitted={}, PS={}, output_initialized={}, frame_complete=false",
                                 count, pixel.EntryName(), output.written);
    Capture(bridge, record, count);
  } catch (const std::exception& error) {
    // Publish errors land here too and raise the same counter. After the tenth they are still
    // counted but no longer logged.
    if (++g_counters.capture_failures <= kLoggedCaptureFailures) {
      kuv::GetLogger("core")->error("Native movie draw: {}", error.what());
    }
  }
}

const NativeMovieDrawCounters& MovieDrawCountersLockedForTest() { return g_counters; }

// Dropping the programs makes the next movie draw compile again, with its compilation counted from
// zero.
void ResetMovieDrawForTest() {
  g_programs = MoviePrograms{};
  g_counters = NativeMovieDrawCounters{};
}

}  // namespace qel::native
