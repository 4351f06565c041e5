// The frame plan over a counting host against a hand-written loop making the
// same calls, and the pass camera write over a material's eight constants
// against storing the same transposed matrices directly. Each pair runs in
// alternating blocks within one measurement; "ratio" is the first over the
// second, "ns_per_constant" the write's cost above the stores.

#include <benchmark/benchmark.h>

#include <x86intrin.h>

#include <bit>
#include <chrono>
#include <string>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/passes/native_frame_plan.h"
#include "native_graphics/scene/native_pass_camera.h"

namespace {

using namespace qel::native;

// Two comparisons, each alternating its sides within an iteration and reporting through counters,
// because the library's own time covers both sides together. CountingHost folds the frame calls
// into one number, and is driven first by NativeFramePlan::Run and then by HandLoop, timed in
// processor ticks. The camera benchmark runs WriteNativePassCameraConstant over the eight records
// from Material, then StoreTransposed over four matrices, timed in nanoseconds.
class CountingHost final : public NativeFrameHost {
 public:
  NativeFrameInputs BeginFrame() override {
    ++calls;
    return {};
  }
  std::vector<std::uint32_t> CollectViews() override {
    ++calls;
    return {1, 2, 3, 4};
  }
  // The serial is the running total after adding the view id, so it depends on all calls made
  // before it.
  std::uint32_t SetupView(std::uint32_t view) override { return static_cast<std::uint32_t>(calls += view); }
  // True until the 64-bit counter wraps to zero, so the view passes run for each view.
  bool BeginView(NativeFrameContext&) override { return ++calls != 0; }
  // Index 0 adds nothing; passes 0 to 4 add 10 a view. One HandLoop adds 76 in all: 2 to begin, 56
  // + 10 for the four views and their ids, 8 after them.
  void RunPass(std::uint64_t index, NativeFramePass&, NativeFrameContext&) override { calls += index; }
  void ViewOverlays(NativeFrameContext&) override { ++calls; }
  void MotionVectors(NativeFrameContext&) override { ++calls; }
  void EndView(NativeFrameContext&) override { ++calls; }
  void AfterViews(NativeFrameInputs&) override { ++calls; }
  bool Finish(NativeFrameContext&) override { return ++calls != 0; }
  void HudPhases(NativeFrameContext&) override { ++calls; }
  void EndScene(const NativeFrameInputs&, bool) override { ++calls; }
  void Unimplemented(const char*) override { ++calls; }
  std::uint64_t calls = 0;
};

// The same calls in the same order, one context reused for every view. Out
// of line and through the interface, as the plan makes them: inlined, the
// counting host's calls would be devirtualised and folded away.
[[gnu::noinline]] void HandLoop(NativeFrameHost& host, NativeFramePlan& plan) {
  NativeFrameInputs inputs = host.BeginFrame();
  const std::vector<std::uint32_t> views = host.CollectViews();
  NativeFrameContext context;
  context.host = &host;
  // Borrowed pointer: inputs must stay alive for as long as the context is used.
  context.frame = &inputs;
  for (std::uint32_t i = 0; i < views.size(); ++i) {
    context.view = views[i];
    context.index = i;
    context.view_serial = host.SetupView(views[i]);
    if (host.BeginView(context)) {
      for (std::size_t j = 0; j < 5; ++j) {
        // RunPass takes a mutable pass, hence the cast.
        host.RunPass(j, const_cast<NativeFramePass&>(plan.view_pass(j)), context);
      }
    }
    // These three calls are made even when BeginView returns false; only the passes are skipped.
    host.ViewOverlays(context);
    host.MotionVectors(context);
    host.EndView(context);
  }
  host.AfterViews(inputs);
  // Frame passes are numbered on from the five view passes, so frame pass 0 has index 5.
  host.RunPass(5, const_cast<NativeFramePass&>(plan.frame_pass(0)), context);
  host.HudPhases(context);
  host.EndScene(inputs, context.post_ok);
}

void BM_FramePlanOverHandLoop(benchmark::State& state) {
  NativeFramePlan plan;
  CountingHost counting;
  NativeFrameHost* host_pointer = &counting;
  // Hides from the compiler which object the pointer leads to, so the calls below stay virtual on
  // both sides.
  benchmark::DoNotOptimize(host_pointer);
  NativeFrameHost& host = *host_pointer;
  std::uint64_t plan_ticks = 0, hand_ticks = 0;
  for (auto _ : state) {
    std::uint64_t start = __rdtsc();
    // Sixteen frames per reading spread the cost of reading the tick counter. Both sides run the
    // same number, so the ratio needs no scaling.
    for (int i = 0; i < 16; ++i) plan.Run(host);
    plan_ticks += __rdtsc() - start;
    start = __rdtsc();
    for (int i = 0; i < 16; ++i) HandLoop(host, plan);
    hand_ticks += __rdtsc() - start;
  }
  benchmark::DoNotOptimize(counting.calls);
  state.counters["ratio"] = static_cast<double>(plan_ticks) / static_cast<double>(hand_ticks);
}
BENCHMARK(BM_FramePlanOverHandLoop);

std::vector<NativeMaterialConstantRecord> Material() {
  std::vector<NativeMaterialConstantRecord> constants;
  // The order matters: the direct stores address these four records by index, 0 to 3.
  for (const char* name : {"g_mView", "g_mProjection", "g_mViewProjection", "g_mViewTranspose"}) {
    constants.push_back({1, name, std::vector<std::uint8_t>(64), 0, 1});
  }
  for (const char* name : {"g_mWorld", "g_LightVector", "g_Colour", "m_WaterTime"}) {
    constants.push_back({1, name, std::vector<std::uint8_t>(name[2] == 'W' ? 64 : 16), 0, 0});
  }
  return constants;
}

// Writes 16 big-endian floats, so bytes must hold at least 64. With transposed set, row 0 column 1
// takes m[4] and lands at byte 4; without it, the same slot takes m[1].
void StoreTransposed(std::vector<std::uint8_t>& bytes, const std::array<float, 16>& m, bool transposed) {
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      kuv::StoreBE32(bytes.data() + 4 * (4 * r + c), std::bit_cast<std::uint32_t>(transposed ? m[4 * c + r] : m[4 * r + c]));
    }
  }
}

void BM_CameraWriteOverStores(benchmark::State& state) {
  NativeScenePassCamera camera;
  for (std::size_t i = 0; i < 16; ++i) {
    camera.view[i] = 1.0f + i;
    camera.projection[i] = 2.0f + i;
    camera.view_projection[i] = 3.0f + i;
  }
  // Each side has its own records, so neither writes into the other's buffers.
  std::vector<NativeMaterialConstantRecord> written = Material();
  std::vector<NativeMaterialConstantRecord> stored = Material();
  std::uint64_t write_ns = 0, store_ns = 0, rounds = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < 64; ++i) {
      for (NativeMaterialConstantRecord& constant : written) benchmark::DoNotOptimize(WriteNativePassCameraConstant(camera, constant));
      // Makes the compiler treat the written bytes as read; without it, repeated identical stores
      // could be dropped.
      benchmark::ClobberMemory();
    }
    write_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    start = Clock::now();
    for (int i = 0; i < 64; ++i) {
      StoreTransposed(stored[0].bytes, camera.view, true);
      StoreTransposed(stored[1].bytes, camera.projection, true);
      StoreTransposed(stored[2].bytes, camera.view_projection, true);
      // The view matrix is stored a second time in its own order, for g_mViewTranspose. Records 4
      // to 7 get no store on this side, so what the write spends on them shows up in the
      // difference.
      StoreTransposed(stored[3].bytes, camera.view, false);
      benchmark::ClobberMemory();
    }
    store_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    rounds += 64;
  }
  state.counters["ratio"] = static_cast<double>(write_ns) / static_cast<double>(store_ns);
  // Both totals become doubles before the subtraction, since an unsigned difference would wrap if
  // the write were the faster. With 10240 ns against 5120 ns over 64 rounds, this gives 5120 / 512
  // = 10 ns.
  state.counters["ns_per_constant"] =
      (static_cast<double>(write_ns) - static_cast<double>(store_ns)) / static_cast<double>(rounds * 8);
}
BENCHMARK(BM_CameraWriteOverStores);

}  // namespace
