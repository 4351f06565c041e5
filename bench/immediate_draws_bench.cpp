// 1,000 Utility 2D quads that differ only in their vertices through the
// utility draw's native section (seam path, transient batching, warm
// caches), and 1,000 Utility 3D strips of two triangles into the open
// scene, against recording the same expanded triangles straight on the
// same recorder (target: at most 1.2 microseconds per draw above it, the
// paired runs' above_ns). Every benchmark refuses a run in which a timed
// draw was not recorded once. Run under Wine:
//   tools/wine-run.sh build/windows/bench/immediate_draws_bench.exe

#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include "bench_guest_world.h"
#include "kuv/byte_order.h"
#include "native_graphics/hooks/draw/native_indexed_bindings.h"
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/draw/native_utility2d_draw.h"
#include "native_graphics/hooks/draw/native_utility3d_draw.h"
#include "native_graphics/hooks/draw/utility_draw_override.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"
#include "paired_blocks.h"
#include "qelvane_image.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/guest_test_image.h"
#include "test_support/log_capture.h"
#include "test_support/recorded_draw_fakes.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDevice = 0x82100000;
constexpr std::uint32_t kVs = 0x82110000;
constexpr std::uint32_t kPs = 0x82111200;
constexpr std::uint32_t kDecl = 0x82112000;
constexpr std::uint32_t kSurface = 0x82114000;
constexpr std::uint32_t kOwner = 0x82200000;
// The 2D vertices take 1000 * 4 * 12 = 48,000 bytes from here, well short of the 3D ones 0x80000
// further on.
constexpr std::uint32_t kVertices = 0x82300000;
constexpr std::uint32_t kDraws = 1000;
// Two floats of position and a packed colour.
constexpr std::uint32_t kStride = 12;
// Given to all three registered shaders as their source hash, so they count as one effect.
constexpr std::uint64_t kUtilityEffect = 0xC885203E230FE745ull;
// The Utility 3D pair's vertex shader, its declaration (three-float
// position and packed colour) and its strips of two triangles.
constexpr std::uint32_t kVs3d = 0x82110800;
constexpr std::uint32_t kDecl3d = 0x82112100;
constexpr std::uint32_t kVertices3d = 0x82380000;
// Three floats of position and a packed colour.
constexpr std::uint32_t kStride3d = 16;
// The primitive value passed in r4 for a strip, where quads pass 13.
constexpr std::uint32_t kStrip = 6;

// The reflection is left empty: these shaders declare no constants, textures or samplers.
std::unique_ptr<ShaderBindings> Bindings(std::uint8_t stage, const char* entry) {
  test::FakeShaderReflection table;
  return std::make_unique<ShaderBindings>(stage, entry, std::make_unique<test::FakeShaderReflection>(std::move(table)));
}

// Builds the guest device, vertices and shaders in guest memory, then tells the bridge the same
// facts through its registries. The two descriptions must agree, so a change to a device word here
// needs the matching change to the published state.
struct Space : qel::bench::GuestBenchWorld {
  Space() {
    Start(qel::test::GuestTestImage(PPCFuncMappings));
    // One MiB covers both vertex arrays, the 3D one starting half way in.
    Commit(kVertices, 0x100000);
    std::uint8_t* base = memory.virtual_membase();
    const auto word = [base](std::uint32_t address, std::uint32_t value) {
      kuv::StoreBE32(PPCHostAddress(base, address), value);
    };
    // The pixel shader sits one word before the vertex shader. Utility3dScene later rewrites the
    // vertex shader's word alone.
    word(kDevice + 0x3080, kPs);
    word(kDevice + 0x3084, kVs);
    word(kDevice + 0x2F88, kSurface);
    const std::uint32_t viewport[10] = {0, 0, 1280, 720, 0, std::bit_cast<std::uint32_t>(1.0f), 0, 0, 1280, 720};
    for (std::uint32_t i = 0; i < 10; ++i) word(kDevice + 0x3058 + 4 * i, viewport[i]);
    // Each draw's quad a little further right.
    for (std::uint32_t d = 0; d < kDraws; ++d) {
      for (std::uint32_t v = 0; v < 4; ++v) {
        const std::uint32_t at = kVertices + (d * 4 + v) * kStride;
        // The corners go round the quad: vertices 1 and 2 are on the right, 2 and 3 at the upper
        // y. Draw 0 spans x from -0.5 to -0.25 and draw 999 from 0.499 to 0.749.
        word(at, std::bit_cast<std::uint32_t>(-0.5f + 0.001f * d + (v == 1 || v == 2 ? 0.25f : 0.0f)));
        word(at + 4, std::bit_cast<std::uint32_t>(v < 2 ? -0.25f : 0.25f));
        word(at + 8, 0xFF8040C0u);
        // The same corners again for the 3D strips, with a constant depth of 0.5 in between
        // position and colour.
        const std::uint32_t at3d = kVertices3d + (d * 4 + v) * kStride3d;
        word(at3d, std::bit_cast<std::uint32_t>(-0.5f + 0.001f * d + (v == 1 || v == 2 ? 0.25f : 0.0f)));
        word(at3d + 4, std::bit_cast<std::uint32_t>(v < 2 ? -0.25f : 0.25f));
        word(at3d + 8, std::bit_cast<std::uint32_t>(0.5f));
        word(at3d + 12, 0xFF8040C0u);
      }
    }

    // Process-wide options, set before the override is installed and left as they are for the rest
    // of the run.
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_owned_render_state_storage_() = true;
    FLAGS_qel_native_render_state_audit_storage_() = false;
    FLAGS_qel_native_seam_draws_storage_() = true;
    FLAGS_qel_native_transient_batching_storage_() = true;
    InstallUtilityDrawOverride();
    // Draws that fall back to the direct context add to direct_log, which is how DrawTally notices
    // them.
    InstallNativeDirectDrawForTest(std::make_unique<testing::LoggedDirectDraw>(direct_log));
    // Answers with the same mesh shader whatever it is asked for. The captured pointer stays valid
    // because the one Space is static.
    SetNativeModelVertexShaderSourceForTest([this](std::uint32_t) {
      NativeModelVertexShader shader;
      shader.mesh = mesh_shader.View();
      return std::optional(shader);
    });
    backend->make_buffers = true;
    // Building log lines would add to the timed draws; the tally needs no lines, just the
    // recorder's draw count.
    backend->recorder.log = false;

    Bridge& bridge = BridgeInstance();
    // Held for the rest of the constructor, as the registries and Locked calls below require.
    BridgeLock lock(bridge);
    bridge.scene_backend = backend;
    bridge.render_state->publications.PublishNativeRenderState(kDevice, {0x10001, 0, 0, 0, 15, 0}, 0x82139638, 63);
    // Must name the same shaders as the two device words stored above.
    PublishNativeShaderBinding(bridge.render_state->shader_pairs, kDevice, 0, kVs);
    PublishNativeShaderBinding(bridge.render_state->shader_pairs, kDevice, 1, kPs);
    ProcessGeometryBindings().declarations[kDevice] = kDecl;
    // The buffer is filled twice, first for the 2D declaration and then for the 3D one; each is
    // made into a native declaration before the buffer is overwritten.
    std::vector<std::uint8_t> declaration(24);
    // Two elements of three big-endian words, the first word of each being its byte offset. The
    // colour is at 8 here and at 12 in the 3D list, matching where the vertex loop stores it.
    const std::uint32_t elements[6] = {0, 0x002A23B9, 0, 8, 0x00182886, 0x000A0000};
    for (std::uint32_t i = 0; i < 6; ++i) kuv::StoreBE32(declaration.data() + 4 * i, elements[i]);
    ResourcesLocked(bridge).declarations[kDecl] = MakeNativeDeclaration(declaration);
    const std::uint32_t elements3d[6] = {0, 0x002A23B9, 0, 12, 0x00182886, 0x000A0000};
    for (std::uint32_t i = 0; i < 6; ++i) kuv::StoreBE32(declaration.data() + 4 * i, elements3d[i]);
    ResourcesLocked(bridge).declarations[kDecl3d] = MakeNativeDeclaration(declaration);
    auto& shaders = ResourcesLocked(bridge).registries.shaders;
    RegisteredShader vertex;
    vertex.source_hash = kUtilityEffect;
    vertex.bindings = Bindings(0, "VS_2D");
    vertex.reversed_bindings = Bindings(0, "VS_2D");
    shaders.insert_or_assign(kVs, std::move(vertex));
    RegisteredShader vertex3d;
    vertex3d.source_hash = kUtilityEffect;
    vertex3d.bindings = Bindings(0, "VS_3D");
    vertex3d.reversed_bindings = Bindings(0, "VS_3D");
    shaders.insert_or_assign(kVs3d, std::move(vertex3d));
    RegisteredShader pixel;
    pixel.source_hash = kUtilityEffect;
    pixel.bindings = Bindings(1, "PS_Main");
    shaders.insert_or_assign(kPs, std::move(pixel));
    // The scene is left closed with its output pending, which is the state the 2D quads are drawn
    // in; Utility3dScene opens it for the strips.
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    NativeFullScene scene(NativeRenderSurface(*backend, 1280, 720, 28, 1),
                          NativeDepthTarget(*backend, 1280, 720, 40, 1, 0.0f, false), 1);
    scene.output_surface = NativeRenderSurface(*backend, 1280, 720, 28, 1);
    // The same address as the device's surface word, which ties the device's current target to
    // this scene.
    scene.output_surface_address = kSurface;
    scene.guest_surface = kSurface;
    scenes.scenes.insert_or_assign(kOwner, std::move(scene));
    scenes.pending_output_owner = kOwner;
    scenes.open_owner = 0;
  }
  std::uint8_t* base() { return memory.virtual_membase(); }
  // Every pipeline known to append, as the back ends report theirs.
  void Appending() {
    // Marks just the pipelines that exist at the time of the call, so it has to follow a pass that
    // has created them.
    for (auto& pipeline : backend->pipelines) {
      pipeline.append_batching_known = true;
      pipeline.append_batching = true;
    }
  }

  std::shared_ptr<testing::RecordedTestBackend> backend = std::make_shared<testing::RecordedTestBackend>();
  testing::MeshTestShader mesh_shader{{testing::FloatInput("POSITION"), testing::FloatInput("COLOR")}};
  std::vector<std::string> direct_log;
};

// One world for all benchmarks here, built on first use. Its counters keep growing from one
// benchmark to the next, so checks compare differences and not totals.
Space& TheSpace() {
  static Space space;
  return space;
}

// A quad list, or the Utility 3D road's strip of four.
PPCContext Draw(std::uint32_t index, std::uint32_t vertices = kVertices, std::uint32_t stride = kStride,
                std::uint32_t primitive = 13) {
  // A guest call's registers: stack in r1, then device, primitive, vertex count, vertex address
  // and stride from r3 on. Draw(2) with the defaults points r6 at kVertices + 96.
  PPCContext ctx{};
  ctx.r1.u64 = qel::bench::kBenchStackBase + 0xF000;
  ctx.lr = 0x82300010;
  ctx.r3.u64 = kDevice;
  ctx.r4.u64 = primitive;
  ctx.r5.u64 = 4;
  ctx.r6.u64 = vertices + index * 4 * stride;
  ctx.r7.u64 = stride;
  return ctx;
}

// What the timed loops did: `overrides` quads through the override, each
// submitted (on the transient road once the pipelines are known to append)
// and recorded once, and `straight` recorded beside them; nothing drawn on
// the direct context.
struct DrawTally {
  // Takes the counters' values at the start. Construct it after any warm-up, or those draws count
  // as timed ones.
  explicit DrawTally(Space& space) : space(space) {
    BridgeLock lock(BridgeInstance());
    submitted = Utility2dCountersLocked().submitted;
    transient = Utility2dCountersLocked().transient;
    recorded = space.backend->recorder.draws;
    direct = space.direct_log.size();
  }
  // Compares the counters with the values at construction and returns the first mismatch, or null
  // when the run holds. Pass appending as false while the pipelines are not yet marked, since the
  // transient count is then not expected to match.
  const char* Refusal(std::uint64_t overrides, std::uint64_t straight, bool appending = true) const {
    BridgeLock lock(BridgeInstance());
    if (Utility2dCountersLocked().submitted - submitted != overrides) return "the override did not submit every quad";
    if (appending && Utility2dCountersLocked().transient - transient != overrides) {
      return "a quad left the transient road";
    }
    // Both roads draw on the same recorder, so their counts add up here.
    if (space.backend->recorder.draws - recorded != overrides + straight) return "a timed draw was not recorded once";
    if (space.direct_log.size() != direct) return "a quad was drawn on the direct context";
    return nullptr;
  }

  Space& space;
  std::uint64_t submitted = 0;
  std::uint64_t transient = 0;
  std::uint64_t recorded = 0;
  std::size_t direct = 0;
};

// The caches warmed by one pass and the pipelines known to append; a
// refusal is told with its line.
bool Warm(benchmark::State& state, Space& space) {
  // Captured before the pass, so that lines logged by a refused draw are there to report.
  const qel::test::LogCapture log;
  const DrawTally tally(space);
  for (std::uint32_t i = 0; i < kDraws; ++i) RunNativeUtilitySection(BridgeInstance(), Draw(i), space.base());
  // After the pass that creates the pipelines and before any timed draw, whose tally expects the
  // transient road.
  space.Appending();
  if (const char* refusal = tally.Refusal(kDraws, 0, false)) {
    const std::string text = log.Text();
    state.SkipWithError(text.empty() ? refusal : text.c_str());
    return false;
  }
  return true;
}

void PerDraw(benchmark::State& state) {
  // The flags multiply the draws by the iterations, divide by the time and invert the result,
  // giving time per draw: 1,000 draws in a 1 ms iteration come out as one microsecond each.
  state.counters["per_draw_ns"] =
      benchmark::Counter(static_cast<double>(kDraws), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

void BM_Utility2dQuadsThroughTheOverride(benchmark::State& state) {
  Space& space = TheSpace();
  Bridge& bridge = BridgeInstance();
  if (!Warm(state, space)) return;
  // Taken after Warm, so the warm-up draws are left out of the expected count.
  const DrawTally tally(space);
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < kDraws; ++i) RunNativeUtilitySection(bridge, Draw(i), space.base());
  }
  if (const char* refusal = tally.Refusal(state.iterations() * kDraws, 0)) state.SkipWithError(refusal);
  PerDraw(state);
}
BENCHMARK(BM_Utility2dQuadsThroughTheOverride)->Unit(benchmark::kMicrosecond);

// The same six expanded vertices of each quad.
std::vector<std::vector<std::uint8_t>> ExpandedQuads(Space& space, std::uint32_t vertices = kVertices,
                                                     std::uint32_t stride = kStride) {
  std::vector<std::vector<std::uint8_t>> expanded(kDraws);
  for (std::uint32_t d = 0; d < kDraws; ++d) {
    expanded[d].resize(6 * stride);
    for (std::uint32_t k = 0; k < 6; ++k) {
      // Maps the six output vertices to corners 0, 1, 2, 0, 2, 3, the two triangles of a quad. The
      // bytes are copied as they lie in guest memory, without a byte swap.
      const std::uint32_t v = (k < 3 ? k : (k == 3 ? 0 : k - 2));
      std::memcpy(expanded[d].data() + stride * k, PPCHostAddress(space.base(), vertices + (d * 4 + v) * stride),
                  stride);
    }
  }
  return expanded;
}

// The stride is derived from the buffer, which must hold exactly six vertices: 72 bytes give 12
// and 96 give 16.
void RecordStraight(NativeBackendRecorder& recorder, std::vector<std::uint8_t>& vertices) {
  recorder.SetTransientVerticesVector(0, vertices, static_cast<std::uint32_t>(vertices.size() / 6));
  recorder.SetTopology(NativeBackendTopology::TriangleList);
  recorder.Draw(6, 0);
}

// Needs no Warm, since it does not go through the override; the expansion is done before the loop.
// The tally expects no override submissions at all.
void BM_Utility2dExpandedStraight(benchmark::State& state) {
  Space& space = TheSpace();
  std::vector<std::vector<std::uint8_t>> expanded = ExpandedQuads(space);
  NativeBackendRecorder& recorder = space.backend->recorder;
  const DrawTally tally(space);
  for (auto _ : state) {
    for (std::uint32_t d = 0; d < kDraws; ++d) RecordStraight(recorder, expanded[d]);
  }
  if (const char* refusal = tally.Refusal(0, state.iterations() * kDraws)) state.SkipWithError(refusal);
  PerDraw(state);
}
BENCHMARK(BM_Utility2dExpandedStraight)->Unit(benchmark::kMicrosecond);

// Both roads in one run, so that a loaded machine weighs on both alike.
void BM_Utility2dQuadAboveTheStraightRecording(benchmark::State& state) {
  Space& space = TheSpace();
  Bridge& bridge = BridgeInstance();
  if (!Warm(state, space)) return;
  std::vector<std::vector<std::uint8_t>> expanded = ExpandedQuads(space);
  NativeBackendRecorder& recorder = space.backend->recorder;
  // Each road keeps its own position, because the two bodies do not advance in step; both wrap at
  // kDraws and so walk the same quads.
  std::uint32_t quad = 0;
  std::uint32_t straight = 0;
  const DrawTally tally(space);
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(
      state, kDraws,
      [&] {
        RunNativeUtilitySection(bridge, Draw(quad), space.base());
        quad = (quad + 1) % kDraws;
      },
      [&] {
        RecordStraight(recorder, expanded[straight]);
        straight = (straight + 1) % kDraws;
      });
  const std::uint64_t runs = state.iterations() * kDraws;
  // Requires both bodies to have run once per draw in each iteration; a different split between
  // the two fails the run.
  if (const char* refusal = tally.Refusal(runs, runs)) state.SkipWithError(refusal);
  state.counters["override_ns"] = times.first_ns;
  state.counters["straight_ns"] = times.second_ns;
  // What the override costs beyond the recording itself, the figure held against the target; the
  // best-time variant below is less swayed by a loaded machine.
  state.counters["above_ns"] = times.first_ns - times.second_ns;
  state.counters["best_above_ns"] = times.first_best_ns - times.second_best_ns;
}
BENCHMARK(BM_Utility2dQuadAboveTheStraightRecording)->Unit(benchmark::kMicrosecond);

// The device's pair and declaration switched to the Utility 3D ones and
// the scene open, for one benchmark.
struct Utility3dScene {
  explicit Utility3dScene(Space& space) : space(space) { Switch(kVs3d, kDecl3d, kOwner); }
  ~Utility3dScene() { Switch(kVs, kDecl, 0); }
  // Changes the guest's device word and the bridge's published binding together, as the two must
  // name the same vertex shader. An open_owner of 0 means no scene is open. The pixel shader is
  // shared and stays.
  void Switch(std::uint32_t vertex_shader, std::uint32_t declaration, std::uint32_t open_owner) {
    kuv::StoreBE32(PPCHostAddress(space.base(), kDevice + 0x3084), vertex_shader);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    PublishNativeShaderBinding(bridge.render_state->shader_pairs, kDevice, 0, vertex_shader);
    ProcessGeometryBindings().declarations[kDevice] = declaration;
    FullSceneStateLocked(bridge).open_owner = open_owner;
    // What was remembered belongs to the previous shader and declaration, so it is dropped before
    // the next draw.
    RecordedStateLocked(bridge).Forget();
  }
  Space& space;
};

// Takes the bridge lock itself; the callers here hold none.
std::uint64_t Utility3dSubmitted() {
  BridgeLock lock(BridgeInstance());
  return Utility3dSubmittedLockedForTest();
}

// Utility 3D strips into the open scene against the straight recording of
// their expanded triangles.
void BM_Utility3dStripAboveTheStraightRecording(benchmark::State& state) {
  Space& space = TheSpace();
  Bridge& bridge = BridgeInstance();
  // Lives to the end of the function, so the 2D state also comes back on the early return below.
  const Utility3dScene scene(space);
  NativeBackendRecorder& recorder = space.backend->recorder;
  std::uint64_t submitted = Utility3dSubmitted();
  {
    // The caches warmed by one pass; a refusal is told with its line.
    const qel::test::LogCapture log;
    for (std::uint32_t i = 0; i < kDraws; ++i) {
      RunNativeUtilitySection(bridge, Draw(i, kVertices3d, kStride3d, kStrip), space.base());
    }
    // Checks submissions alone; unlike the 2D warm-up, no pipeline is marked as appending and the
    // transient road is not checked.
    if (Utility3dSubmitted() - submitted != kDraws) {
      const std::string text = log.Text();
      state.SkipWithError(text.empty() ? "the override did not submit every strip" : text.c_str());
      return;
    }
  }
  std::vector<std::vector<std::uint8_t>> expanded = ExpandedQuads(space, kVertices3d, kStride3d);
  std::uint32_t quad = 0;
  std::uint32_t straight = 0;
  // Read again, so the warm-up strips do not count towards the timed ones.
  submitted = Utility3dSubmitted();
  const std::uint64_t recorded = space.backend->recorder.draws;
  const std::size_t direct = space.direct_log.size();
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(
      state, kDraws,
      [&] {
        RunNativeUtilitySection(bridge, Draw(quad, kVertices3d, kStride3d, kStrip), space.base());
        quad = (quad + 1) % kDraws;
      },
      [&] {
        RecordStraight(recorder, expanded[straight]);
        straight = (straight + 1) % kDraws;
      });
  const std::uint64_t runs = state.iterations() * kDraws;
  // The first failed check is the one reported. The recorder must show two draws per run, one from
  // each road: 10 iterations make 10,000 runs and 20,000 recorded draws.
  if (Utility3dSubmitted() - submitted != runs) {
    state.SkipWithError("the override did not submit every strip");
  } else if (space.backend->recorder.draws - recorded != 2 * runs) {
    state.SkipWithError("a timed draw was not recorded once");
  } else if (space.direct_log.size() != direct) {
    state.SkipWithError("a strip was drawn on the direct context");
  }
  // The same counter names as the paired 2D benchmark, so the two can be compared directly.
  state.counters["override_ns"] = times.first_ns;
  state.counters["straight_ns"] = times.second_ns;
  state.counters["above_ns"] = times.first_ns - times.second_ns;
  state.counters["best_above_ns"] = times.first_best_ns - times.second_best_ns;
}
BENCHMARK(BM_Utility3dStripAboveTheStraightRecording)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::native
