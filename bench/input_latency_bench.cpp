// With tracing off a latency mark should cost no more than the option read
// and the atomic load it is made of; the pair is the baseline here.
#include <atomic>

#include <benchmark/benchmark.h>

#include "input_latency/input_latency.h"

namespace {

std::atomic<bool> g_flag{false};

void BM_OptionReadAndAtomicLoad(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(FLAGS_qel_native_input_latency_trace_storage_());
    benchmark::DoNotOptimize(g_flag.load(std::memory_order_relaxed));
  }
}
BENCHMARK(BM_OptionReadAndAtomicLoad);

void BM_MarkInputTracingOff(benchmark::State& state) {
  qel::latency::MarkInput(qel::latency::InputKind::kMouse);
  for (auto _ : state) qel::latency::MarkInput(qel::latency::InputKind::kMouse);
}
BENCHMARK(BM_MarkInputTracingOff);

void BM_MarkRecordTracingOff(benchmark::State& state) {
  std::uint64_t tick = 0;
  for (auto _ : state) qel::latency::MarkRecord(++tick);
}
BENCHMARK(BM_MarkRecordTracingOff);

void BM_SetSimulationTickTracingOff(benchmark::State& state) {
  std::uint64_t tick = 0;
  for (auto _ : state) qel::latency::SetSimulationTick(++tick);
}
BENCHMARK(BM_SetSimulationTickTracingOff);

// What a mark costs while tracing, for comparison: the mutex and the queue.
void BM_MarkTickActiveTracingOn(benchmark::State& state) {
  FLAGS_qel_native_input_latency_trace_storage_() = true;
  for (auto _ : state) qel::latency::MarkTickActive();
  FLAGS_qel_native_input_latency_trace_storage_() = false;
}
BENCHMARK(BM_MarkTickActiveTracingOn);

}  // namespace
