/*
 * Draws the demo title's mesh from its guest record into the guest's current target or, failing
 * that, the scene's. The record is decoded and checked, a cache turns its buffers into a host
 * mesh, and the triangles are recorded with the guest's current activation or with a small
 * built-in shader pair. One global object carries the cache, the pipeline and the counters from
 * draw to draw. The checks on the record and the mesh come before the first use of the recorder,
 * so a damaged mesh throws with nothing recorded.
 */
#include "native_graphics/hooks/frame/native_demo_mesh.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/buffers/native_buffer_update.h"
#include "native_graphics/hooks/draw/native_activation_mesh_draw.h"
#include "native_graphics/hooks/draw/native_mesh_watch_observation.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/frame/native_demo_draw.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_immediate_geometry.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "native_graphics/resources/native_reflected_shader_inputs.h"
#include "native_graphics/resources/native_guest_target_state.h"
#include "native_graphics/resources/native_guest_targets.h"
#include "native_graphics/resources/native_render_surface.h"
#include "native_graphics/shaders/native_effect_compiler.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kMeshRecordMagic = 0x514D5348;  // "QMSH"
constexpr std::uint32_t kMeshRecordWords = 8;
// The demo title's quad colour (its guest records' kDemoMeshColour, 0xAARRGGBB).
constexpr std::uint32_t kDemoQuadArgb = 0xFF20C0E0;
// Far above the demo's quad; a record asking for more is damaged.
constexpr std::uint64_t kMaxDemoMeshBytes = 1u << 20;
constexpr std::uint64_t kMeshCacheBudget = 16u << 20;
constexpr std::uint64_t kMeshCacheEntries = 64;

// Within what Wine's HLSL compiler accepts (no ternary operator, no calls).
constexpr const char kDemoEffect[] = R"hlsl(
struct MeshOut
{
    float4 position : SV_POSITION;
    float4 colour : COLOR0;
};
MeshOut VS_Mesh(float3 position : POSITION, float4 colour : COLOR0)
{
    MeshOut output;
    output.position = float4(position, 1.0);
    output.colour = colour;
    return output;
}
float4 PS_Mesh(MeshOut input) : SV_TARGET
{
    return input.colour;
}
)hlsl";

// Stage 0 compiles as a vertex shader and any other value as a pixel shader; the callers pass 0
// and 1.
NativeCompiledShader Compile(const char* entry, std::uint8_t stage) {
  Effect effect;
  effect.hlsl = kDemoEffect;
  return CompileGuestEffectEntry(nullptr, effect, {stage, entry, stage == 0 ? "vs_3_0" : "ps_3_0"}, "demo-mesh.fx",
                                 false);
}

// Guarded by the bridge mutex. Everything made on a back end is dropped
// when the scene back end changes.
struct DemoMesh {
  NativeRenderBackend* backend = nullptr;
  std::optional<NativeCompiledShader> mesh_vs, mesh_ps;
  std::unique_ptr<NativeReflectedShaderInputs> inputs;
  std::unique_ptr<NativeMeshCache> cache;
  // The target format `mesh_pipeline` was made for; a draw to another format or sample count must
  // not use that pipeline.
  NativeDemoTargetFormat format;
  // Not owned: it is nulled when it no longer fits, never deleted here.
  NativeBackendPipeline* mesh_pipeline = nullptr;
  NativeActivationDraw activation;
  std::uint64_t activation_failures = 0;
  std::uint64_t guest_target_draws = 0;
  std::uint64_t scene_draws = 0;

  // The compiled shaders, their reflected inputs and the draw counters survive, so a new back end
  // needs no recompilation. Leaving `format` as it was does no harm, since the null pipeline alone
  // forces a new one.
  void Reset() {
    cache.reset();
    mesh_pipeline = nullptr;
    backend = nullptr;
  }
};
DemoMesh g_mesh;

void PrepareShaders() {
  if (g_mesh.mesh_vs) return;
  g_mesh.mesh_vs = Compile("VS_Mesh", 0);
  g_mesh.mesh_ps = Compile("PS_Mesh", 1);
  g_mesh.inputs = std::make_unique<NativeReflectedShaderInputs>(g_mesh.mesh_vs->reflection.Get());
}

struct GuestMesh {
  NativeMeshKey key;
  NativeMeshRequest request;
  std::uint32_t index_count = 0;
};

// The record's eight words, each span read through the guest reader.
GuestMesh ReadGuestMesh(const std::uint8_t* base, std::uint32_t record) {
  const GuestReader reader(base);
  const std::uint8_t* words = reader.Bytes(record, kMeshRecordWords * 4);
  std::array<std::uint32_t, kMeshRecordWords> word{};
  for (std::uint32_t at = 0; at < kMeshRecordWords; ++at) {
    // Guest words are big-endian: bytes 00 00 00 14 give 0x14, which is 20, whatever the host's
    // byte order.
    word[at] = std::uint32_t{words[at * 4]} << 24 | std::uint32_t{words[at * 4 + 1]} << 16 |
               std::uint32_t{words[at * 4 + 2]} << 8 | words[at * 4 + 3];
  }
  // The names follow the record's word order, so reordering them would silently swap addresses and
  // sizes.
  const auto [magic, declaration, declaration_bytes, vertices, vertex_bytes, stride, indices, index_count] = word;
  // Widened before doubling: an index count of 0x80000000 gives 0x100000000 and is refused below,
  // where 32-bit arithmetic would wrap to 0 and pass. The largest count accepted is 524288.
  const std::uint64_t index_bytes = std::uint64_t{index_count} * 2;
  // Tested before the reads of the three spans below, so a damaged size is not used to read guest
  // memory.
  if (magic != kMeshRecordMagic || declaration_bytes == 0 || vertex_bytes == 0 || index_count == 0 ||
      declaration_bytes > kMaxDemoMeshBytes || vertex_bytes > kMaxDemoMeshBytes || index_bytes > kMaxDemoMeshBytes) {
    throw std::runtime_error("invalid demo mesh record");
  }
  GuestMesh mesh;
  // The key holds addresses and the stride, not contents: a buffer rewritten in place keeps its
  // key.
  mesh.key.words = {vertices, indices, declaration, stride, 0};
  mesh.request.declaration = {reader.Bytes(declaration, declaration_bytes), declaration_bytes};
  mesh.request.guest_stride = stride;
  mesh.request.vertices = {reader.Bytes(vertices, vertex_bytes), vertex_bytes};
  mesh.request.indices = {reader.Bytes(indices, index_bytes), static_cast<std::size_t>(index_bytes)};
  mesh.request.index_size = 2;
  mesh.index_count = index_count;
  return mesh;
}

}  // namespace

void DrawNativeDemoMeshLocked(NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                              NativeRenderSurface& scene, const std::uint8_t* base, std::uint32_t record) {
  if (!scene.target) throw std::runtime_error("the demo mesh has no scene target");
  GuestMesh guest = ReadGuestMesh(base, record);
  // The mesh is reused while the watches report no write to its buffers:
  // the audit checks that against the bytes themselves.
  NativeMeshWatchDraw watch(BridgeInstance(), {{guest.key.words[0], guest.request.vertices},
                                               {guest.key.words[1], guest.request.indices}});
  PrepareShaders();
  // The guest's current target when it has one the registries know (an
  // open scope of a registered target, or its surface set as the colour
  // target); otherwise the scene.
  const NativeTargetDescription current = DescribeCurrentTargetLocked(GuestTargetStateLocked(BridgeInstance()));
  // Target, size and format below must all come from the same side; mixing them would give a
  // viewport or a pipeline that does not match the bound target.
  const bool guest_target = current.present != 0 && current.target != nullptr;
  NativeBackendRenderTarget* const target = guest_target ? current.target : scene.target.get();
  const std::uint32_t width = guest_target ? current.width : scene.Width();
  const std::uint32_t height = guest_target ? current.height : scene.Height();
  const NativeDemoTargetFormat format = guest_target ? NativeDemoTargetFormat{current.format, current.sample_count}
                                                     : NativeDemoTargetFormat{scene.target_format, scene.samples};
  // Counted before the draw is recorded, so a draw that throws further down is included.
  ++(guest_target ? g_mesh.guest_target_draws : g_mesh.scene_draws);
  if (g_mesh.backend != &backend) {
    // The callback captures nothing and looks at the global cache when it is called. It therefore
    // follows a replaced cache and does nothing while there is none, as after a release.
    SetNativeBufferMeshPrune([](std::uint32_t word) {
      if (g_mesh.cache) g_mesh.cache->Prune(word);
    });
    g_mesh.Reset();
    g_mesh.cache = std::make_unique<NativeMeshCache>(kMeshCacheBudget, kMeshCacheEntries, false);
    g_mesh.backend = &backend;
  }
  // Only the pipeline depends on the target, so the cached meshes stay. Going from 1 sample to 4,
  // for example, makes a new pipeline over the same buffers.
  if (g_mesh.format != format) {
    g_mesh.mesh_pipeline = nullptr;
    g_mesh.format = format;
  }
  const NativeMeshShader shader = NativeMeshShaderOf(*g_mesh.mesh_vs, *g_mesh.inputs);
  // Only the request is moved from; the key and `index_count` stay usable. The watch above was
  // given its spans from the request, so it has to be built before this line.
  NativeIndexedMesh* mesh = g_mesh.cache->Acquire(backend, shader, guest.key, std::move(guest.request));
  if (mesh == nullptr) throw std::runtime_error("the demo mesh cache gave no mesh");
  // The range checked here must be the one recorded below: first index 0, `index_count` indices,
  // base 0.
  mesh->ValidateTriangles(0, guest.index_count, 0);
  // Made this late because the input layout comes from the acquired mesh. With first key 1, the
  // shader and layout keys are 1, 2 and 3.
  if (g_mesh.mesh_pipeline == nullptr) {
    g_mesh.mesh_pipeline = MakeDemoPipeline(backend, *g_mesh.mesh_vs, *g_mesh.mesh_ps,
                                            mesh->input_elements().elements(), 1, format,
                                            "the demo mesh pipeline was refused");
  }

  BindDemoTarget(recorder, target, width, height);
  // The guest's current material when the shader bridge observed one.
  NativeActivationDraw activation;
  try {
    activation =
        BindCurrentActivationLocked(backend, recorder, mesh->input_elements().elements(), format, GuestReader(base));
  } catch (const std::exception& error) {
    // The demo's own shaders draw the mesh then.
    if (++g_mesh.activation_failures <= 10 || std::has_single_bit(g_mesh.activation_failures)) {
      kuv::GetLogger("core")->error("Native demo mesh: the current activation cannot draw it: {} (failure {})",
                                    error.what(), g_mesh.activation_failures);
    }
    activation = {};
  }
  // A vertex shader of 0 means no activation was bound, so the built-in pipeline must be set
  // before the triangles are recorded.
  if (activation.vertex_shader == 0) recorder.SetPipeline(*g_mesh.mesh_pipeline);
  mesh->RecordTriangles(recorder, 0, guest.index_count, 0);
  UnbindActivationTextures(recorder, activation);
  // Reached only when the draw was recorded: after a throw, the activation of the last completed
  // draw remains.
  g_mesh.activation = activation;
  watch.Observe();
}

// Rotates ARGB into RGBA: 0xFF20C0E0 shifted left by 8 drops the alpha and leaves 0x20C0E000, and
// the alpha 0xFF comes back in the low byte, giving 0x20C0E0FF.
std::uint32_t DemoMeshColourRgba() { return kDemoQuadArgb << 8 | kDemoQuadArgb >> 24; }

// The cache's own figures start again with each new cache, while the two draw counts run on across
// back end changes. Before the first draw and after a release there is no cache to report.
std::string NativeDemoMeshCacheLine() {
  if (!g_mesh.cache) return "Native demo mesh cache: none";
  const NativeMeshCacheCounters& counters = g_mesh.cache->counters();
  return fmt::format(
      "Native demo mesh cache: calls={} builds={} hits={} fast_hits={} updates={} entries={} bytes={} "
      "guest_target_draws={} scene_draws={}",
      counters.calls, counters.builds, counters.hits, g_mesh.cache->fast_hits(), counters.updates,
      g_mesh.cache->entry_count(), g_mesh.cache->bytes(), g_mesh.guest_target_draws, g_mesh.scene_draws);
}

NativeActivationDraw LastDemoMeshActivation() { return g_mesh.activation; }

void ReleaseNativeDemoMeshLocked() {
  // Clears the remembered back end too, so a later draw builds a new cache and pipeline even if
  // the same back end is passed.
  g_mesh.Reset();
  // The stand-in model pass's programs hold the back end's objects.
  ReleaseNativeModelPassProgramsLocked(BridgeInstance());
  ReleaseActivationPipelinesLocked();
}

}  // namespace qel::native
