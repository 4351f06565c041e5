// One queued group of 256 objects drawn by the scene queue override: from
// the thread's native queue with the group's remembered material (every
// object one more instance of the batch, one instanced draw at the end),
// against the guest's own path of 256 per-object setups and indexed draws,
// each indexed draw one draw on the same recorder stand-in, in the same run
// (target: at most 1.5 times); the _RunClock cases time the override call
// alone. Run under Wine:
//   tools/wine-run.sh build/windows/bench/scene_queue_bench.exe

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench_guest_world.h"
#include "kuv/byte_order.h"
#include "kuv/kernel/kernel.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/draw/instance_parameters_override.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_queued_group_setup.h"
#include "native_graphics/hooks/draw/native_queued_instance_append.h"
#include "native_graphics/hooks/draw/scene_queue_override.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "scene_bench_world.h"
#include "test_support/guest_test_image.h"

namespace {

using namespace qel::native;

constexpr std::uint32_t kStackBase = qel::bench::kBenchStackBase;
constexpr std::uint32_t kObjectCount = 256;
constexpr std::uint32_t kHolder = 0x82300000;
constexpr std::uint32_t kDevice = 0x82301000;
constexpr std::uint32_t kQueue = 0x82310000;
constexpr std::uint32_t kGeometry = 0x82311000;
constexpr std::uint32_t kIndexResource = 0x82312000;
constexpr std::uint32_t kDeclarationHolder = 0x82312100;
constexpr std::uint32_t kMaterialHolder = 0x82312200;
constexpr std::uint32_t kSource = 0x82330000;
constexpr std::uint32_t kObjects = 0x82400000;

std::uint32_t Object(std::uint32_t i) { return kObjects + 0x20 * i; }

bench::SceneBenchWorld* g_world = nullptr;
std::vector<NativeSceneInstanceRef>* g_instances = nullptr;

void Nothing(PPCContext&, std::uint8_t*) {}
// The guest's indexed draw, as the indexed draw hook records it: one draw.
void IndexedDraw(PPCContext& ctx, std::uint8_t*) {
  g_world->null_backend.recorder.DrawIndexed(ctx.r7.u32, 0, 0);
}
// The guest's scene queue routine: the bindings, the material, then per
// object the setup and the draw.
void GuestSceneQueue(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t queue = ctx.r3.u32;
  Nothing(ctx, base);
  Nothing(ctx, base);
  Nothing(ctx, base);
  Nothing(ctx, base);
  const std::uint32_t terminal = kuv::LoadBE32(PPCHostAddress(base, queue + 8));
  for (std::uint32_t node = kuv::LoadBE32(PPCHostAddress(base, queue + 4)); node != terminal;
       node = kuv::LoadBE32(PPCHostAddress(base, node + 4))) {
    ctx.r3.u64 = kuv::LoadBE32(PPCHostAddress(base, node));
    kuv::runtime::ResolveIndirectFunction(kGuestInstanceSetup)(ctx, base);
    ctx.r7.u64 = 6;
    kuv::runtime::ResolveIndirectFunction(kGuestIndexedDraw)(ctx, base);
  }
  kuv::StoreBE32(PPCHostAddress(base, queue + 4), 0);
}
// The material activation leaves the group its published geometry and its
// bound pair, as the published step would after the group's first native
// draw, and the pair observed bound.
void MaterialActivation(PPCContext&, std::uint8_t*) {
  if (NativeQueuedSceneGroup* group = CurrentQueuedSceneGroup()) {
    static const auto geometry = std::make_shared<NativeSceneGroupGeometry>();
    group->publishedGeometry = geometry;
    group->vertexShaderKey = 0xB0C5E0;
    group->pixelShaderKey = 0xB0C5E1;
    BridgeLock lock(BridgeInstance());
    ActivationObservationLocked().active_vertex_shader = group->vertexShaderKey;
    ActivationObservationLocked().active_pixel_shader = group->pixelShaderKey;
    PublishNativeVertexShaderBindingLocked(kDevice, group->vertexShaderKey);
  }
}
// The capture of an object that reuses the remembered material.
bool Capture(NativeQueuedGroupCall& call, std::uint32_t object, NativeQueuedCaptureResult& result) {
  result.instance = (*g_instances)[(object - kObjects) / 0x20];
  result.view = call.group.sceneView;
  return true;
}

struct QueueSpace : qel::bench::GuestBenchWorld {
  QueueSpace() {
    CommitStack();
    static const PPCFuncMapping kFunctions[] = {
        {kGuestVertexStreamSetter, &Nothing},   {kGuestIndexBufferSetter, &Nothing},
        {kGuestDeclarationSetter, &Nothing},    {kGuestSceneMaterialActivation, &MaterialActivation},
        {kGuestInstanceSetup, &Nothing},        {kGuestSceneQueueRoutine, &GuestSceneQueue},
        {kGuestIndexedDraw, &IndexedDraw},      {0, nullptr}};
    const kuv::PPCImageInfo info = qel::test::GuestTestImage(kFunctions);
    Start(info);
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    base = memory.virtual_membase();
    InstallSceneQueueOverride();
    g_world = &world;
    g_instances = &instances;
    LayOut();
  }
  void Set(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(PPCHostAddress(base, address), value); }
  void LayOut() {
    Set(kGuestSceneDeviceHolder, kHolder);
    Set(kHolder + 8, kDevice);
    Set(kQueue + 12, kGeometry);
    Set(kGeometry, kMaterialHolder);
    Set(kMaterialHolder + 16, 0x82312300);
    Set(kGeometry + kGroupGeometryStride, 16);
    Set(kGeometry + kGroupGeometryIndexResource, kIndexResource);
    Set(kIndexResource + 4, 1);
    Set(kGeometry + kGroupGeometryDeclaration, kDeclarationHolder);
    Set(kGeometry + kGroupGeometryIndexCount, 6);
    std::vector<NativeScenePart> parts;
    for (std::uint32_t i = 0; i < kObjectCount; ++i) {
      Set(Object(i), Object(i));
      NativeScenePart part;
      part.key = Object(i);
      part.index = i;
      part.group = kQueue;
      parts.push_back(part);
      auto instance = std::make_shared<NativeSceneInstance>();
      instance->key = i + 1;
      instance->desc.geometry = world.geometry;
      instance->desc.material = world.material;
      instance->desc.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, static_cast<float>(i), 0, 0, 1};
      instances.push_back(instance);
    }
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    SceneMirror().sources.RegisterOwner(kSource, 0);
    SceneMirror().sources.SetOwnerParts(kSource, parts);
    bridge.scene_backend = world.backend;
    // A group's batch is recorded only inside a frame; outside one it is
    // dropped, and the native side would time no draw at all.
    bridge.frame_open = true;
    bridge.retained_scene = std::make_shared<NativeRetainedSceneStore>();
    RememberNativeSceneMaterial(*bridge.retained_scene, kQueue, world.material);
  }
  void GuestList() {
    Set(kQueue + 4, 0);
    Set(kQueue + 8, 0);
    for (std::uint32_t i = kObjectCount; i-- > 0;) {
      Set(Object(i) + 4, kuv::LoadBE32(PPCHostAddress(base, kQueue + 4)));
      Set(kQueue + 4, Object(i));
    }
  }
  void Run() {
    PPCContext ctx{};
    ctx.r1.u64 = kStackBase + 0xF000;
    ctx.r3.u64 = kQueue;
    sub_821D96D8(ctx, base);
  }

  std::uint8_t* base = nullptr;
  bench::SceneBenchWorld world;
  std::vector<NativeSceneInstanceRef> instances;
};

QueueSpace& Space() {
  static QueueSpace space;
  return space;
}

// One timed group per iteration, its setup outside the timing: paused
// around it, or, with `kRunClock`, the override call alone timed by the
// steady clock. Under Wine a resume reads the thread's times from /proc,
// tens of microseconds of wall time inside the timing that the paused form
// adds to both paths alike.
template <bool kRunClock, typename Setup>
void TimeGroups(benchmark::State& state, QueueSpace& space, Setup setup) {
  for (auto _ : state) {
    if constexpr (kRunClock) {
      setup();
      const auto begin = std::chrono::steady_clock::now();
      space.Run();
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    } else {
      state.PauseTiming();
      setup();
      state.ResumeTiming();
      space.Run();
    }
  }
}

template <bool kRunClock>
void NativeQueueRememberedMaterial256(benchmark::State& state) {
  QueueSpace& space = Space();
  FLAGS_qel_native_scene_queued_storage_() = true;
  FLAGS_qel_native_shader_bridge_storage_() = true;
  SetNativeQueuedCapture(&Capture);
  NativeSceneQueueRegistry queues;
  ThisThreadSceneWalk().scene_queues = &queues;
  space.Set(kQueue + 4, 0);
  space.Set(kQueue + 8, 0);
  const std::uint64_t draws = space.world.null_backend.recorder.draws_;
  TimeGroups<kRunClock>(state, space, [&] {
    for (std::uint32_t i = 0; i < kObjectCount; ++i) queues.Append(kQueue, Object(i));
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.frame_retained.clear();
  });
  ThisThreadSceneWalk().scene_queues = nullptr;
  SetNativeQueuedCapture(nullptr);
  const std::uint64_t drawn = space.world.null_backend.recorder.draws_ - draws;
  state.counters["draws_per_group"] = static_cast<double>(drawn) / static_cast<double>(state.iterations());
  // One instanced draw a group, or the pair compares nothing with the guest's.
  if (drawn != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("the native queue did not draw each group once");
}
BENCHMARK(NativeQueueRememberedMaterial256<false>)
    ->Name("BM_NativeQueueRememberedMaterial256")
    ->Unit(benchmark::kMicrosecond);

template <bool kRunClock>
void GuestQueue256IndexedDraws(benchmark::State& state) {
  QueueSpace& space = Space();
  FLAGS_qel_native_scene_queued_storage_() = false;
  const std::uint64_t draws = space.world.null_backend.recorder.draws_;
  TimeGroups<kRunClock>(state, space, [&] { space.GuestList(); });
  state.counters["draws_per_group"] =
      static_cast<double>(space.world.null_backend.recorder.draws_ - draws) / static_cast<double>(state.iterations());
}
BENCHMARK(GuestQueue256IndexedDraws<false>)->Name("BM_GuestQueue256IndexedDraws")->Unit(benchmark::kMicrosecond);

BENCHMARK(NativeQueueRememberedMaterial256<true>)
    ->Name("BM_NativeQueueRememberedMaterial256_RunClock")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(GuestQueue256IndexedDraws<true>)
    ->Name("BM_GuestQueue256IndexedDraws_RunClock")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

