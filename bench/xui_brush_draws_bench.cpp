// 1,000 XUI brush draws that differ only in their vertices, through the
// utility draw override on the seam path with transient batching and warm
// caches (the host form as the guest body), against recording the same
// triangle lists straight on the recorder. Reported: the override's cost
// per draw above the plain recording.

#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <vector>

#include "hooks/utility_draw_world.h"
#include "native_graphics/resources/native_immediate_geometry.h"
#include "paired_runs.h"

namespace qel::native {
namespace {

constexpr int kDraws = 1000;
constexpr std::uint32_t kFenceWordOffset = 0x2A10;
constexpr std::uint32_t kFenceWord = 0x82115000;

class BrushWorld final : public utility_test::UtilityDrawWorld {
 public:
  void TestBody() override {}
  void Begin() {
    SetUp();
    Kind(utility_test::kSolidSource);
    FLAGS_qel_native_host_storage_() = true;
    FLAGS_qel_native_transient_batching_storage_() = true;
    backend_->recorder.log = false;
    // The fence word a title's device names.
    SetWord(utility_test::kDevice + kFenceWordOffset, kFenceWord);
    // Warm: the programs, the classification, the render state.
    Draw();
  }
  void End() {
    FLAGS_qel_native_host_storage_() = false;
    TearDown();
  }
  void Vertex(int draw) {
    SetWord(utility_test::kVertices, std::bit_cast<std::uint32_t>(0.001f * static_cast<float>(draw % 97)));
  }
  double Overridden() {
    PPCContext ctx{};
    const auto start = std::chrono::steady_clock::now();
    for (int draw = 0; draw < kDraws; ++draw) {
      Vertex(draw);
      // Each call's arguments again: the routine returns 0 in r3, and a
      // draw on device 0 would take the refusal road.
      ctx.r1.u64 = qel::test::kGuestStackTop;
      ctx.r3.u64 = utility_test::kDevice;
      ctx.r4.u64 = 4;
      ctx.r5.u64 = 6;
      ctx.r6.u64 = utility_test::kVertices;
      ctx.r7.u64 = 8;
      ctx.lr = 0x82300010;
      sub_821FD8F8(ctx, base());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double Straight() {
    const std::uint8_t* vertices = Host(utility_test::kVertices);
    const auto start = std::chrono::steady_clock::now();
    for (int draw = 0; draw < kDraws; ++draw) {
      Vertex(draw);
      RecordPositionTriangles(backend_->recorder, NativeByteSpan(vertices, 48));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void BM_ThousandXuiBrushDraws(benchmark::State& state) {
  BrushWorld world;
  world.Begin();
  const std::vector<double> medians =
      bench::PairedRuns(state, {[&] { return world.Overridden(); }, [&] { return world.Straight(); }});
  world.End();
  state.counters["override_us_per_draw"] = medians[0] * 1e6 / kDraws;
  state.counters["straight_us_per_draw"] = medians[1] * 1e6 / kDraws;
  state.counters["above_us_per_draw"] = (medians[0] - medians[1]) * 1e6 / kDraws;
}
BENCHMARK(BM_ThousandXuiBrushDraws)->UseManualTime()->Iterations(200);

// The same draws with the native paths off: the guest body alone.
void BM_ThousandGuestBodies(benchmark::State& state) {
  BrushWorld world;
  world.Begin();
  FLAGS_qel_native_shader_bridge_storage_() = state.range(0) != 0;
  FLAGS_qel_native_host_storage_() = state.range(1) != 0;
  const std::vector<double> medians = bench::PairedRuns(state, {[&] { return world.Overridden(); }});
  world.End();
  state.counters["us_per_draw"] = medians[0] * 1e6 / kDraws;
}
BENCHMARK(BM_ThousandGuestBodies)->UseManualTime()->Iterations(50)->Args({0, 1})->Args({0, 0})->Args({1, 0});

// The host form against the translated body, paired so that both see the
// same load: the native paths off, the guest body by the host switch.
void BM_HostFormAboveTranslatedBody(benchmark::State& state) {
  BrushWorld world;
  world.Begin();
  FLAGS_qel_native_shader_bridge_storage_() = false;
  const auto body = [&](bool host) {
    return [&world, host] {
      FLAGS_qel_native_host_storage_() = host;
      return world.Overridden();
    };
  };
  const std::vector<double> medians = bench::PairedRuns(state, {body(true), body(false)});
  world.End();
  state.counters["host_us_per_draw"] = medians[0] * 1e6 / kDraws;
  state.counters["translated_us_per_draw"] = medians[1] * 1e6 / kDraws;
  state.counters["above_ns_per_draw"] = (medians[0] - medians[1]) * 1e9 / kDraws;
}
BENCHMARK(BM_HostFormAboveTranslatedBody)->UseManualTime()->Iterations(200);

}  // namespace
}  // namespace qel::native
