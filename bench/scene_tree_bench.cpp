// The static world selection and the geometry lookups against their
// baselines, each ratio one figure:
// - updating the selection from an unchanged publication of 4,096 sources,
//   against a build with reuse off (at most a fifth);
// - the geometry fast path for an unchanged buffer pair, against the full
//   lookup of the same pair (at most a tenth), both when the schedule skips
//   the comparison and when it compares the 64 KiB and 12 KiB buffers.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "native_graphics/bridge/scene/native_geometry_lookups.h"
#include "native_graphics/bridge/scene/native_scene_tree_build.h"
#include "scene/scene_tree_test_world.h"

namespace {

using namespace qel::native;
using namespace qel::native::scene_tree_test;

constexpr std::uint32_t kSources = 4096;

NativeScenePublication BenchPublication() {
  TreeWorld world;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-600.0f, 600.0f);
  std::uniform_real_distribution<float> depth(-200.0f, 1200.0f);
  for (std::uint32_t i = 0; i < kSources; ++i) {
    Source s = At(0x10000 + 0x40 * i, coordinate(random), coordinate(random), depth(random));
    s.radius = 4.0f;
    s.groups[0] = {i % 2 == 0 ? kGroupA : kGroupB};
    world.Add(s, i % 2 == 0 ? kLeafList : kOwnList);
  }
  return world.Publish();
}

void BM_SelectionUpdateUnchanged(benchmark::State& state) {
  const NativeScenePublication publication = BenchPublication();
  const NativeStaticRouteLookup routes = StaticRoutes();
  NativeStaticWorldSelectionState selection;
  UpdateNativeSceneTree(selection, publication, View(), routes);
  selection.previous_valid = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(UpdateNativeSceneTree(selection, publication, View(), routes).selected);
  }
  if (!selection.tree_unchanged) state.SkipWithError("the selection changed");
}
BENCHMARK(BM_SelectionUpdateUnchanged);

void BM_SelectionBuildReuseOff(benchmark::State& state) {
  const NativeScenePublication publication = BenchPublication();
  const NativeStaticRouteLookup routes = StaticRoutes();
  NativeStaticWorldSelectionState selection;
  selection.reuse_off = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(UpdateNativeSceneTree(selection, publication, View(), routes).selected);
  }
}
BENCHMARK(BM_SelectionBuildReuseOff);

struct GeometryBench {
  GeometryBench() : vertex(65536, 1), index(12288, 2) {
    const std::lock_guard<std::mutex> lock(hub.mutex);
    RegisterNativeGeometryBufferLocked(hub, 0x82100000, 0x100000, static_cast<std::uint32_t>(vertex.size()), 1);
    RegisterNativeGeometryBufferLocked(hub, 0x82200000, 0x200000, static_cast<std::uint32_t>(index.size()), 2);
  }
  NativeGeometryBufferQuery Vertex() { return {0x82100000, 0x100000, vertex.data(), vertex.size(), vertex_candidate}; }
  NativeGeometryBufferQuery Index() { return {0x82200000, 0x200000, index.data(), index.size(), index_candidate}; }
  void Prime(const NativeGeometryVerifyPolicy& policy) {
    const auto result = ResolveNativeGeometryBuffers(hub, Vertex(), Index(), nullptr, policy);
    vertex_candidate = result.buffers[0].bytes;
    index_candidate = result.buffers[1].bytes;
  }

  NativeWriteSubscriptionHub hub;
  std::vector<std::uint8_t> vertex;
  std::vector<std::uint8_t> index;
  NativeGeometryBytes vertex_candidate;
  NativeGeometryBytes index_candidate;
};

// A schedule that never comes due in the run, so both take trusted uses.
constexpr NativeGeometryVerifyPolicy kPolicy{0, std::uint64_t{1} << 62, false};

void BM_GeometryFastPath(benchmark::State& state) {
  GeometryBench bench;
  bench.Prime(kPolicy);
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindCachedNativeGeometryBuffers(bench.hub, bench.Vertex(), bench.Index(), kPolicy).found);
  }
}
BENCHMARK(BM_GeometryFastPath);

void BM_GeometryFullLookup(benchmark::State& state) {
  GeometryBench bench;
  bench.Prime(kPolicy);
  NativeGeometryLookupReport report;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ResolveNativeGeometryBuffers(bench.hub, bench.Vertex(), bench.Index(), &report, kPolicy).found);
  }
}
BENCHMARK(BM_GeometryFullLookup);

// The full lookup when the schedule compares the bytes, as every use does
// until a registration's initial uses are over.
void BM_GeometryFullLookupCompared(benchmark::State& state) {
  GeometryBench bench;
  constexpr NativeGeometryVerifyPolicy compare{0, 0, true};
  bench.Prime(compare);
  NativeGeometryLookupReport report;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ResolveNativeGeometryBuffers(bench.hub, bench.Vertex(), bench.Index(), &report, compare).found);
  }
}
BENCHMARK(BM_GeometryFullLookupCompared);

}  // namespace
