// Options are read on per-frame and per-draw paths straight from their
// storage; the lookup by name is the baseline those reads avoid.
#include <benchmark/benchmark.h>

#include "kuv/cvar.h"
#include "kuv/cvar_define.h"

KUV_DEFINE_int32(bench_flag_count, 60, "Bench", "An int option");
KUV_DEFINE_string(bench_flag_mode, "16:9", "Bench", "A string option");

namespace {

void BM_Int32StorageRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FLAGS_bench_flag_count_storage_());
}
BENCHMARK(BM_Int32StorageRead);

void BM_StringStorageSnapshot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FLAGS_bench_flag_mode_storage_().Snapshot());
}
BENCHMARK(BM_StringStorageSnapshot);

void BM_StringStorageCompare(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FLAGS_bench_flag_mode_storage_() == "full");
}
BENCHMARK(BM_StringStorageCompare);

void BM_LookupByName(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kuv::cvar::GetFlagByName("bench_flag_count"));
}
BENCHMARK(BM_LookupByName);

}  // namespace
