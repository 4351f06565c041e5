// The native gather over one list of 4,096 static objects driven by its
// published walk plan (each object queued for its group natively), against
// the demo title's translated gather of the same list (each object through
// the guest's bucket insert), in the same run (target: at most 1.5 times).
// Every iteration is a new view stamp, so every object is walked. Run under
// Wine:
//   tools/wine-run.sh build/windows/bench/scene_walk_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "bench_guest_world.h"
#include "demo_world_walk.h"
#include "guest_records_world_walk.h"
#include "kuv/byte_order.h"
#include "kuv/kernel/kernel.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/bridge/scene/native_static_walk_state.h"
#include "native_graphics/hooks/scene/bucket_dispatch.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/hooks/scene/static_walk_overrides.h"
#include "native_graphics/hooks/scene/visibility_gather.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/guest_test_image.h"

namespace {

// Lays out one world in big-endian guest memory, a ring of list nodes each pointing at an object,
// and registers the same objects with the native scene mirror. Both benchmarks share that world
// and run through Gather, which loads the guest registers and calls whichever gather function it
// is given. The translated one is called by its symbol, while the native one is resolved by guest
// address after the overrides are installed. The world must therefore be built before that address
// is resolved.
constexpr std::uint32_t kStackBase = qel::bench::kBenchStackBase;
constexpr std::uint32_t kObjectCount = 4096;
constexpr std::uint32_t kOwner = 0x82100000;
constexpr std::uint32_t kBuckets = 0x82101000;
constexpr std::uint32_t kLevel = 0x82102000;
constexpr std::uint32_t kCell = 0x82102100;
constexpr std::uint32_t kView = 0x82102200;
constexpr std::uint32_t kCamera = 0x82102300;
constexpr std::uint32_t kVtable = 0x82102500;
constexpr std::uint32_t kGroup = 0x82102600;
// Instance addresses are 16 bytes apart, so 4,096 of them span 0x10000 bytes and end exactly where
// kNodes begins. A larger kObjectCount needs these bases moved apart.
constexpr std::uint32_t kInstances = 0x82110000;
constexpr std::uint32_t kNodes = 0x82120000;
constexpr std::uint32_t kObjects = 0x82200000;
constexpr std::uint32_t kObjectSize = 0x240;

void SetWord(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  kuv::StoreBE32(PPCHostAddress(base, address), value);
}
void SetFloat(std::uint8_t* base, std::uint32_t address, float value) {
  kuv::StoreBEFloat(PPCHostAddress(base, address), value);
}
float GetFloat(std::uint8_t* base, std::uint32_t address) { return kuv::LoadBEFloat(PPCHostAddress(base, address)); }

struct WalkSpace : qel::bench::GuestBenchWorld {
  // The order matters: base has to be set before LayOut writes through it, and the plans are
  // published last, once the list, the owners, the overrides and both flags are in place.
  WalkSpace() {
    CommitStack();
    // Static storage keeps the table alive after the constructor returns.
    static const PPCFuncMapping kFunctions[] = {{0x820B4038, &sub_820B4038}, {0x821B0198, &sub_821B0198},
                                                {0x821C0C00, &sub_821C0C00}, {0x821C3070, &sub_821C3070},
                                                {0x821C33E8, &sub_821C33E8}, {0, nullptr}};
    const kuv::PPCImageInfo info = qel::test::GuestTestImage(kFunctions);
    Start(info);
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    base = memory.virtual_membase();
    LayOut();
    qel::native::InstallBucketDispatchOverride();
    qel::native::InstallVisibilityGatherOverride();
    FLAGS_qel_native_scene_visibility_storage_() = true;
    FLAGS_qel_native_scene_static_walk_storage_() = true;
    qel::native::PublishStaticWalkPlans(base, kOwner);
  }

  // Writes the structures the gather walks from kOwner down to the objects. The owner spans a
  // single 32-byte level and that level a single 144-byte cell, whose list head sits at kCell +
  // 120.
  void LayOut() {
    SetWord(base, kOwner + 52, kLevel);
    SetWord(base, kOwner + 56, kLevel + 32);
    SetWord(base, kLevel + 20, kCell);
    SetWord(base, kLevel + 24, kCell + 144);
    SetWord(base, kCell + 116, 1);
    const std::uint32_t list = kCell + 120;
    // This head points at itself, which makes it an empty ring beside the one filled below.
    SetWord(base, kOwner + 372, kOwner + 372);
    SetWord(base, kOwner + 372 + 12, kOwner + 372);
    SetWord(base, kVtable + 16, 0x820B2670);
    // View and camera: down +z, near 1, far 1000.
    SetFloat(base, kView, 1.0f);
    SetFloat(base, kView + 8, -1.0f);
    SetWord(base, kView + 16, kCamera);
    // A step of 20 bytes is one row of four floats plus one element, so offsets 96, 116, 136 and
    // 156 are the diagonal of a 4x4 matrix.
    for (int i = 0; i < 4; ++i) SetFloat(base, kCamera + 96 + 20 * i, 1.0f);
    // Read as rows of four floats from 32, 48, 64 and 80, these are (1, 0, -1), (-1, 0, -1), (0,
    // 1, -1) and (0, -1, -1): the four sides of a view where |x| and |y| stay within z. The
    // objects lie at z = 100 with x and y from -32 to 31, well inside.
    const std::pair<std::uint32_t, float> planes[] = {{32, 1.0f}, {40, -1.0f}, {48, -1.0f}, {56, -1.0f},
                                                      {68, 1.0f}, {72, -1.0f}, {84, -1.0f}, {88, -1.0f}};
    for (const auto& [offset, value] : planes) SetFloat(base, kCamera + 288 + offset, value);
    SetFloat(base, kCamera + 384, 1.0f);
    SetFloat(base, kCamera + 388, 1000.0f);

    // Held until the function returns, so all the registrations in the mirror happen under the
    // bridge lock.
    qel::native::BridgeLock lock(qel::native::BridgeInstance());
    qel::native::NativeSceneSources& sources = qel::native::SceneMirror().sources;
    std::uint32_t previous = list;
    for (std::uint32_t i = 0; i < kObjectCount; ++i) {
      const std::uint32_t object = kObjects + i * kObjectSize;
      const std::uint32_t node = kNodes + 16 * i;
      SetWord(base, object, kVtable);
      SetWord(base, object + qel::demo::kBucketObjectOwner, kBuckets);
      SetFloat(base, object + 76, 500.0f);
      // A centre followed by three half-axes of 0.5, on a 64 by 64 grid. Object 130, for example,
      // has 130 % 64 = 2 and 130 / 64 = 2, so its centre is (-30, -30, 100).
      const float box[16] = {static_cast<float>(i % 64) - 32.0f, static_cast<float>(i / 64) - 32.0f, 100.0f, 1,
                             0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0};
      for (int k = 0; k < 16; ++k) SetFloat(base, object + 288 + 4 * k, box[k]);
      SetFloat(base, object + 352, 1.0f);
      // Appends the node: the word at +0 links forward, +4 links back and +8 names the object. On
      // the first pass previous is the list head, so the head's forward link gets the first node.
      SetWord(base, previous, node);
      SetWord(base, node + 4, previous);
      SetWord(base, node + 8, object);
      previous = node;
      sources.RegisterOwner(object, 0);
      // Repeats the bounds, radius and draw distance just written to guest memory. The two copies
      // must agree, or the two gathers would be judging different objects.
      qel::native::NativeSourceVisibility visibility;
      for (int k = 0; k < 16; ++k) visibility.bounds[k] = box[k];
      visibility.radius = 1.0f;
      visibility.draw_distance = 500.0f;
      visibility.lod_count = 1;
      sources.SetOwnerVisibility(object, visibility);
      const qel::native::NativeScenePart part{kInstances + 16 * i, 0, 0, 1, kGroup, std::nullopt};
      sources.SetOwnerParts(object, std::span<const qel::native::NativeScenePart>(&part, 1));
    }
    // Closes the ring: the last node links forward to the head and the head links back to it.
    SetWord(base, previous, list);
    SetWord(base, list + 4, previous);
    SetWord(base, list + 12, list);
  }

  std::uint8_t* base = nullptr;
};

// Built on the first call and then kept, so both benchmarks walk the same memory and the setup
// stays outside the timed loops.
WalkSpace& Space() {
  static WalkSpace space;
  return space;
}

void Gather(benchmark::State& state, PPCFunc* gather, bool native) {
  WalkSpace& space = Space();
  std::uint8_t* base = space.base;
  qel::native::NativeSceneQueueRegistry queues;
  // The thread's walk state points at a local registry here, so it is set back to null before this
  // function returns. The translated run leaves it null throughout.
  qel::native::ThisThreadSceneWalk().scene_queues = native ? &queues : nullptr;
  // Continues from the stamp left in guest memory, because the function can be entered several
  // times over the same world and restarting at a fixed value would repeat old stamps.
  std::uint32_t stamp = kuv::LoadBE32(PPCHostAddress(base, kView + 12));
  PPCContext ctx{};
  for (auto _ : state) {
    SetWord(base, kView + 12, ++stamp);
    SetWord(base, kBuckets + 168, 0);
    // The registers are loaded again on each pass because the gather may change them. The stack
    // pointer starts high in the stack since guest frames grow downwards.
    ctx.r1.u64 = kStackBase + 0xF000;
    ctx.r3.u64 = kOwner;
    ctx.r4.u64 = kCell + 120;
    ctx.r5.u64 = kView;
    gather(ctx, base);
    // Draining the queues is kept out of the measured time, yet has to happen each pass so that
    // entries don't pile up from one gather to the next.
    state.PauseTiming();
    queues.TakeAll();
    state.ResumeTiming();
  }
  qel::native::ThisThreadSceneWalk().scene_queues = nullptr;
  state.counters["selected"] = static_cast<double>(qel::native::VisibilityTotals().selected.load());
  state.counters["walk_lists"] = static_cast<double>(qel::native::VisibilityTotals().walk_lists.load());
  benchmark::DoNotOptimize(GetFloat(base, kView + 40));
}

void BM_GatherTranslated(benchmark::State& state) { Gather(state, &sub_820B4038, false); }
BENCHMARK(BM_GatherTranslated)->Unit(benchmark::kMicrosecond);

void BM_GatherNativeFromPlan(benchmark::State& state) {
  // Arguments are evaluated before Gather's body runs, so without this call the address could be
  // resolved before the world and its override exist.
  Space();
  Gather(state, kuv::runtime::ResolveIndirectFunction(0x820B4038), true);
}
BENCHMARK(BM_GatherNativeFromPlan)->Unit(benchmark::kMicrosecond);

}  // namespace
