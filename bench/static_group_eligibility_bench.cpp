// The static-group eligibility test of the demo's material against the
// re-check of its cached result, in the same run (target: the re-check at
// least 10 times cheaper). Run under Wine:
//   tools/wine-run.sh build/windows/bench/static_group_eligibility_bench.exe

#include <benchmark/benchmark.h>

#include <memory>

#include "bench_demo_material.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_static_group_eligibility.h"

namespace {

// Times two ways to learn whether the demo material's group may be drawn natively: a full
// evaluation in each iteration, and a call to StillHolds on a result evaluated once before the
// loop. Both benchmarks use one shared guest space and the same device and stack top. A nonzero
// reason from the evaluation means not eligible and ends either benchmark with an error.
constexpr std::uint32_t kStackTop = 0x7000F000;

struct EligibilitySpace : qel::bench::DemoImageWorld {};

// Built at the first call, which both benchmarks make before their timed loop, so the setup cost
// stays out of the figures.
EligibilitySpace& Space() {
  static EligibilitySpace space;
  return space;
}

qel::native::NativeGroupGeometry Geometry(const qel::native::GuestReader& reader) {
  return qel::bench::DemoMaterialGeometry(reader);
}

void BM_StaticGroupEligibilityEvaluate(benchmark::State& state) {
  const qel::native::GuestReader reader(Space().memory.virtual_membase(), &Space().memory);
  const auto geometry = Geometry(reader);
  for (auto _ : state) {
    qel::native::NativeStaticGroupEligibility result;
    const std::uint32_t reason = qel::native::EvaluateNativeStaticGroupEligibility(
        reader, qel::demo::kDemoDeviceAddress, kStackTop, geometry, &result);
    // The loop has to be left by hand after SkipWithError, which does not return from the
    // benchmark itself.
    if (reason != 0) {
      state.SkipWithError("the demo's group is not eligible");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_StaticGroupEligibilityEvaluate);

void BM_StaticGroupEligibilityStillHolds(benchmark::State& state) {
  const qel::native::GuestReader reader(Space().memory.virtual_membase(), &Space().memory);
  qel::native::NativeStaticGroupEligibility result;
  if (qel::native::EvaluateNativeStaticGroupEligibility(reader, qel::demo::kDemoDeviceAddress, kStackTop,
                                                        Geometry(reader), &result) != 0) {
    state.SkipWithError("the demo's group is not eligible");
    return;
  }
  // The evaluation above is untimed; the loop measures the re-check alone.
  for (auto _ : state) benchmark::DoNotOptimize(result.StillHolds(reader, kStackTop));
}
BENCHMARK(BM_StaticGroupEligibilityStillHolds);

}  // namespace
