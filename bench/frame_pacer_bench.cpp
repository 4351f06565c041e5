// The frame limiter on the system's timer: 600 frames of 2 ms work at caps
// 30 and 60, paced after the present as with VSync on, through the present
// hook's frame window, which logs the FPS, FRAMETIME and FRAMEPACER lines to
// the console every 5 s. The counters give the whole run's frame rate, the
// worst lateness and the timer kind. Run under Wine:
//   tools/wine-run.sh build/windows/bench/frame_pacer_bench.exe

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "frame_pacer/pacer_system.h"
#include "kuv/logging.h"
#include "present_hook/frame_stats.h"
#include "present_hook/present_frame_window.h"

namespace {

constexpr int kFrames = 600;
constexpr std::int64_t kWorkNs = 2'000'000;

void ShowCoreLines() {
  static const bool added = [] {
    kuv::GetLogger("core")->sinks().push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    return true;
  }();
  (void)added;
}

void BM_LimiterOverSixHundredFrames(benchmark::State& state) {
  ShowCoreLines();
  const auto cap = static_cast<std::int32_t>(state.range(0));
  qel::PacerSystem& system = qel::SystemPacerSystem();
  for (auto _ : state) {
    qel::PresentFrameWindow window(system);
    qel::FrameStats stats;
    const qel::PresentOptions options{.cap = cap, .frametime_log = true};
    std::int64_t late_max = 0;
    const std::int64_t start = system.NowNs();
    for (int frame = 0; frame < kFrames; ++frame) {
      window.BeforePresent(options);
      system.SpinUntil(system.NowNs() + kWorkNs);
      window.AfterPresent(options, stats);
      late_max = std::max(late_max, window.pacer().counters.late_max_ns);
    }
    const double seconds = static_cast<double>(system.NowNs() - start) / 1e9;
    state.counters["fps"] = kFrames / seconds;
    state.counters["late_max_us"] = static_cast<double>(late_max) / 1000.0;
    state.counters["margin_us"] = static_cast<double>(window.pacer().timer.margin_ns) / 1000.0;
    window.pacer().Report(false);
    state.SetLabel(window.pacer().timer.high_resolution() ? "high_resolution" : "standard");
  }
}
BENCHMARK(BM_LimiterOverSixHundredFrames)->Arg(30)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
