// The 37 render-state producers against a direct call of the translated
// setters, in the same run: each round calls every setter once
// (a translated setter stores one device word). Publication off (neither
// the audit nor the owned render state, which is on by default) and on (the
// owned render state, as the program runs: each call takes the bridge
// mutex, reads the device's words and stores the record).
// Figures are per setter call; the paired runs give both sides in one
// measurement. Run under Wine:
//   tools/wine-run.sh build/windows/bench/render_state_producer_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "bench_guest_world.h"
#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/draw/render_state_producers.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "paired_blocks.h"
#include "test_support/guest_test_image.h"

namespace {

using qel::native::kRenderStateProducers;

constexpr std::uint32_t kDevice = 0x82100000;
constexpr std::uint32_t kDeviceWord = 0x28B8;

// A translated setter: r4 into the device word.
void TranslatedSetter(PPCContext& ctx, std::uint8_t* base) {
  kuv::StoreBE32(PPCHostAddress(base, ctx.r3.u32 + kDeviceWord), ctx.r4.u32);
}

template <std::size_t... Index>
const PPCFuncMapping* Mappings(std::index_sequence<Index...>) {
  static const PPCFuncMapping mappings[] = {{kRenderStateProducers[Index].address, &TranslatedSetter}..., {0, nullptr}};
  return mappings;
}

struct SetterSpace : qel::bench::GuestBenchWorld {
  SetterSpace() {
    Start(qel::test::GuestTestImage(Mappings(std::make_index_sequence<kRenderStateProducers.size()>{})));
    FLAGS_qel_native_shader_bridge_storage_() = true;
    qel::native::BridgeInstance();
    qel::native::InstallRenderStateProducers();
    for (std::size_t i = 0; i < kRenderStateProducers.size(); ++i) {
      direct[i] = kuv::runtime::GetOriginalFunction(kRenderStateProducers[i].address);
      overridden[i] = kuv::runtime::ResolveIndirectFunction(kRenderStateProducers[i].address);
    }
  }
  PPCFunc* direct[kRenderStateProducers.size()]{};
  PPCFunc* overridden[kRenderStateProducers.size()]{};
};

SetterSpace& Space() {
  static SetterSpace space;
  return space;
}

// One call of every setter, each storing the next word.
void CallEverySetter(PPCFunc* const* functions, PPCContext& ctx, std::uint8_t* base, std::uint32_t& word) {
  for (std::size_t i = 0; i < kRenderStateProducers.size(); ++i) {
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = ++word;
    functions[i](ctx, base);
  }
  benchmark::ClobberMemory();
}

void RunSetters(benchmark::State& state, PPCFunc* const* functions, bool publication) {
  bool& owned = FLAGS_qel_native_owned_render_state_storage_();
  const bool owned_default = owned;
  owned = publication;
  std::uint8_t* base = Space().memory.virtual_membase();
  PPCContext ctx{};
  std::uint32_t word = 0;
  for (auto _ : state) CallEverySetter(functions, ctx, base, word);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRenderStateProducers.size()));
  owned = owned_default;
}

void BM_SettersDirect(benchmark::State& state) { RunSetters(state, Space().direct, false); }
void BM_SettersOverridePublicationOff(benchmark::State& state) { RunSetters(state, Space().overridden, false); }
void BM_SettersOverridePublicationOn(benchmark::State& state) { RunSetters(state, Space().overridden, true); }
BENCHMARK(BM_SettersDirect);
BENCHMARK(BM_SettersOverridePublicationOff);
BENCHMARK(BM_SettersOverridePublicationOn);

// The direct round and the override round in blocks that take turns, so
// that both see the same load; counters are nanoseconds a setter call, and
// the override's added cost over all blocks and over each side's fastest.
void PairedSetters(benchmark::State& state, bool publication) {
  bool& owned = FLAGS_qel_native_owned_render_state_storage_();
  const bool owned_default = owned;
  owned = publication;
  std::uint8_t* base = Space().memory.virtual_membase();
  PPCContext ctx{};
  std::uint32_t word = 0;
  const qel::bench::PairedTimes times = qel::bench::PairedBlocks(
      state, 64, [&] { CallEverySetter(Space().direct, ctx, base, word); },
      [&] { CallEverySetter(Space().overridden, ctx, base, word); });
  constexpr double kSetters = kRenderStateProducers.size();
  state.counters["direct_ns"] = times.first_ns / kSetters;
  state.counters["override_ns"] = times.second_ns / kSetters;
  state.counters["added_ns"] = (times.second_ns - times.first_ns) / kSetters;
  state.counters["added_best_ns"] = (times.second_best_ns - times.first_best_ns) / kSetters;
  owned = owned_default;
}
void BM_PairedSettersPublicationOff(benchmark::State& state) { PairedSetters(state, false); }
void BM_PairedSettersPublicationOn(benchmark::State& state) { PairedSetters(state, true); }
BENCHMARK(BM_PairedSettersPublicationOff);
BENCHMARK(BM_PairedSettersPublicationOn);

}  // namespace


