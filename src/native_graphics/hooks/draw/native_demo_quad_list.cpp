/*
 * Redraws a guest quad list as indexed triangles in the native scene. The override lets the guest
 * routine run and leaves the record's address in an atomic; the frame's draw takes that address,
 * checks the record, obtains a generated index pattern and a cached mesh, and records the
 * triangles. Each successful draw also notes where its quads should appear and in what colour, and
 * the read-back logger compares those notes with actual pixels. Shaders, cache, pipeline and notes
 * live in one state object under the bridge mutex, while the pending address and failure count are
 * atomics.
 */
#include "native_graphics/hooks/draw/native_demo_quad_list.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_index_patterns.h"
#include "native_graphics/hooks/frame/native_demo_draw.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "native_graphics/resources/native_mesh_layout.h"
#include "native_graphics/resources/native_reflected_shader_inputs.h"
#include "native_graphics/shaders/native_effect_compiler.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kQuadListDrawAddress = 0x821A9900;
constexpr std::uint32_t kRecordMagic = 0x51514C53;  // "QQLS"
// Magic, pattern, vertex count, vertices, stride, declaration and its size,
// and the guest's draw count.
constexpr std::uint32_t kRecordBytes = 0x20;
constexpr std::uint32_t kMaxStride = 256;
// One MiB. The vertex data of a single draw may be as large as the whole mesh cache budget below,
// but no larger.
constexpr std::uint64_t kMaxVertexBytes = 1u << 20;
constexpr std::uint64_t kFirstKey = 0x3200;
constexpr std::uint64_t kCacheBudget = 1u << 20;
constexpr std::uint64_t kCacheEntries = 4;

GuestOverride g_site{"demo quad list draw", kQuadListDrawAddress};
// The record the guest drew since the last frame was recorded.
std::atomic<std::uint32_t> g_pending{0};
std::atomic<std::uint64_t> g_failures{0};

// The position passes through with w = 1, so guest vertices are already in device coordinates.
// NoteProbes and the read-back mapping depend on that; a transform added here would have to be
// applied there too.
constexpr const char kEffect[] = R"hlsl(
struct QuadOut
{
    float4 position : SV_POSITION;
    float4 colour : COLOR0;
};
QuadOut VS_QuadList(float3 position : POSITION, float4 colour : COLOR0)
{
    QuadOut output;
    output.position = float4(position, 1.0);
    output.colour = colour;
    return output;
}
float4 PS_QuadList(QuadOut input) : SV_TARGET
{
    return input.colour;
}
)hlsl";

// Stage 0 is the vertex stage; any other value compiles with the pixel profile.
NativeCompiledShader Compile(const char* entry, std::uint8_t stage) {
  Effect effect;
  effect.hlsl = kEffect;
  return CompileGuestEffectEntry(nullptr, effect, {stage, entry, stage == 0 ? "vs_3_0" : "ps_3_0"}, "demo-quad-list.fx",
                                 false);
}

// The expected result for one quad: its centre in device coordinates and its colour packed as
// 0xRRGGBBAA.
struct Probe {
  double x = 0;
  double y = 0;
  std::uint32_t rgba = 0;
};

// Guarded by the bridge mutex.
struct QuadListState {
  // Compared by address to notice a back-end change; not owned.
  NativeRenderBackend* backend = nullptr;
  std::optional<NativeCompiledShader> vertex, pixel;
  std::unique_ptr<NativeReflectedShaderInputs> inputs;
  std::unique_ptr<NativeMeshCache> cache;
  NativeDemoTargetFormat format;
  // Not owned here; setting it to null just makes the next draw build another one.
  NativeBackendPipeline* pipeline = nullptr;
  bool described = false;
  // Each quad's centre (device coordinates) and colour, from the last draw.
  std::vector<Probe> probes;

  // Forgets what belongs to one back end. The compiled shaders, their reflected inputs, the probes
  // and the described flag are kept, so a new back end needs no recompile and the description is
  // not logged twice.
  void Reset() {
    cache.reset();
    pipeline = nullptr;
    backend = nullptr;
  }
};
QuadListState g_state;

// The bridge's patterns: the program's own, not the back end's, so they
// outlive a back-end change.
NativeGeneratedIndexCache& GeneratedIndexPatterns() { return ResourcesLocked(BridgeInstance()).generated_indices; }

// Words 1 to 6 of the record in host order; the addresses are guest addresses.
struct GuestQuadList {
  std::uint32_t pattern = 0;
  std::uint32_t vertex_count = 0;
  std::uint32_t vertices = 0;
  std::uint32_t stride = 0;
  std::uint32_t declaration = 0;
  std::uint32_t declaration_bytes = 0;
};

// Checks the record before anything follows its pointers, so the later reads have bounded sizes.
// Eight vertices of stride 16, for instance, ask for 128 bytes. The guest's draw count in the last
// word is not used.
GuestQuadList ReadRecord(const GuestReader& reader, std::uint32_t record) {
  const std::uint8_t* words = reader.Bytes(record, kRecordBytes);
  if (kuv::LoadBE32(words) != kRecordMagic) throw std::runtime_error("invalid demo quad list record");
  GuestQuadList list{kuv::LoadBE32(words + 4),  kuv::LoadBE32(words + 8),  kuv::LoadBE32(words + 12),
                     kuv::LoadBE32(words + 16), kuv::LoadBE32(words + 20), kuv::LoadBE32(words + 24)};
  // Widened before multiplying, because a damaged count times the stride could wrap in 32 bits and
  // slip under the limit.
  const std::uint64_t vertex_bytes = std::uint64_t{list.vertex_count} * list.stride;
  // The minimum stride of 16 covers three position floats and the packed colour at +12, which
  // NoteProbes reads from the vertices.
  if (list.stride < 16 || list.stride > kMaxStride || vertex_bytes > kMaxVertexBytes || list.declaration_bytes == 0 ||
      list.declaration_bytes > kGuestDeclarationLimit || list.declaration_bytes % kGuestDeclarationElementSize != 0) {
    throw std::runtime_error("invalid demo quad list record");
  }
  // Lines have no triangles to draw here.
  if (list.pattern == static_cast<std::uint32_t>(NativeIndexPattern::kLineList)) {
    throw std::runtime_error("the demo quad list draws triangles only");
  }
  return list;
}

// Decodes up to count indices for the log. The pattern holds 16-bit big-endian values, so bytes 01
// 02 give 258.
std::vector<std::uint32_t> FirstIndices(const NativeGeneratedIndices& pattern, std::size_t count) {
  std::vector<std::uint32_t> indices;
  for (std::size_t at = 0; at + 1 < pattern.bytes.size() && indices.size() < count; at += 2) {
    indices.push_back(std::uint32_t{pattern.bytes[at]} << 8 | pattern.bytes[at + 1]);
  }
  return indices;
}

// Where each quad of a quad list shows and in what colour: the mean of its
// corners' positions, its first vertex's packed colour (0xAARRGGBB at +12).
void NoteProbes(const GuestQuadList& list, const GuestReader& reader) {
  // Cleared before the topology test, so a draw with another pattern leaves no probes of an
  // earlier quad list to be compared.
  g_state.probes.clear();
  if (list.pattern != static_cast<std::uint32_t>(NativeIndexPattern::kQuadList)) return;
  const std::uint8_t* vertices = reader.Bytes(list.vertices, std::uint64_t{list.vertex_count} * list.stride);
  // Whole quads are counted, leaving out a remainder of one to three vertices, and at most eight
  // are noted to bound the log lines per frame.
  for (std::uint32_t quad = 0; quad < list.vertex_count / 4 && quad < 8; ++quad) {
    Probe probe;
    for (std::uint32_t corner = 0; corner < 4; ++corner) {
      const std::uint8_t* vertex = vertices + std::uint64_t{4 * quad + corner} * list.stride;
      probe.x += kuv::LoadBEFloat(vertex) / 4.0;
      probe.y += kuv::LoadBEFloat(vertex + 4) / 4.0;
    }
    const std::uint32_t argb = kuv::LoadBE32(vertices + std::uint64_t{4 * quad} * list.stride + 12);
    // Rotates alpha from the top byte to the bottom: 0xFF336699 becomes 0x336699FF, the byte order
    // the read-back compares.
    probe.rgba = argb << 8 | argb >> 24;
    g_state.probes.push_back(probe);
  }
}

// Throws on any refusal, and the caller turns that into a logged failure. The order matters: a
// back-end change must drop the old cache and pipeline before a mesh is acquired, and the mesh
// must exist before the pipeline, which takes its input elements.
void Draw(NativeRenderBackend& backend, NativeBackendRecorder& recorder, NativeRenderSurface& scene,
          const std::uint8_t* base, std::uint32_t record) {
  if (!scene.target) throw std::runtime_error("the demo quad list has no scene target");
  const NativeDemoTargetFormat format{scene.target_format, scene.samples};
  const GuestReader reader(base);
  const GuestQuadList list = ReadRecord(reader, record);
  const std::shared_ptr<const NativeGeneratedIndices> pattern = 
      GeneratedIndexPatterns().Get(list.pattern, list.vertex_count, &BuildNativeGeneratedIndices);
  // Indices are two bytes each, so 24 pattern bytes are 12 indices.
  const std::uint64_t index_count = pattern->bytes.size() / 2;
  if (!g_state.vertex) {
    g_state.vertex = Compile("VS_QuadList", 0);
    g_state.pixel = Compile("PS_QuadList", 1);
    g_state.inputs = std::make_unique<NativeReflectedShaderInputs>(g_state.vertex->reflection.Get());
  }
  if (g_state.backend != &backend) {
    g_state.Reset();
    g_state.cache = std::make_unique<NativeMeshCache>(kCacheBudget, kCacheEntries, false);
    g_state.backend = &backend;
  }
  // The pipeline is built for one target format and sample count, so a change of either discards
  // it; the mesh cache is unaffected.
  if (g_state.format != format) {
    g_state.pipeline = nullptr;
    g_state.format = format;
  }
  NativeMeshKey key;
  key.words = {list.vertices, 0, list.declaration, list.stride, list.pattern};
  NativeMeshRequest request;
  request.declaration = {reader.Bytes(list.declaration, list.declaration_bytes), list.declaration_bytes};
  request.guest_stride = list.stride;
  const std::uint64_t vertex_bytes = std::uint64_t{list.vertex_count} * list.stride;
  request.vertices = {reader.Bytes(list.vertices, vertex_bytes), static_cast<std::size_t>(vertex_bytes)};
  request.indices = {pattern->bytes.data(), pattern->bytes.size()};
  request.index_size = 2;
  // The index range above points into the pattern's bytes; the request carries shared ownership of
  // the pattern along with it.
  request.generated_indices = pattern;
  const NativeMeshShader shader = NativeMeshShaderOf(*g_state.vertex, *g_state.inputs);
  NativeIndexedMesh* mesh = g_state.cache->Acquire(backend, shader, key, std::move(request));
  if (mesh == nullptr) throw std::runtime_error("the demo quad list's mesh cache gave no mesh");
  // Runs before anything is recorded, so a mesh refused here leaves the recorder untouched.
  mesh->ValidateTriangles(0, static_cast<std::uint32_t>(index_count), 0);
  if (g_state.pipeline == nullptr) {
    g_state.pipeline = MakeDemoPipeline(backend, *g_state.vertex, *g_state.pixel, mesh->input_elements().elements(),
                                        kFirstKey, format, "the demo quad list pipeline was refused");
  }
  BeginDemoTargetDraw(recorder, scene.target.get(), scene.Width(), scene.Height(), *g_state.pipeline);
  mesh->RecordTriangles(recorder, 0, static_cast<std::uint32_t>(index_count), 0);
  // Comes after recording, so a draw that throws earlier leaves the previous probes in place.
  NoteProbes(list, reader);
  if (!g_state.described) {
    g_state.described = true;
    const std::vector<std::uint32_t> first = FirstIndices(*pattern, 6);
    kuv::GetLogger("core")->info("Native demo quad list: pattern={} vertices={} indices={} first={}", list.pattern,
                                 list.vertex_count, index_count, fmt::join(first, ","));
  }
}

void InstalledOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_site, ctx, base, [](OverrideCall& call) {
    // Read before the original runs, since that call may overwrite the register.
    const std::uint32_t record = call.ctx().r4.u32;
    call.CallOriginal();
    // A second guest draw before the frame is recorded replaces the first, so the last record
    // wins.
    g_pending.store(record, std::memory_order_relaxed);
  });
}

}  // namespace

bool InstallNativeDemoQuadListOverride() { return InstallGuestOverride(g_site, &InstalledOverride); }

bool DrawNativeDemoQuadListLocked(NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                                  NativeRenderSurface& scene, const std::uint8_t* base) noexcept {
  // Taking the address also clears it, so a record is tried once: a failing one is not repeated
  // next frame, and a frame without a guest draw returns false.
  const std::uint32_t record = g_pending.exchange(0, std::memory_order_relaxed);
  if (record == 0 || base == nullptr) return false;
  try {
    Draw(backend, recorder, scene, base, record);
    return true;
  } catch (const std::exception& error) {
    const std::uint64_t failures = g_failures.fetch_add(1) + 1;
    // Logs failures 1, 2 and 3, then the powers of two: 4, 8, 16 and so on.
    if (failures < 4 || (failures & (failures - 1)) == 0) {
      kuv::GetLogger("core")->error("Native demo quad list: {} (failure {})", error.what(), failures);
    }
    return false;
  }
}

void LogNativeDemoQuadListReadBack(const std::vector<std::uint8_t>& pixels, const NativeBackendRenderTarget& output,
                                   std::string_view backend_name, std::uint64_t frame) noexcept {
  try {
    // The cache is absent before the first draw and after a release, when there is nothing to
    // compare.
    if (!g_state.cache) return;
    const NativeMeshCacheCounters& counters = g_state.cache->counters();
    for (std::size_t quad = 0; quad < g_state.probes.size(); ++quad) {
      const Probe& probe = g_state.probes[quad];
      // Maps device coordinates to a pixel, with y flipped because rows run downwards. At 1280 by
      // 720, the point (-0.5, 0.5) lands on x = 320, y = 180.
      const double x = std::floor((probe.x + 1.0) / 2.0 * output.Width());
      const double y = std::floor((1.0 - probe.y) / 2.0 * output.Height());
      // Written as a negated conjunction so that NaN from guest floats is skipped too; it has to
      // come before the casts to integers, which are undefined for such values.
      if (!(x >= 0 && y >= 0 && x < output.Width() && y < output.Height())) continue;
      // Expects four bytes per pixel and rows without padding.
      const std::uint64_t at = (static_cast<std::uint64_t>(y) * output.Width() + static_cast<std::uint64_t>(x)) * 4;
      if (pixels.size() < at + 4) return;
      const std::uint32_t rgba = std::uint32_t{pixels[at]} << 24 | std::uint32_t{pixels[at + 1]} << 16 |
                                 std::uint32_t{pixels[at + 2]} << 8 | pixels[at + 3];
      kuv::GetLogger("core")->info(
          "Native demo quad list read back: frame={} backend={} quad={} x={} y={} rgba={:08X} expected={:08X} "
          "builds={} patterns={}",
          frame, backend_name, quad, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), rgba, probe.rgba,
          counters.builds, GeneratedIndexPatterns().size());
    }
  } catch (const std::exception&) {
    // A lost read-back line is no reason to disturb the frame.
  }
}

// The generated index patterns stay, as they belong to the bridge's resources and not to this
// state.
void ReleaseNativeDemoQuadListLocked() { g_state.Reset(); }

}  // namespace qel::native
