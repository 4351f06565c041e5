// A recorded draw's bind on the scene recorder in one run: a draw equal to
// the one the memory remembers, against the same draw after a scene frame
// submission cleared the memory (every target, viewport, pipeline,
// constant buffer, texture and sampler set again). Both over a pipeline
// cache of the back end and a recorder that keeps nothing.

#include <benchmark/benchmark.h>

#include "test_support/recorded_draw_fixture.h"

namespace qel::native {
namespace {

struct Draw : testing::RecordedDrawFixture {
  Draw() {
    recorder.log = false;
    memory.Bind(env, request);
  }
};

void BM_BindEqualToTheRemembered(benchmark::State& state) {
  Draw draw;
  for (auto _ : state) benchmark::DoNotOptimize(&draw.memory.Bind(draw.env, draw.request));
  state.counters["pipeline_skips"] = static_cast<double>(draw.memory.counters().pipeline_skips);
}
BENCHMARK(BM_BindEqualToTheRemembered);

void BM_BindAfterASubmission(benchmark::State& state) {
  Draw draw;
  for (auto _ : state) {
    draw.memory.Forget();
    benchmark::DoNotOptimize(&draw.memory.Bind(draw.env, draw.request));
  }
}
BENCHMARK(BM_BindAfterASubmission);

}  // namespace
}  // namespace qel::native
