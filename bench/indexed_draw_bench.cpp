// A repeated in-scene indexed draw of a 36-index mesh through the indexed
// draw override (diagnostics off, the mesh cache warm) against recording the
// same draw straight on the same recorder: the override's own cost per draw
// (target: at most 1.2 microseconds above the straight recording, the paired
// run's above_ns), with the recording stage drawing the mesh straight, and
// with the override's own binding stages, whose repeated draw binds nothing
// again. Every benchmark refuses a run in which a timed draw was not
// recorded. Run under Wine:
//   tools/wine-run.sh build/windows/bench/indexed_draw_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_guest_world.h"
#include "hooks/indexed_draw_world.h"
#include "guest_records.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_indexed_binding_stages.h"
#include "native_graphics/hooks/draw/native_indexed_draw.h"
#include "native_graphics/hooks/draw/native_indexed_geometry.h"
#include "native_graphics/hooks/draw/native_indexed_geometry_stages.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"
#include "paired_blocks.h"
#include "qelvane_image.h"
#include "resources/surface_recording_backend.h"
#include "scene_bench_world.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/log_capture.h"
#include "test_support/recorded_draw_fakes.h"

namespace {

using namespace qel::native;

constexpr std::uint32_t kStackTop = 0x7000F000;
constexpr std::uint32_t kDevice = 0x82080000;
constexpr std::uint32_t kVertexBuffer = 0x82083800;
constexpr std::uint32_t kIndexBuffer = 0x82083900;
// The buffers' data in the physical window, registered as the model buffer
// hooks register them.
constexpr std::uint32_t kArena = 0x00100000;
constexpr std::uint32_t kVertexData = kArena + 0x1000;
constexpr std::uint32_t kIndexData = kArena + 0x2000;
constexpr std::uint32_t kDeclaration = 0x82083D00;
constexpr std::uint32_t kOwner = 0x82083E00;
constexpr std::uint32_t kVertexShader = 0x82083F40;
constexpr std::uint32_t kPixelShader = 0x82083F80;
constexpr std::uint32_t kVertices = 8;
constexpr std::uint32_t kIndices = 36;

// The draw as the recording stage records it, and the mesh it drew.
bench::NullRecorder g_recorder;
const NativeIndexedMesh* g_mesh = nullptr;

void RecordDraw(const NativeIndexedMesh& mesh) { mesh.RecordTriangles(g_recorder, 0, kIndices, 0); }

// The geometry stage's work with the benchmark's shader in place of a
// registered one (which needs a compiled program): ownership as the stage
// does it, then the acquisition.
NativeMeshShader g_shader;

void BenchGeometry(Bridge& bridge, NativeIndexedCall& call) {
  NativeIndexedGeometryDraw draw;
  draw.request = call.request;
  draw.device = call.args.device;
  draw.primitive = call.args.primitive;
  draw.count = call.args.count;
  draw.caller = call.args.caller;
  draw.vertex_buffer = call.input.vertex_buffer;
  draw.stride = call.input.stride;
  draw.index_buffer = call.input.index_buffer;
  draw.declaration = call.input.declaration;
  draw.declaration_identity = ResourcesLocked(bridge).declarations.at(call.input.declaration);
  draw.vertex_shader = call.vertex_shader;
  draw.pixel_shader = call.pixel_shader;
  ResolveIndexedGeometryOwnershipLocked(bridge, *call.reader, draw);
  call.mesh = AcquireIndexedGeometryLocked(bridge, *call.reader, g_shader, draw, call.geometry_rejected).mesh;
}

bool BenchRecord(Bridge&, NativeIndexedCall& call) {
  g_mesh = static_cast<const NativeIndexedMesh*>(call.mesh);
  RecordDraw(*g_mesh);
  return true;
}

// The override's own recording stage, keeping the mesh it drew (another
// scene back end builds another).
bool BoundRecord(Bridge& bridge, NativeIndexedCall& call) {
  g_mesh = static_cast<const NativeIndexedMesh*>(call.mesh);
  return IndexedRecordStage(bridge, call);
}

struct DrawSpace : qel::bench::GuestBenchWorld {
  DrawSpace() {
    CommitStack();
    kuv::PPCImageInfo info;
    info.image_base = qel::demo::kImageBase;
    info.image_size = qel::demo::kImageSize;
    info.code_base = qel::demo::kCodeBase;
    info.code_size = qel::demo::kCodeSize;
    info.func_mappings = PPCFuncMappings;
    Start(info);
    Commit(kArena, 0x10000);
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_owned_render_state_storage_() = false;
    InstallIndexedGeometryStages();
    InstallIndexedDrawOverride();
    g_shader = shader.View();
    IndexedDrawStages().geometry = &BenchGeometry;
    IndexedDrawStages().record = &BenchRecord;
    LayOutCube();
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    testing::BindIndexedDrawLocked(bridge, surfaces,
                                   {kDevice, kVertexBuffer, qel::demo::kGuestMeshVertexStride, kIndexBuffer,
                                    kDeclaration, kVertexShader, kPixelShader, kOwner},
                                   qel::demo::GuestColoredVertexDeclaration());
    TrackedModelBuffers().Register(kVertexBuffer, NativeModelBufferKind::kVertex, kVertexData,
                                   qel::demo::kGuestMeshVertexStride, kVertices, kVertexData);
    TrackedModelBuffers().Register(kIndexBuffer, NativeModelBufferKind::kIndex, kIndexData, 2, kIndices, kIndexData);
    bridge.scene_backend = std::shared_ptr<NativeRenderBackend>(std::shared_ptr<void>(), &backend);
  }
  std::uint8_t* base() { return memory.virtual_membase(); }
  void Word(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(PPCHostAddress(base(), address), value); }
  // A cube's eight corners and its twelve triangles.
  void LayOutCube() {
    qel::demo::BigEndianWriter vertices;
    for (std::uint32_t i = 0; i < kVertices; ++i) {
      qel::demo::WriteGuestColoredVertex(vertices, (i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f,
                                         (i & 4) ? 1.0f : -1.0f, 0xFF808080u);
    }
    const std::vector<std::uint8_t> vertex_bytes = vertices.Take();
    std::memcpy(PPCHostAddress(base(), kVertexData), vertex_bytes.data(), vertex_bytes.size());
    static constexpr std::uint16_t kCube[kIndices] = {0, 1, 2, 2, 1, 3, 4, 6, 5, 5, 6, 7, 0, 2, 4, 4, 2, 6,
                                                      1, 5, 3, 3, 5, 7, 0, 4, 1, 1, 4, 5, 2, 3, 6, 6, 3, 7};
    for (std::uint32_t i = 0; i < kIndices; ++i) {
      kuv::StoreBE16(PPCHostAddress(base(), kIndexData + 2 * i), kCube[i]);
    }
    Word(kVertexBuffer + 0x18, kVertexData | 3);
    Word(kVertexBuffer + 0x1C, static_cast<std::uint32_t>(vertex_bytes.size()));
    Word(kIndexBuffer, 0);
    Word(kIndexBuffer + 24, kIndexData);
    Word(kIndexBuffer + 28, 2 * kIndices);
  }

  testing::SurfaceBackend surfaces;
  bench::NullBackend backend;
  testing::MeshTestShader shader{{testing::FloatInput("POSITION"), testing::FloatInput("COLOR")}};
};

DrawSpace& Space() {
  static DrawSpace space;
  return space;
}

PPCContext DrawContext() {
  PPCContext ctx{};
  ctx.r1.u64 = kStackTop;
  ctx.r3.u64 = kDevice;
  ctx.r4.u64 = 4;
  ctx.r7.u64 = kIndices;
  ctx.lr = 0x82080100;
  return ctx;
}

void Draw(DrawSpace& space) {
  PPCContext ctx = DrawContext();
  kuv::runtime::ResolveIndirectFunction(kGuestIndexedDrawRoutine)(ctx, space.base());
}

// The mesh built once; a refusal is told with its line.
bool FirstDrawSubmitted(benchmark::State& state, DrawSpace& space) {
  const qel::test::LogCapture log;
  const std::uint64_t before = IndexedDrawCounters().submitted;
  Draw(space);
  if (IndexedDrawCounters().submitted == before || g_mesh == nullptr) {
    const std::string text = log.Text();
    state.SkipWithError(text.empty() ? "the override did not submit the draw" : text.c_str());
    return false;
  }
  return true;
}

// What the timed loops did: `overrides` draws through the override, each
// submitted and recorded once, and `straight` recorded beside them.
struct DrawTally {
  std::uint64_t submitted = IndexedDrawCounters().submitted;
  std::uint64_t errors = IndexedDrawCounters().errors;
  std::uint64_t recorded = g_recorder.draws_;

  const char* Refusal(std::uint64_t overrides, std::uint64_t straight) const {
    if (IndexedDrawCounters().errors != errors) return "the override counted errors";
    if (IndexedDrawCounters().submitted - submitted != overrides) return "the override did not submit every draw";
    if (g_recorder.draws_ - recorded != overrides + straight) return "a timed draw was not recorded once";
    return nullptr;
  }
};

void BM_InSceneIndexedDraw(benchmark::State& state) {
  DrawSpace& space = Space();
  if (!FirstDrawSubmitted(state, space)) return;
  const DrawTally tally;
  for (auto _ : state) Draw(space);
  if (const char* refusal = tally.Refusal(state.iterations(), 0)) state.SkipWithError(refusal);
  state.counters["errors"] = static_cast<double>(IndexedDrawCounters().errors);
}
BENCHMARK(BM_InSceneIndexedDraw);

void BM_SameDrawStraightOnTheRecorder(benchmark::State& state) {
  DrawSpace& space = Space();
  if (!FirstDrawSubmitted(state, space)) return;
  const DrawTally tally;
  for (auto _ : state) RecordDraw(*g_mesh);
  if (const char* refusal = tally.Refusal(0, state.iterations())) state.SkipWithError(refusal);
}
BENCHMARK(BM_SameDrawStraightOnTheRecorder);

// Both roads in one run, so that a loaded machine weighs on both alike.
void BM_IndexedDrawAboveTheStraightRecording(benchmark::State& state) {
  constexpr int kBlock = 64;
  DrawSpace& space = Space();
  if (!FirstDrawSubmitted(state, space)) return;
  const DrawTally tally;
  const qel::bench::PairedTimes times =
      qel::bench::PairedBlocks(state, kBlock, [&space] { Draw(space); }, [] { RecordDraw(*g_mesh); });
  const std::uint64_t runs = static_cast<std::uint64_t>(state.iterations()) * kBlock;
  if (const char* refusal = tally.Refusal(runs, runs)) state.SkipWithError(refusal);
  state.counters["override_ns"] = times.first_ns;
  state.counters["straight_ns"] = times.second_ns;
  state.counters["above_ns"] = times.first_ns - times.second_ns;
  state.counters["best_above_ns"] = times.first_best_ns - times.second_best_ns;
}
BENCHMARK(BM_IndexedDrawAboveTheStraightRecording);

// The override's own binding and recording stages for one benchmark, on a
// scene back end that makes pipelines, with the pair registered as
// reflected shaders of one constant each.
struct BoundStages {
  BoundStages() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    auto& shaders = ResourcesLocked(bridge).registries.shaders;
    for (const std::uint32_t shader : {kVertexShader, kPixelShader}) {
      const std::uint8_t stage = shader == kVertexShader ? 0 : 1;
      test::FakeShaderReflection table;
      table.AddBuffer("cb", stage == 0 ? 1 : 0, 16,
                      {test::FloatVariable("g_Value", 0, 16, kClassVector, 1, 4)});
      RegisteredShader registered;
      registered.bindings = std::make_unique<ShaderBindings>(
          stage, stage == 0 ? "VS" : "PS", std::make_unique<test::FakeShaderReflection>(std::move(table)));
      shaders.insert_or_assign(shader, std::move(registered));
    }
    backend->make_buffers = true;
    backend->recorder.log = false;
    kept_backend = bridge.scene_backend;
    bridge.scene_backend = backend;
    RecordedStateLocked(bridge).Forget();
    IndexedDrawStages().choose_bindings = &IndexedChooseBindingsStage;
    IndexedDrawStages().record = &BoundRecord;
  }
  ~BoundStages() {
    IndexedDrawStages().choose_bindings = nullptr;
    IndexedDrawStages().record = &BenchRecord;
    g_mesh = nullptr;
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ResourcesLocked(bridge).registries.shaders.erase(kVertexShader);
    ResourcesLocked(bridge).registries.shaders.erase(kPixelShader);
    RecordedStateLocked(bridge).Forget();
    bridge.scene_backend = kept_backend;
  }

  std::shared_ptr<testing::RecordedTestBackend> backend = std::make_shared<testing::RecordedTestBackend>();
  std::shared_ptr<NativeRenderBackend> kept_backend;
};

void BM_BoundIndexedDrawAboveTheStraightRecording(benchmark::State& state) {
  constexpr int kBlock = 64;
  DrawSpace& space = Space();
  if (!FirstDrawSubmitted(state, space)) return;
  const BoundStages bound;
  testing::StateLogRecorder& recorder = bound.backend->recorder;
  {
    // The first bound draw binds everything; a refusal is told with its line.
    const qel::test::LogCapture log;
    const std::uint64_t before = IndexedDrawCounters().submitted;
    Draw(space);
    if (IndexedDrawCounters().submitted == before || recorder.draws == 0) {
      const std::string text = log.Text();
      state.SkipWithError(text.empty() ? "the bound draw was not submitted" : text.c_str());
      return;
    }
  }
  const std::uint64_t submitted = IndexedDrawCounters().submitted;
  const std::uint64_t errors = IndexedDrawCounters().errors;
  const std::uint64_t recorded = recorder.draws;
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(
      state, kBlock, [&space] { Draw(space); }, [&recorder] { g_mesh->RecordTriangles(recorder, 0, kIndices, 0); });
  const std::uint64_t runs = static_cast<std::uint64_t>(state.iterations()) * kBlock;
  if (IndexedDrawCounters().errors != errors) {
    state.SkipWithError("the override counted errors");
  } else if (IndexedDrawCounters().submitted - submitted != runs) {
    state.SkipWithError("the override did not submit every draw");
  } else if (recorder.draws - recorded != 2 * runs) {
    state.SkipWithError("a timed draw was not recorded once");
  }
  state.counters["override_ns"] = times.first_ns;
  state.counters["straight_ns"] = times.second_ns;
  state.counters["above_ns"] = times.first_ns - times.second_ns;
  state.counters["best_above_ns"] = times.first_best_ns - times.second_best_ns;
}
BENCHMARK(BM_BoundIndexedDrawAboveTheStraightRecording);

}  // namespace
