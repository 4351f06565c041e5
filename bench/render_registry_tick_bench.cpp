// The render registry tick over 1,024 unchanged update members: a full tick
// re-reads every one of them, a light tick (render-only iteration) only its
// 32 probe visits, and keeps the snapshot.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "guest_records_render_list.h"
#include "guest_records_render_registry.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/hooks/frame/native_render_registry_tick.h"

namespace {

using namespace qel::native;

// Lays out a guest scene of render objects once and times registry ticks over it while its
// contents stay the same. The Scene constructor ends with a full tick, so the registry has been
// through one before either benchmark starts. Both benchmarks share that scene and its tick
// number: the full one advances it in each iteration, the light one advances it once and then
// repeats it.
constexpr std::uint32_t kArena = 0x00400000;
constexpr std::uint32_t kArenaSize = 0x00800000;
constexpr std::uint32_t kScene = kArena;
constexpr std::uint32_t kNodes = kArena + 0x1000;
constexpr std::uint32_t kModel = kArena + 0x10000;
constexpr std::uint32_t kPoses = kArena + 0x11000;
constexpr std::uint32_t kObjects = kArena + 0x20000;
// 1,024 objects of 0x400 bytes take 0x100000, so they end at kArena + 0x120000, well inside the
// arena.
constexpr std::uint32_t kObjectStride = 0x400;
constexpr std::uint32_t kObjectCount = 1024;

struct Scene {
  Scene() {
    // The range must be committed and writable before the poker writes to it.
    memory.LookupHeap(kArena)->AllocFixed(
        kArena, kArenaSize, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    const qel::demo::GuestPoker poker(memory.virtual_membase());
    poker.Matrix(kPoses, qel::demo::kIdentityMatrix);
    std::vector<std::uint32_t> objects;
    for (std::uint32_t i = 0; i < kObjectCount; ++i) {
      const std::uint32_t object = kObjects + kObjectStride * i;
      qel::demo::WriteRenderObject(poker, object, qel::demo::kDemoRenderObjectClass, kScene, 100 + 32 * i);
      poker.U32(object + qel::demo::kRenderObjectState, 1);
      // All objects share the one identity matrix at kPoses, and the one model address below.
      qel::demo::WritePoseVector(poker, object + 0x190, kPoses, 1);
      qel::demo::WriteRenderModel(poker, object + 0x1A0, kModel, 1, 1);
      objects.push_back(object);
    }
    qel::demo::WriteDemoGuestList(poker, kScene + 84, kNodes, kNodes + 0x10 * kObjectCount, objects.data(),
                                  kObjectCount);
    // An empty list. The first list's nodes take 0x4000 bytes, so 0x8000 lies clear of them and
    // still below kModel.
    qel::demo::WriteDemoGuestList(poker, kScene + 100, kNodes + 0x8000, kNodes + 0x8000, nullptr, 0);
    options.enabled = true;
    // Needs the finished lists and the enabled option, so it comes last.
    Tick(1, false);
  }
  // The parameter hides the member of the same name and does not update it; callers advance the
  // member themselves.
  void Tick(std::uint64_t tick, bool render_only) {
    const NativeRenderTickInputs inputs{memory.virtual_membase(), &memory, nullptr, kScene, tick, render_only};
    RunNativeRenderRegistryTick(registry, inputs, options);
  }
  kuv::memory::Memory memory;
  NativeRenderRegistry registry{32, 32};
  NativeRenderTickOptions options;
  std::uint64_t tick = 1;
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_FullTickOverUnchangedObjects(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) scene.Tick(++scene.tick, false);
  state.counters["entries"] = static_cast<double>(scene.registry.entries.size());
  state.counters["objects_per_tick"] = kObjectCount;
}
BENCHMARK(BM_FullTickOverUnchangedObjects)->Unit(benchmark::kMicrosecond);

void BM_LightTickOverUnchangedObjects(benchmark::State& state) {
  Scene& scene = TheScene();
  // A full tick under a new number, left untimed, precedes the light ticks that reuse that number.
  scene.Tick(++scene.tick, false);
  for (auto _ : state) scene.Tick(scene.tick, true);
  state.counters["entries"] = static_cast<double>(scene.registry.entries.size());
}
BENCHMARK(BM_LightTickOverUnchangedObjects)->Unit(benchmark::kMicrosecond);

}  // namespace
