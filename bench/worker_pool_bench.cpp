// 64 jobs of equal CPU work (about 50 µs each), each waited for by its
// number: through a pool of min(8, hardware threads) workers against the
// same pool with no threads, which runs every job inline.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "native_graphics/resources/native_worker_pool.h"

namespace {

using qel::native::NativeWorkerPool;

constexpr int kJobs = 64;
constexpr double kJobSeconds = 50e-6;

std::uint64_t Spin(std::uint64_t rounds) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t i = 0; i < rounds; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  return x;
}

// Rounds of Spin that take about 50 µs on this machine, measured once.
std::uint64_t RoundsPerJob() {
  static const std::uint64_t rounds = [] {
    constexpr std::uint64_t kProbe = 1'000'000;
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(Spin(kProbe));
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(kProbe * kJobSeconds / best));
  }();
  return rounds;
}

unsigned PoolThreads() { return std::min(8u, std::max(1u, std::thread::hardware_concurrency())); }

void RunJobs(benchmark::State& state, unsigned threads) {
  const std::uint64_t rounds = RoundsPerJob();
  NativeWorkerPool pool(threads);
  std::vector<std::uint64_t> results(kJobs);
  std::vector<std::uint64_t> sequences(kJobs);
  for (auto _ : state) {
    for (int i = 0; i < kJobs; ++i) {
      sequences[i] = pool.Enqueue([&results, i, rounds] { results[i] = Spin(rounds + static_cast<unsigned>(i & 1)); });
    }
    for (std::uint64_t sequence : sequences) pool.WaitFor(sequence);
    benchmark::DoNotOptimize(results.data());
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
  state.counters["threads"] = threads;
}

void BM_JobsInline(benchmark::State& state) { RunJobs(state, 0); }
void BM_JobsOnPool(benchmark::State& state) { RunJobs(state, PoolThreads()); }

}  // namespace

BENCHMARK(BM_JobsInline)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JobsOnPool)->UseRealTime()->Unit(benchmark::kMicrosecond);
