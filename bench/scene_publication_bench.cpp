// The retained scene against its baselines, each ratio one figure:
// - publishing a store of 10,000 objects after one object changed, against
//   the first publication of the same store (copy-on-write tables should
//   make the first at least 50 times dearer);
// - recording 4,096 instances of one geometry from a snapshot, against
//   writing the same instance stream and 16 instanced draws straight to
//   the recorder (at most 2 times).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/scene/native_scene_recording.h"
#include "scene_bench_world.h"

namespace {

using namespace qel::native;
using qel::native::bench::SceneBenchWorld;

constexpr int kObjects = 10000;
constexpr int kInstances = 4096;

NativeSceneMatrix Placed(int i) {
  NativeSceneMatrix m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  m[12] = static_cast<float>(i % 100);
  m[14] = static_cast<float>(i / 100);
  return m;
}

void Fill(NativeRetainedSceneStore& store, const SceneBenchWorld& world, int count) {
  for (int i = 0; i < count; ++i) {
    AddNativeSceneObject(store, {world.geometry, world.material, Placed(i), std::nullopt, 0, true});
  }
}

void BM_FirstPublicationOf10000Objects(benchmark::State& state) {
  SceneBenchWorld world;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<NativeRetainedSceneStore>();
    Fill(*store, world, kObjects);
    state.ResumeTiming();
    benchmark::DoNotOptimize(PublishNativeScene(*store, 1, nullptr, nullptr, {}));
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstPublicationOf10000Objects)->Unit(benchmark::kMicrosecond);

void BM_PublicationAfterOneChangeAmong10000(benchmark::State& state) {
  SceneBenchWorld world;
  NativeRetainedSceneStore store;
  Fill(store, world, kObjects);
  std::uint64_t tick = 1;
  // Readers hold the previous publication, as the render side does.
  NativeScenePublicationRef held = PublishNativeScene(store, tick, nullptr, nullptr, {});
  for (auto _ : state) {
    NativeSceneObjectDesc desc = store.objects.at(5000).desc;
    desc.world[13] = static_cast<float>(tick % 7);
    UpdateNativeSceneObject(store, 5000, std::move(desc));
    held = PublishNativeScene(store, ++tick, nullptr, nullptr, {});
    benchmark::DoNotOptimize(held);
  }
}
BENCHMARK(BM_PublicationAfterOneChangeAmong10000)->Unit(benchmark::kMicrosecond);

NativeSceneView BenchView() {
  NativeSceneView view;
  view.view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  view.projection = view.view;
  view.viewport = {0, 0, 1280, 720, 0, 1};
  view.scissor = {0, 0, 1280, 720};
  return view;
}

void BM_Record4096InstancesFromASnapshot(benchmark::State& state) {
  SceneBenchWorld world;
  NativeRetainedSceneStore store;
  Fill(store, world, kInstances);
  const NativeSceneSnapshotRef snapshot = BuildNativeSceneSnapshot(store, 1);
  NativeSceneRecordContext context;
  NativeSceneRecordResult result;
  const NativeSceneView view = BenchView();
  for (auto _ : state) {
    RecordNativeSceneSnapshot(context, result, world.null_backend, *snapshot, view, 1.0f);
    benchmark::DoNotOptimize(result);
  }
  if (result.instanced_draws != kInstances / kNativeSceneMaxRun) state.SkipWithError("not 16 instanced draws");
}
BENCHMARK(BM_Record4096InstancesFromASnapshot)->Unit(benchmark::kMicrosecond);

// The same with bounds on every instance, so that each is culled against
// the view; a figure beside the target, which has none.
void BM_Record4096BoundedInstancesFromASnapshot(benchmark::State& state) {
  SceneBenchWorld world;
  NativeRetainedSceneStore store;
  for (int i = 0; i < kInstances; ++i) {
    const NativeSceneBounds bounds{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
    AddNativeSceneObject(store, {world.geometry, world.material, Placed(i), bounds, 0, true});
  }
  const NativeSceneSnapshotRef snapshot = BuildNativeSceneSnapshot(store, 1);
  NativeSceneRecordContext context;
  NativeSceneRecordResult result;
  // Every box inside the view: x up to 100 and z up to 41 scaled into clip space.
  NativeSceneView view = BenchView();
  view.projection[0] = 1.0f / 128;
  view.projection[5] = 1.0f / 2;
  view.projection[10] = 1.0f / 128;
  view.projection[14] = 0.5f;
  for (auto _ : state) {
    RecordNativeSceneSnapshot(context, result, world.null_backend, *snapshot, view, 1.0f);
    benchmark::DoNotOptimize(result);
  }
  if (result.drawn != kInstances) state.SkipWithError("not every instance drawn");
}
BENCHMARK(BM_Record4096BoundedInstancesFromASnapshot)->Unit(benchmark::kMicrosecond);

void BM_Write4096InstancesStraightToTheRecorder(benchmark::State& state) {
  SceneBenchWorld world;
  std::vector<NativeSceneMatrix> worlds;
  for (int i = 0; i < kInstances; ++i) worlds.push_back(Placed(i));
  std::vector<std::uint8_t> stream;
  NativeBackendRecorder& recorder = world.null_backend.Recorder(0);
  for (auto _ : state) {
    for (int run = 0; run < kInstances; run += kNativeSceneMaxRun) {
      stream.resize(kNativeSceneMaxRun * 64);
      for (std::uint32_t i = 0; i < kNativeSceneMaxRun; ++i) {
        // Transposed, as the material's instance world is.
        const NativeSceneMatrix& m = worlds[run + i];
        float* out = reinterpret_cast<float*>(stream.data() + i * 64);
        for (int r = 0; r < 4; ++r) {
          for (int c = 0; c < 4; ++c) out[c * 4 + r] = m[r * 4 + c];
        }
      }
      recorder.SetTransientVertices(kNativeSceneInstanceSlot, stream, 64);
      world.geometry->RecordInstanced(recorder, kNativeSceneMaxRun);
    }
    benchmark::DoNotOptimize(stream.data());
  }
}
BENCHMARK(BM_Write4096InstancesStraightToTheRecorder)->Unit(benchmark::kMicrosecond);

}  // namespace
