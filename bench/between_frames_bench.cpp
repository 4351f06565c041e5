// The between-frame step's cheap paths against their full ones: a geometry
// preload step over 1,000 unchanged static groups (each proved from its own
// source bytes) against the same step comparing every group's buffers with
// guest memory, over an in-memory scene and over the native scene (the
// scene sources' groups, the write hub's registrations and lookups, meshes
// built on a recording back end); and a camera step whose views did not
// change against one that publishes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "guest_records.h"
#include "guest_records_between_frames.h"
#include "hooks/static_geometry_stand_in.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/native_write_subscriptions.h"
#include "native_graphics/hooks/frame/native_camera_views.h"
#include "native_graphics/hooks/frame/static_geometry_preload.h"
#include "native_graphics/hooks/frame/static_geometry_scene.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "native_graphics/resources/native_resource_registries.h"
#include "native_graphics/resources/native_worker_pool.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/scene/native_scene_sources.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/recording_mesh_backend.h"

namespace {

using namespace qel::native;

// The arena runs from 0x00400000 to 0x00C00000. The offsets below share it without overlap, so a
// change to one region's size or count has to be checked against the start of the next.
constexpr std::uint32_t kArena = 0x00400000;
constexpr std::uint32_t kArenaSize = 0x00800000;
constexpr std::uint32_t kGroups = kArena;
constexpr std::uint32_t kGroupCount = 1000;
// 1,000 blocks of 4,096 bytes take 0x3E8000 bytes, so vertex data ends at kArena + 0x5E8000, below
// the declaration that ScenePreload writes at kArena + 0x600000. The group blocks must in turn end
// below this address, which leaves each at most 2,097 bytes.
constexpr std::uint32_t kVertexData = kArena + 0x200000;
constexpr std::uint32_t kVertexDataSize = 4096;
constexpr std::uint32_t kScene = kArena + 0x700000;
constexpr std::uint32_t kViews = kScene + 0x100;

// Member order matters: the reader and the poker take their base address from memory, so memory
// has to be declared, and thus constructed, first.
struct Arena {
  Arena() {
    memory.LookupHeap(kArena)->AllocFixed(kArena, kArenaSize,
                                          kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                          kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
  }
  kuv::memory::Memory memory;
  GuestReader reader{memory.virtual_membase(), &memory};
  qel::demo::GuestPoker poker{memory.virtual_membase()};
};

// The range is allocated at a fixed address, so the benchmarks share one arena, built on first
// use. Guest bytes left by one benchmark are still there for the next, which is why the fixtures
// below write their own data again when constructed.
Arena& TheArena() {
  static Arena arena;
  return arena;
}

// The in-memory case. The call keeps pointers to this object's workers and to the static arena's
// reader, so a Preload must stay where it was constructed.
struct Preload {
  explicit Preload(std::uint64_t interval) {
    Arena& arena = TheArena();
    const qel::demo::StaticGroupShaders shaders{0x1, 0x2, 0x3};
    for (std::uint32_t i = 0; i < kGroupCount; ++i) {
      const std::uint32_t group = kGroups + qel::demo::kStaticGroupBlockSize * i;
      qel::demo::WriteStaticSceneGroup(arena.poker, group, shaders);
      // Group i gets the value 0x1000 + i, so no two groups share one.
      services.SetGroup(group, 0x1000 + i);
      const std::uint32_t data = kVertexData + kVertexDataSize * i;
      services.buffers[qel::demo::StaticGroupVertexBuffer(group)] = {kStaticVertexBufferKind,
                                                                     data,
                                                                     kVertexDataSize,
                                                                     qel::demo::kStaticGroupStride,
                                                                     100 + i,
                                                                     data,
                                                                     true,
                                                                     nullptr,
                                                                     nullptr};
      services.buffers[qel::demo::StaticGroupIndexBuffer(group)] = {kStaticIndexBufferKind,
                                                                    group + qel::demo::kStaticGroupIndexData,
                                                                    qel::demo::kStaticGroupIndexDataSize,
                                                                    1,
                                                                    200 + i,
                                                                    group + qel::demo::kStaticGroupIndexData,
                                                                    true,
                                                                    nullptr,
                                                                    nullptr};
    }
    // The groups were all written with the same shaders value, so one declaration entry and one
    // vertex shader entry serve all 1,000.
    services.declarations[shaders.declaration] = std::make_shared<int>(1);
    services.shaders[shaders.vertex_shader] = {std::make_shared<int>(2)};
    call.reader = &arena.reader;
    call.workers = &workers;
    call.settings = {8, 256, false};
    call.scene_tick = 1;
    // Past the initial observations, so that the sampled proof holds.
    for (int step = 0; step < 9; ++step) Step();
    // The interval under test is set only after the nine setup steps, so both benchmarks reach
    // their timed loop through the same settings.
    call.settings.interval = interval;
  }
  void Step() {
    PreloadStaticSceneGeometryLocked(state, services, call);
    // Each step sees a new tick: setup uses 1 to 9 and the first timed step runs at 10.
    ++call.scene_tick;
  }

  NativeWorkerPool workers{0};
  StaticGeometryStandIn services;
  StaticGeometryPreloadState state;
  StaticGeometryPreloadCall call;
};

// Construction and its nine steps happen before the loop and are not timed. The library may call
// this function several times while it settles on an iteration count, and each call starts with a
// new preload state.
void BM_GeometryPreloadUnchanged(benchmark::State& bench) {
  Preload preload(1u << 20);
  for (auto _ : bench) preload.Step();
  if (preload.state.counters.unchanged < kGroupCount) bench.SkipWithError("the groups were not proved unchanged");
}
BENCHMARK(BM_GeometryPreloadUnchanged)->Unit(benchmark::kMicrosecond);

// Interval 0: every observation compares the bytes, as a full comparison.
void BM_GeometryPreloadFullComparison(benchmark::State& bench) {
  Preload preload(0);
  // Read after construction, so comparisons made by the setup steps cannot satisfy the check
  // below; only the timed steps can raise the count past this value.
  const std::uint64_t verified = preload.state.counters.verified;
  for (auto _ : bench) preload.Step();
  if (preload.state.counters.verified == verified) bench.SkipWithError("the groups were not compared");
}
BENCHMARK(BM_GeometryPreloadFullComparison)->Unit(benchmark::kMicrosecond);

// The same groups over the native scene: one source whose parts name them.
struct ScenePreload {
  // Declarations, buffers, owner and parts are registered before the first Step, because Step
  // refreshes the scene from them.
  explicit ScenePreload(std::uint64_t interval) {
    Arena& arena = TheArena();
    const std::uint32_t declaration = kArena + 0x600000;
    const std::vector<std::uint8_t> bytes = qel::demo::GuestColoredVertexDeclaration();
    for (std::size_t i = 0; i < bytes.size(); ++i) arena.poker.U8(declaration + i, bytes[i]);
    // The registry is given the same bytes that were just poked into guest memory, under the same
    // address, so the two copies of the declaration agree.
    RegisterNativeDeclaration(declarations, declaration, bytes);
    const qel::demo::StaticGroupShaders shaders{declaration, 0x5A000001, 0x5A000002};
    registries.shaders[shaders.vertex_shader].bindings =
        std::make_unique<ShaderBindings>(0, "VS", std::make_unique<qel::native::test::FakeShaderReflection>());
    std::vector<NativeScenePart> parts;
    for (std::uint32_t i = 0; i < kGroupCount; ++i) {
      const std::uint32_t group = kGroups + qel::demo::kStaticGroupBlockSize * i;
      qel::demo::WriteStaticSceneGroup(arena.poker, group, shaders);
      const std::uint32_t data = kVertexData + kVertexDataSize * i;
      RegisterStaticGeometryBuffer(hub, buffers, qel::demo::StaticGroupVertexBuffer(group), kStaticVertexBufferKind,
                                   data, kVertexDataSize, qel::demo::kStaticGroupStride, true);
      RegisterStaticGeometryBuffer(hub, buffers, qel::demo::StaticGroupIndexBuffer(group), kStaticIndexBufferKind,
                                   group + qel::demo::kStaticGroupIndexData, qel::demo::kStaticGroupIndexDataSize,
                                   kStaticIndexFormat16, true);
      // Part addresses are 28 bytes apart, so the last one starts at kArena + 0x686D44, below
      // kScene. Each part names one group, and its index i ties it to that group.
      parts.push_back({kArena + 0x680000 + 28 * i, 0, i, 1, group, std::nullopt});
    }
    sources.RegisterOwner(kArena + 0x670000, 0);
    sources.SetOwnerParts(kArena + 0x670000, parts);
    // The scene receives pointers to members and lambdas that capture this, so a ScenePreload must
    // not be copied or moved once constructed.
    StaticGeometrySceneParts scene_parts{
        &sources, &hub, &buffers, &declarations, &registries, [this] { return &store; }, {}};
    scene_parts.meshes = {[this] { return backend; }, [this] { return shader.View(); }, &meshes,
                          [this]() -> NativeRetainedSceneStore& { return store; }};
    scene = std::make_unique<NativeStaticGeometryScene>(std::move(scene_parts));
    call.reader = &arena.reader;
    call.workers = &workers;
    call.settings = {8, 256, false};
    call.scene_tick = 1;
    for (int step = 0; step < 9; ++step) Step();
    call.settings.interval = interval;
  }
  void Step() {
    // The refresh is part of the timed step, so these figures include it, while those of the
    // in-memory case have no such call.
    scene->Refresh();
    PreloadStaticSceneGeometryLocked(state, *scene, call);
    ++call.scene_tick;
  }

  NativeSceneSources sources;
  NativeWriteSubscriptionHub hub;
  StaticGeometryBufferTable buffers;
  NativeDeclarationRegistry declarations;
  NativeResourceRegistries registries;
  NativeRetainedSceneStore store;
  NativeMeshCache meshes{0x4000000, 2048, false};
  std::shared_ptr<NativeRenderBackend> backend = std::make_shared<qel::native::testing::MeshTestBackend>();
  const qel::native::testing::MeshTestShader shader{
      {qel::native::testing::FloatInput("POSITION"), qel::native::testing::FloatInput("COLOR")}};
  // Declared after the registries, store, cache and back end it refers to: members are destroyed
  // in reverse order, so the scene goes before them.
  std::unique_ptr<NativeStaticGeometryScene> scene;
  NativeWorkerPool workers{0};
  StaticGeometryPreloadState state;
  StaticGeometryPreloadCall call;
};

void BM_GeometrySceneUnchanged(benchmark::State& bench) {
  ScenePreload preload(1u << 20);
  for (auto _ : bench) preload.Step();
  // The load count covers the whole run, setup included, and must be exactly 1,000: a group that
  // never loaded or one that loaded twice both change the total.
  if (preload.state.counters.loaded != kGroupCount || preload.state.counters.unchanged < kGroupCount) {
    bench.SkipWithError("the groups were not built and proved unchanged");
  }
}
BENCHMARK(BM_GeometrySceneUnchanged)->Unit(benchmark::kMicrosecond);

void BM_GeometrySceneFullComparison(benchmark::State& bench) {
  ScenePreload preload(0);
  const std::uint64_t verified = preload.state.counters.verified;
  for (auto _ : bench) preload.Step();
  if (preload.state.counters.verified == verified) bench.SkipWithError("the groups were not compared");
}
BENCHMARK(BM_GeometrySceneFullComparison)->Unit(benchmark::kMicrosecond);

// Two linked nodes, 16 bytes apart. The word at kScene leads to kScene + 0x20, whose first word
// leads to kScene + 0x30, whose first word holds kScene + 0x40, the same address as the word at
// kScene + 12. Each node holds its view's address 8 bytes in.
struct Cameras {
  Cameras() {
    Arena& arena = TheArena();
    arena.poker.U32(kScene, kScene + 0x20);
    arena.poker.U32(kScene + 12, kScene + 0x40);
    arena.poker.U32(kScene + 0x20, kScene + 0x30);
    arena.poker.U32(kScene + 0x28, kViews);
    arena.poker.U32(kScene + 0x30, kScene + 0x40);
    arena.poker.U32(kScene + 0x38, kViews + 0x100);
    // Fills both 0x100-byte views with the floats 0 to 127, which also undoes what an earlier
    // publishing run left in the shared arena.
    for (std::uint32_t i = 0; i < 2 * 0x100 / 4; ++i) arena.poker.F32(kViews + 4 * i, static_cast<float>(i));
  }
  NativeCameraViewStore store;
  NativeCameraViewPublisher publisher;
  // Nothing else here takes this mutex, so a step that locks it does so without contention.
  std::mutex bridge_mutex;
};

void BM_CameraStepUnchanged(benchmark::State& bench) {
  Cameras cameras;
  // The first step of a new publisher is taken outside the loop, so the timed steps find the views
  // as this one left them.
  cameras.publisher.Step(TheArena().reader, kScene, cameras.store, cameras.bridge_mutex);
  std::uint64_t locked = 0;
  // Summing the results keeps a single nonzero step visible after the loop.
  for (auto _ : bench) locked += cameras.publisher.Step(TheArena().reader, kScene, cameras.store, cameras.bridge_mutex);
  if (locked != 0) bench.SkipWithError("an unchanged step locked");
}
BENCHMARK(BM_CameraStepUnchanged);

void BM_CameraStepPublishing(benchmark::State& bench) {
  Cameras cameras;
  float value = 0.0f;
  for (auto _ : bench) {
    // Changes one float of the first view before each step. Offset 32 is float 8, so the first
    // iteration replaces 8 with 1 and the second writes 2. The write itself is inside the timed
    // loop.
    TheArena().poker.F32(kViews + 32, value += 1.0f);
    cameras.publisher.Step(TheArena().reader, kScene, cameras.store, cameras.bridge_mutex);
  }
}
BENCHMARK(BM_CameraStepPublishing);

}  // namespace
