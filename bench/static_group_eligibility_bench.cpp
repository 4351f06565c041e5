// The static-group eligibility test of the demo's material against the
// re-check of its cached result, in the same run (target: the re-check at
// least 10 times cheaper). Run under Wine:
//   tools/wine-run.sh build/windows/bench/static_group_eligibility_bench.exe

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_guest_world.h"
#include "guest_records.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_static_group_eligibility.h"
#include "qelvane_image.h"

namespace {

constexpr std::uint32_t kStackTop = 0x7000F000;

struct EligibilitySpace : qel::bench::GuestBenchWorld {
  EligibilitySpace() {
    kuv::PPCImageInfo info;
    info.image_base = qel::demo::kImageBase;
    info.image_size = qel::demo::kImageSize;
    info.code_base = qel::demo::kCodeBase;
    info.code_size = qel::demo::kCodeSize;
    info.func_mappings = PPCFuncMappings;
    Start(info);
    const std::vector<std::uint8_t> file = qel::demo::BuildDemoBaseFile(0, 0);
    std::memcpy(PPCHostAddress(memory.virtual_membase(), qel::demo::kImageBase), file.data(), file.size());
  }
};

EligibilitySpace& Space() {
  static EligibilitySpace space;
  return space;
}

qel::native::NativeGroupGeometry Geometry(const qel::native::GuestReader& reader) {
  const auto record =
      qel::native::ReadNativeActivationRecord(reader, qel::demo::kDemoMaterialAddress, qel::demo::kDemoDeviceAddress);
  return {qel::demo::kImageBase + 0x100, qel::demo::kImageBase + 0x200, qel::demo::kImageBase + 0x300, 32, 6,
          qel::demo::kDemoMaterialAddress, record.vertex_shader};
}

void BM_StaticGroupEligibilityEvaluate(benchmark::State& state) {
  const qel::native::GuestReader reader(Space().memory.virtual_membase(), &Space().memory);
  const auto geometry = Geometry(reader);
  for (auto _ : state) {
    qel::native::NativeStaticGroupEligibility result;
    const std::uint32_t reason = qel::native::EvaluateNativeStaticGroupEligibility(
        reader, qel::demo::kDemoDeviceAddress, kStackTop, geometry, &result);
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
  for (auto _ : state) benchmark::DoNotOptimize(result.StillHolds(reader, kStackTop));
}
BENCHMARK(BM_StaticGroupEligibilityStillHolds);

}  // namespace
