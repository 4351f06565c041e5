// The full frame's models and effects passes, paired cases with a "ratio":
// - a 64-bone pose decomposed again while it is in the cache, against the
//   same pose decomposed afresh with reuse off (ratio: afresh over cached);
// - 2,000 immediate effect items drawn in 250 us holds against one hold
//   (qel_native_effect_lock_slice_us=0), over the same recorder stand-in
//   (ratio: sliced over one hold).

#include <benchmark/benchmark.h>

#include <chrono>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "native_graphics/passes/native_full_frame_effect_passes.h"
#include "native_graphics/passes/native_model_frame_caches.h"
#include "paired_runs.h"
#include "tsc_steady_clock.h"
#include "test_support/null_recorder.h"

namespace qel::native {
namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

NativePoseListPtr Pose64() {
  NativePoseList bones(64);
  for (std::size_t i = 0; i < bones.size(); ++i) {
    const float a = 0.01f * static_cast<float>(i);
    bones[i] = {std::cos(a), std::sin(a), 0, 0, -std::sin(a), std::cos(a), 0, 0, 0, 0, 1, 0,
                static_cast<float>(i), 1, 2, 1};
  }
  return std::make_shared<const NativePoseList>(std::move(bones));
}

bool g_reuse_off = false;
bool ReuseOff() { return g_reuse_off; }

void BM_DecomposeCachedAgainstAfresh(benchmark::State& state) {
  NativeFullFrameModelsState models;
  models.reuse_off = &ReuseOff;
  const NativePoseListPtr pose = Pose64();
  DecomposeNativePose(models, pose);
  constexpr int kCalls = 200;
  const auto run = [&](bool off) {
    g_reuse_off = off;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(DecomposeNativePose(models, pose).data());
    const double seconds = Seconds(start);
    g_reuse_off = false;
    return seconds;
  };
  const std::vector<double> medians =
      bench::PairedRuns(state, {[&] { return run(true); }, [&] { return run(false); }});
  state.counters["afresh_ns"] = medians[0] * 1e9 / kCalls;
  state.counters["cached_ns"] = medians[1] * 1e9 / kCalls;
  state.counters["ratio"] = medians[0] / medians[1];
}
BENCHMARK(BM_DecomposeCachedAgainstAfresh)->UseManualTime()->Iterations(200);

// Holds a mutex per hold and re-validates a target word, as the bridge's
// environment does; the recorder stand-in copies a draw's 4 KiB of
// vertices, as an upload of an encoded draw would.
class SliceEnvironment final : public NativeEffectPassEnvironment {
 public:
  bool HasPassCamera() override { return true; }
  NativeMatrix PassView() override { return {}; }
  bool CensusOn() override { return false; }
  bool ShareActivations() override { return true; }
  std::int32_t LockSliceUs() override { return slice_us; }
  std::int64_t NowNs() override { return SteadyClockNowNs(); }
  bool BeginTargets(const NativeFrameContext&, NativeEffectPassLocks&) override { return true; }
  bool Hold(const NativeFrameContext&, const std::function<void(NativeBackendRecorder&)>& draw,
            NativeEffectPassLocks& locks) override {
    std::lock_guard lock(mutex);
    ++locks.slices;
    if (target != 7) return false;
    draw(recorder);
    return true;
  }
  void BeginCarry() override {}
  void ResetCarry() override {}
  std::array<std::uint64_t, 2> CarryCounters() override { return {}; }
  void EncodeVertices(std::vector<NativeEffectItem>&) override {}
  std::uint64_t RecordEffectItem(const char*, const NativeEffectItem& item, std::uint64_t&) override {
    vertices[item.sequence % vertices.size()] = static_cast<std::uint8_t>(item.sequence);
    std::memcpy(upload.data(), vertices.data(), vertices.size());
    benchmark::DoNotOptimize(upload.data());
    benchmark::ClobberMemory();
    return 1;
  }
  void RecordModelItem(NativeBackendRecorder&, const std::shared_ptr<NativeFullFrameModelFrame>&, std::size_t) override {}
  void Retain(const std::shared_ptr<NativeFullFrameModelFrame>&, NativeEffectPassLocks&) override {}
  void Declined(const char*, const std::string&) override {}
  void Census(NativeCoverageState, std::uint32_t, const std::string&, const std::string&, std::uint64_t,
              const std::string&) override {}
  void CensusBatch(std::span<const NativeCoverageObservation>) override {}
  void Log(const std::string&) override {}
  void PublishStatistics(std::uint32_t, std::uint32_t, std::uint32_t) override {}

  std::int32_t slice_us = 0;
  std::mutex mutex;
  int target = 7;
  testing::NullRecorder recorder;
  std::array<std::uint8_t, 4096> vertices{};
  std::array<std::uint8_t, 4096> upload{};
};

void BM_EffectItemsInSlicesAgainstOneHold(benchmark::State& state) {
  std::vector<NativeEffectItem> items(2000);
  for (std::size_t i = 0; i < items.size(); ++i) items[i].sequence = static_cast<std::uint32_t>(i);
  SliceEnvironment env;
  NativeFrameContext context;
  // The clock reads the time-stamp counter only once its calibration has
  // run (64 ms); the program's passes run long after it.
  const std::int64_t calibrated = SteadyClockNowNs() + TscSteadyClock::kCalibrationNs + 10'000'000;
  while (SteadyClockNowNs() < calibrated) {
  }
  const auto run = [&](std::int32_t slice_us) {
    env.slice_us = slice_us;
    std::uint64_t declined = 0;
    NativeEffectPassLocks locks;
    const auto start = std::chrono::steady_clock::now();
    const NativeEffectSliceResult result = RecordNativeEffectItemsInSlices(env, context, items, declined, locks);
    const double seconds = Seconds(start);
    if (result.draws != items.size()) state.SkipWithError("not every item was drawn");
    return seconds;
  };
  const std::vector<double> medians = bench::PairedRuns(state, {[&] { return run(250); }, [&] { return run(0); }});
  state.counters["sliced_us"] = medians[0] * 1e6;
  state.counters["one_hold_us"] = medians[1] * 1e6;
  state.counters["ratio"] = medians[0] / medians[1];
}
BENCHMARK(BM_EffectItemsInSlicesAgainstOneHold)->UseManualTime()->Iterations(200);

}  // namespace
}  // namespace qel::native
