// The post chain's observers without a recorder (the setters, the technique
// step, which is also the material activation called per draw, and the 2D
// quad) against the override boundary's plain pass-through to the same
// translated routine, in alternating blocks: the counter "above_ns" is the
// observer's cost per call above the pass-through.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/post/post_chain_overrides.h"
#include "test_support/guest_test_image.h"

namespace {

// Times an installed observer and a pass-through override of the same guest address in blocks of
// 256 calls, then reports each side's average per call and the difference. One static Space fills
// the function table and installs the overrides for all the benchmarks. Each benchmark then
// resolves its address and points g_pass_through at that address's original function before the
// first block runs.
std::uint64_t g_guest_calls = 0;
// Adds the low bit of r3, so 256 calls with r3 from 0 to 255 add 128. The global sum gives the
// timed loops an effect that depends on their argument.
void Routine(PPCContext& ctx, std::uint8_t*) { g_guest_calls += ctx.r3.u32 & 1; }

kuv::PPCImageInfo Image() {
  // The zero pair ends the list, so a new address goes before it.
  static const PPCFuncMapping kFunctions[] = {{0x821A79B8, &Routine}, {0x821B94E8, &Routine}, {0x821BCD58, &Routine},
                                              {0x821BCE98, &Routine}, {0x821BCF28, &Routine}, {0x820B0B80, &Routine},
                                              {0, nullptr}};
  return qel::test::GuestTestImage(kFunctions);
}

struct Space {
  Space() {
    kuv::runtime::InitializeFunctionTable(memory, Image());
    qel::native::InstallPostChainOverrides();
  }
  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  // Members are built in declaration order, so memory and exports must stay above kernel, which
  // takes both.
  kuv::system::KernelState kernel{nullptr, memory, exports};
};
Space& TheSpace() {
  static Space space;
  return space;
}

// Shared by every instantiation of the benchmark, which stores its own original here; two of them
// must not run at once.
qel::native::GuestOverride g_pass_through{"pass_through", 0};
void PassThrough(PPCContext& ctx, std::uint8_t* base) {
  qel::native::RunGuestOverride(g_pass_through, ctx, base, [](qel::native::OverrideCall& call) { call.CallOriginal(); });
}

template <std::uint32_t Address>
void BM_ObserverAbovePassThrough(benchmark::State& state) {
  // This call comes first because it builds the space on first use, and both lookups below read
  // the table it fills.
  std::uint8_t* base = TheSpace().memory.virtual_membase();
  PPCFunc* observer = kuv::runtime::ResolveIndirectFunction(Address);
  g_pass_through.original.store(kuv::runtime::GetOriginalFunction(Address));
  PPCContext ctx{};
  constexpr int kBlock = 256;
  const auto block = [&](PPCFunc* routine) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlock; ++i) {
      // Set again for each call, since ctx is shared by both sides and a routine may change it.
      ctx.r3.u64 = static_cast<std::uint64_t>(i);
      routine(ctx, base);
    }
    benchmark::DoNotOptimize(g_guest_calls);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  };
  double observer_ns = 0.0;
  double plain_ns = 0.0;
  std::uint64_t calls = 0;
  bool observer_first = true;
  for (auto _ : state) {
    // Each side goes first every other iteration.
    if (observer_first) {
      observer_ns += block(observer);
      plain_ns += block(&PassThrough);
    } else {
      plain_ns += block(&PassThrough);
      observer_ns += block(observer);
    }
    observer_first = !observer_first;
    // Counts one side only, and both sides make the same number of calls. After 10 iterations it
    // is 2,560, so 51,200 ns against 25,600 ns gives 20, 10 and an above_ns of 10.
    calls += kBlock;
  }
  state.counters["observer_ns"] = observer_ns / static_cast<double>(calls);
  state.counters["pass_through_ns"] = plain_ns / static_cast<double>(calls);
  state.counters["above_ns"] = (observer_ns - plain_ns) / static_cast<double>(calls);
}
BENCHMARK_TEMPLATE(BM_ObserverAbovePassThrough, 0x821BCD58)->Name("BM_VectorSetterAbovePassThrough");
BENCHMARK_TEMPLATE(BM_ObserverAbovePassThrough, 0x821BCE98)->Name("BM_TextureSetterAbovePassThrough");
BENCHMARK_TEMPLATE(BM_ObserverAbovePassThrough, 0x821BCF28)->Name("BM_SamplerSetterAbovePassThrough");
BENCHMARK_TEMPLATE(BM_ObserverAbovePassThrough, 0x821B94E8)->Name("BM_TechniqueStepAbovePassThrough");
BENCHMARK_TEMPLATE(BM_ObserverAbovePassThrough, 0x821A79B8)->Name("BM_QuadDrawAbovePassThrough");

}  // namespace
