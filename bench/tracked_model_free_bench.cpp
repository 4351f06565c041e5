// The guest free's fast path through the tracked model registry over
// 100,000 addresses with nothing tracked in their buckets (three layouts
// are registered elsewhere), against a loop that reads the same bucket
// counters alone. The two sides run in turn within one measurement; the
// ratio counter is the fast path's median over the loop's.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "native_graphics/world/native_tracked_model_registry.h"
#include "paired_runs.h"

namespace qel::native {
namespace {

// Compares ForgetNativeTrackedAddress on addresses whose buckets hold none of the listed tracked
// addresses with a bare loop over the same bucket counters. FreeWorld registers three layouts,
// then picks random addresses that avoid their buckets. PairedRuns times both loops over that one
// list and returns a median for each, in the order the loops are passed.
constexpr std::size_t kAddresses = 100000;

struct FreeWorld {
  std::unique_ptr<NativeTrackedModelRegistry> registry = std::make_unique<NativeTrackedModelRegistry>();
  std::vector<std::uint32_t> addresses;

  FreeWorld() {
    std::set<std::uint32_t> tracked_buckets;
    for (std::uint32_t i = 0; i < 3; ++i) {
      NativeModelLayout layout;
      layout.instance = 0x82100000 + 16 * i;
      layout.resource = 0x82200000 + 16 * i;
      layout.owner = 0x82300000;
      const std::uint32_t extra = 0x82400000 + 64 * i;
      // The buckets must be gathered before the layout is moved into the registry below.
      for (const std::uint32_t a : {layout.instance, layout.resource, extra})
        tracked_buckets.insert(NativeTrackedBucket(a));
      RegisterNativeModelLayout(*registry, std::move(layout), extra, std::nullopt);
    }
    // The fixed seed gives the same address list in each run, so results can be compared.
    std::mt19937 random(61);
    while (addresses.size() < kAddresses) {
      // Addresses are multiples of 16 from 0x40000000 to 0x4FFFFFF0; a draw of 1 gives 0x40000010.
      // Those that share a bucket with a tracked address are dropped, so the loop may draw more
      // than 100,000 times. Repeats are kept.
      const std::uint32_t address = 0x40000000u + 16 * (random() % 0x1000000u);
      if (!tracked_buckets.contains(NativeTrackedBucket(address))) addresses.push_back(address);
    }
  }
};

double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FreeFastPathAgainstBucketReads(benchmark::State& state) {
  FreeWorld world;
  NativeTrackedModelRegistry& registry = *world.registry;
  const std::vector<double> medians = bench::PairedRuns(
      state, {[&] {
                return Seconds([&] {
                  std::uint32_t locked = 0;
                  for (const std::uint32_t address : world.addresses) {
                    locked += ForgetNativeTrackedAddress(registry, address) ? 1u : 0u;
                  }
                  // Using the total after the loop keeps the compiler from dropping the calls'
                  // results, at no cost per address.
                  benchmark::DoNotOptimize(locked);
                });
              },
              [&] {
                return Seconds([&] {
                  std::int32_t sum = 0;
                  for (const std::uint32_t address : world.addresses) {
                    sum += registry.bucketCounts[NativeTrackedBucket(address)].load(std::memory_order_acquire);
                  }
                  benchmark::DoNotOptimize(sum);
                });
              }});
  state.counters["free_ms"] = medians[0] * 1e3;
  state.counters["bucket_reads_ms"] = medians[1] * 1e3;
  // Index 0 is the free path and index 1 the bare reads, so 2.0 means a free costs twice a counter
  // read. A zero median gives 0 and avoids a division by zero.
  state.counters["ratio"] = medians[1] > 0.0 ? medians[0] / medians[1] : 0.0;
  state.counters["forgets"] = static_cast<double>(registry.statistics.forgets);
}
// With manual time the library goes by the times reported to it, not by its own clock around the
// loop.
BENCHMARK(BM_FreeFastPathAgainstBucketReads)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace qel::native
