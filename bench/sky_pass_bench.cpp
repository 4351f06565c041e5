// The full frame's sky pass over a stable sky view of eight draws: every
// draw's bound material kept from the view before (material cache hits),
// against the same view with reuse off, which decodes the layout and binds
// each material again (target: at least 4 times faster). Both record the
// eight instances on a back end that records nothing.
// Run under Wine:
//   tools/wine-run.sh build/windows/bench/sky_pass_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "paired_blocks.h"
#include "test_support/sky_view_world.h"

namespace {

using namespace qel::native;

constexpr std::uint32_t kArena = 0x00400000;
constexpr std::uint32_t kEffectPoolPage = 0x8257C000;

struct SkySpace {
  SkySpace() {
    for (const auto& [address, size] : {std::pair{kArena, 0x10000u}, std::pair{kEffectPoolPage, 0x1000u}}) {
      memory.LookupHeap(address)->AllocFixed(
          address, size, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
          kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    }
  }
  kuv::memory::Memory memory;
  GuestReader reader{memory.virtual_membase(), &memory};
};

// "ratio": the view with reuse off over the stable view.
void BM_StableSkyViewAgainstReuseOff(benchmark::State& state) {
  static SkySpace space;
  testing::SkyViewWorld world(space.memory.virtual_membase(), space.reader, kArena);
  std::unique_ptr<NativeFramePass> pass = world.MakePass();
  NativeFrameContext context = world.Context();
  // The first view binds the eight materials.
  pass->Record(context);
  const std::uint64_t first_draws = world.Draws();
  const auto stable = [&] {
    FLAGS_qel_native_reuse_off_storage_() = false;
    pass->Record(context);
  };
  const auto reuse_off = [&] {
    FLAGS_qel_native_reuse_off_storage_() = true;
    pass->Record(context);
  };
  // The recorded snapshots of a frame are let go at its end.
  const auto end_frame = [] {
    BridgeLock lock(BridgeInstance());
    BridgeInstance().frame_retained.clear();
  };
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(state, 64, stable, reuse_off, end_frame);
  FLAGS_qel_native_reuse_off_storage_() = false;
  if (first_draws != testing::SkyViewWorld::kBatches * 2) state.SkipWithError("the first view drew no eight draws");
  state.counters["stable_ns"] = times.first_ns;
  state.counters["reuse_off_ns"] = times.second_ns;
  state.counters["ratio"] = times.second_ns / times.first_ns;
  state.counters["best_ratio"] = times.second_best_ns / times.first_best_ns;
  state.counters["draws_per_view"] =
      static_cast<double>(world.Draws() - first_draws) / (static_cast<double>(state.iterations()) * 128.0);
}

BENCHMARK(BM_StableSkyViewAgainstReuseOff)->Iterations(40);

}  // namespace
