// A recorded draw's bind on the scene recorder in one run: a draw equal to
// the one the memory remembers, against the same draw after a scene frame
// submission cleared the memory (every target, viewport, pipeline,
// constant buffer, texture and sampler set again). Both over a pipeline
// cache of the back end, once with a recorder that keeps nothing (the
// bind's own cost) and once with one that keeps what it is given and
// stages constant bytes, as every device recorder does at least.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "paired_runs.h"
#include "test_support/recorded_draw_fixture.h"

namespace qel::native {
namespace {

// Keeps the bound state and copies constants into a staging ring.
class StagingRecorder final : public testing::NullRecorder {
 public:
  void SetPipeline(NativeBackendPipeline& p) override { pipeline_ = &p; }
  void SetBlendFactor(float r, float g, float b, float a) override { blend_ = {r, g, b, a}; }
  void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) override {
    if (ring_used_ + bytes.size() > ring_.size()) ring_used_ = 0;
    std::memcpy(ring_.data() + ring_used_, bytes.data(), bytes.size());
    constants_[static_cast<std::size_t>(stage)][slot] = ring_used_;
    ring_used_ += (bytes.size() + 255) & ~std::size_t{255};
  }
  void SetTextures(NativeShaderStage, std::uint32_t slot, NativeBackendTexture* t) override { textures_[slot] = t; }
  void SetSamplers(NativeShaderStage, std::uint32_t slot, NativeBackendSampler* s) override { samplers_[slot] = s; }
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors, NativeBackendRenderTarget* d) override {
    for (std::size_t i = 0; i < colors.size() && i < targets_.size(); ++i) targets_[i] = colors[i];
    depth_ = d;
  }
  void SetViewport(const NativeBackendViewport& v) override { viewport_ = v; }
  void SetScissor(const NativeBackendScissor& s, bool) override { scissor_ = s; }

 private:
  std::vector<std::uint8_t> ring_ = std::vector<std::uint8_t>(1 << 16);
  std::size_t ring_used_ = 0;
  std::array<std::array<std::size_t, 16>, 2> constants_{};
  std::array<NativeBackendTexture*, 16> textures_{};
  std::array<NativeBackendSampler*, 16> samplers_{};
  std::array<NativeBackendRenderTarget*, 8> targets_{};
  NativeBackendRenderTarget* depth_ = nullptr;
  NativeBackendPipeline* pipeline_ = nullptr;
  NativeBackendViewport viewport_{};
  NativeBackendScissor scissor_{};
  std::array<float, 4> blend_{};
};

struct Draw : testing::RecordedDrawFixture {
  explicit Draw(bool staging = false) {
    recorder.log = false;
    if (staging) env.recorder = &staging_recorder;
    memory.Bind(env, request);
  }
  StagingRecorder staging_recorder;
};

void BM_BindEqualToTheRemembered(benchmark::State& state) {
  Draw draw(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(&draw.memory.Bind(draw.env, draw.request));
  state.counters["pipeline_skips"] = static_cast<double>(draw.memory.counters().pipeline_skips);
}
BENCHMARK(BM_BindEqualToTheRemembered)->ArgName("staging")->Arg(0)->Arg(1);

void BM_BindAfterASubmission(benchmark::State& state) {
  Draw draw(state.range(0) != 0);
  for (auto _ : state) {
    draw.memory.Forget();
    benchmark::DoNotOptimize(&draw.memory.Bind(draw.env, draw.request));
  }
}
BENCHMARK(BM_BindAfterASubmission)->ArgName("staging")->Arg(0)->Arg(1);

// Both sides in turn within each iteration, 1,000 binds a side, so that
// both see the same load; the ratio is the figure.
void BM_PairedBindRatio(benchmark::State& state) {
  constexpr int kBinds = 1000;
  Draw equal(state.range(0) != 0);
  Draw cleared(state.range(0) != 0);
  const auto timed = [](Draw& draw, bool forget) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBinds; ++i) {
      if (forget) draw.memory.Forget();
      benchmark::DoNotOptimize(&draw.memory.Bind(draw.env, draw.request));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const std::vector<double> medians =
      qel::bench::PairedRuns(state, {[&] { return timed(equal, false); }, [&] { return timed(cleared, true); }});
  state.counters["equal_ns"] = medians[0] * 1e9 / kBinds;
  state.counters["after_submission_ns"] = medians[1] * 1e9 / kBinds;
  state.counters["ratio"] = medians[0] > 0 ? medians[1] / medians[0] : 0;
}
BENCHMARK(BM_PairedBindRatio)->ArgName("staging")->Arg(0)->Arg(1)->UseManualTime();

}  // namespace
}  // namespace qel::native
