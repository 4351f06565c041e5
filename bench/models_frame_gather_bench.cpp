// The models frame's gathering over 4,096 and 16,384 visible entries in a
// shuffled draw order, a quarter of them depth-sorted. Both sizes run in
// alternating blocks within one measurement; "ratio" is the cost of the
// large snapshot over the small one (n log n sorts alone give 4.67).

#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/passes/native_model_gather.h"

namespace {

using namespace qel::native;

struct World {
  NativeRenderRegistrySnapshot snapshot;
  std::vector<std::uint32_t> order;
};

// The first 16 floats are an identity matrix. Floats 24 to 39 read as four planes, x - z, -x - z,
// y - z and -y - z, which all give -z for a point straight ahead, so such a point gets the same
// sign from each side.
NativeModelCullCamera Camera() {
  NativeModelCullCamera c{};
  c[0] = c[5] = c[10] = c[15] = 1.0f;
  c[24] = 1, c[26] = -1, c[28] = -1, c[30] = -1, c[33] = 1, c[34] = -1, c[37] = -1, c[38] = -1;
  c[40] = 1, c[41] = 1000, c[42] = -1;
  return c;
}

// Builds the same entries on each run, since the seed is fixed. count must be at least 1: for 0
// the shuffle's count - 1 would wrap and index an empty list.
World Make(std::uint32_t count) {
  World world;
  auto layout = std::make_shared<NativeModelLayout>();
  layout->boneCount = 1;
  layout->batches.emplace_back().draws.emplace_back().slots = {0};
  const auto poses = std::make_shared<const NativePoseList>(1);
  std::uint32_t seed = 12345;
  for (std::uint32_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    auto e = std::make_shared<NativeRenderEntry>();
    e->object = 0x40000000u + 16 * i;
    // The upper 24 bits of the seed are scaled to between 0 and 1, so z lies between 5 and 905,
    // within the camera's 1 to 1000. Upper bits of 8388608 give 455.
    const float z = 5.0f + static_cast<float>(seed >> 8) / 16777216.0f * 900.0f;
    e->transform[2] = std::bit_cast<std::uint32_t>(z);
    e->transform[3] = std::bit_cast<std::uint32_t>(1.0f);
    e->transform_word = std::bit_cast<std::uint32_t>(0.5f);
    e->guest_word_76 = std::bit_cast<std::uint32_t>(5000.0f);
    e->guest_word_52 = i % 4 == 0 ? 1 : 0;
    e->models.push_back({0x1000, layout});
    e->poses = poses;
    world.snapshot.entries.PushBack(NativeRenderEntryPtr(e));
    world.order.push_back(e->object);
  }
  // Swaps each place with one from 0 to i, itself included, so order keeps every object exactly
  // once.
  for (std::uint32_t i = count - 1; i > 0; --i) {
    seed = seed * 1664525u + 1013904223u;
    std::swap(world.order[i], world.order[seed % (i + 1)]);
  }
  return world;
}

double Time(const World& world, const NativeModelCullCamera& camera) {
  const auto start = std::chrono::steady_clock::now();
  auto gather = GatherNativeFullFrameModels(world.snapshot, camera, {1.0f, 256.0f},
                                            {world.order, static_cast<std::uint32_t>(world.order.size())}, false, {});
  benchmark::DoNotOptimize(gather.opaque.data());
  // The clock is read before gather is destroyed, so freeing the result is not timed.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_GatherScales(benchmark::State& state) {
  const World small = Make(4096), large = Make(16384);
  const NativeModelCullCamera camera = Camera();
  double small_total = 0, large_total = 0;
  for (auto _ : state) {
    small_total += Time(small, camera);
    large_total += Time(large, camera);
  }
  // The iteration count cancels out here. Sorting alone costs 16384 * 14 against 4096 * 12 steps,
  // which is the 4.67.
  state.counters["ratio"] = large_total / small_total;
  state.counters["us_4096"] = small_total * 1e6 / static_cast<double>(state.iterations());
  state.counters["us_16384"] = large_total * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GatherScales)->MinTime(2.0)->Repetitions(3);

}  // namespace
