// The console's engine-step pump as the step dispatch calls it, with the
// service started and nothing queued (every step of a normal run). Run
// under Wine:
//   tools/wine-run.sh build/windows/bench/console_step_pump_bench.exe

#include <benchmark/benchmark.h>

#include <cstdint>

#include "console/console_service.h"
#include "console/console_step_pump.h"
#include "kuv/cvar.h"
#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"

namespace {

void StartService() {
  static const bool started = [] {
    kuv::cvar::SetFlagByName("qel_console_log", "false");
    qel::console::Service::Instance().Initialize({});
    return true;
  }();
  (void)started;
}

void BM_PumpIdle(benchmark::State& state) {
  StartService();
  PPCContext ctx{};
  std::uint64_t tick = 0;
  for (auto _ : state) {
    qel::SimulationTickCounter().store(++tick, std::memory_order_relaxed);
    qel::console::OnEngineStepBegin(ctx, nullptr, 1);
    qel::console::OnEngineStepEnd(ctx, nullptr, 1);
  }
}
BENCHMARK(BM_PumpIdle);


}  // namespace
