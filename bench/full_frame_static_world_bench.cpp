// The full frame's static world pass over 256 published groups, each an
// instance at its source's world, on a fake environment (its recorder stand-in keeps the draw list): a reused frame,
// whose tree update and recording still run, against the same frame with
// reuse off, which rebuilds every group's draw. "ratio" is reuse off over
// reused.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "paired_runs.h"
#include "passes/static_world_pass_fixture.h"

namespace qel::native {
namespace {

using namespace static_world_test;

constexpr std::uint32_t kGroups = 256;
constexpr std::uint32_t kFirstGroup = 0x82500000;

struct Frame {
  Frame() {
    shared.world = &world;
    std::vector<std::uint32_t> groups;
    for (std::uint32_t i = 0; i < kGroups; ++i) {
      Source source = At(0x82300000 + 0x100 * i, static_cast<float>(i % 16), static_cast<float>(i / 16), 100);
      source.groups[0] = {kFirstGroup + 0x100 * i};
      // Each group's instance is placed by its source's own world.
      source.world_register = kWorldRegister;
      source.world[12] = static_cast<float>(i);
      tree.Add(source);
      groups.push_back(kFirstGroup + 0x100 * i);
    }
    tree.orders[kWorld] = std::make_shared<const std::vector<std::uint32_t>>(groups);
    auto publication = std::make_shared<NativeScenePublication>(tree.Publish());
    PublishGroups(*publication, world, groups);
    inputs.scene = publication;
    pass = MakeNativeFullFrameStaticWorldPass(std::make_unique<FakeEnvironment>(shared));
  }
  double Run() {
    const auto start = std::chrono::steady_clock::now();
    RecordView(*pass, inputs, kScene, 1280, 720);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    shared.recorded.clear();
    shared.lines.clear();
    return seconds;
  }

  test::SceneWorld world;
  TreeWorld tree;
  FakeEnvironment::Shared shared;
  NativeFrameInputs inputs;
  std::unique_ptr<NativeFramePass> pass;
};

void BM_StaticWorldReusedFrameAgainstReuseOff(benchmark::State& state) {
  Frame reused;
  Frame rebuilt;
  rebuilt.shared.reuse_off = true;
  reused.Run();
  const std::vector<double> medians =
      bench::PairedRuns(state, {[&] { return rebuilt.Run(); }, [&] { return reused.Run(); }});
  const NativeStaticWorldPassTotals& totals = NativeStaticWorldPassTotalsOf(*reused.pass);
  if (totals.frame.reused_frame != 1 || totals.frame.draws != kGroups || totals.frame.instances != kGroups ||
      NativeStaticWorldPassTotalsOf(*rebuilt.pass).frame.resolves != kGroups) {
    state.SkipWithError("the frames did not draw every group");
    return;
  }
  state.counters["reuse_off_us"] = medians[0] * 1e6;
  state.counters["reused_us"] = medians[1] * 1e6;
  state.counters["ratio"] = medians[0] / medians[1];
}
BENCHMARK(BM_StaticWorldReusedFrameAgainstReuseOff)->UseManualTime()->Iterations(200);

}  // namespace
}  // namespace qel::native
