// The scene seam's frame with the camera its scene begin published against
// the fixed camera it once drew with, paired in one run: the retained
// scene's four boxes of one geometry recorded from a snapshot, 256 frames a
// side a round. The counters are the sides' median microseconds a frame
// and their ratio (published over fixed, at most 1.05).

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <vector>

#include "native_graphics/hooks/scene/camera_overrides.h"
#include "native_graphics/hooks/scene/native_scene_draw_seam.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/scene/native_scene_recording.h"
#include "paired_runs.h"
#include "scene/box_scene_view.h"
#include "scene_bench_world.h"

namespace {

using namespace qel::native;
using qel::native::bench::SceneBenchWorld;

constexpr int kBoxes = 4;
constexpr int kFrames = 256;
constexpr std::uint32_t kWidth = 1280, kHeight = 720;

NativeSceneMatrix Box(int i) {
  NativeSceneMatrix m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  m[12] = -1.8f + 1.2f * static_cast<float>(i);
  m[13] = 1.1f;
  return m;
}

void BM_SeamFrameWithThePublishedCameraAgainstTheFixedOne(benchmark::State& state) {
  SceneBenchWorld world;
  NativeRetainedSceneStore store;
  for (int i = 0; i < kBoxes; ++i) {
    AddNativeSceneObject(store, {world.geometry, world.material, Box(i), std::nullopt, 0, true});
  }
  const NativeSceneSnapshotRef snapshot = BuildNativeSceneSnapshot(store, 1);
  NativeSceneRecordContext context;
  NativeSceneRecordResult fixed_result, published_result;
  // As the scene begin leaves it for the box draws.
  NativeCameraThreadState& camera = ThisThreadCameraState();
  camera.slot = BoxSceneCamera(kWidth, kHeight);
  camera.slot_valid = true;
  const auto timed = [&](const std::function<void()>& frame) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) frame();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  };
  const std::vector<double> seconds = qel::bench::PairedRuns(
      state, {[&] {
                return timed([&] {
                  // The fixed camera the seam drew with before the published one.
                  const NativeSceneView view = BoxSceneView(kWidth, kHeight);
                  RecordNativeSceneSnapshot(context, fixed_result, world.null_backend, *snapshot, view, 1.0f);
                  benchmark::DoNotOptimize(fixed_result);
                });
              },
              [&] {
                return timed([&] {
                  const NativeCameraThreadState& slot = ThisThreadCameraState();
                  const NativeSceneView view = NativeScenePublishedView(slot.slot, kWidth, kHeight);
                  RecordNativeSceneSnapshot(context, published_result, world.null_backend, *snapshot, view, 1.0f);
                  benchmark::DoNotOptimize(published_result);
                });
              }});
  if (fixed_result.draws != published_result.draws || published_result.drawn != kBoxes) {
    state.SkipWithError("the two cameras recorded different frames");
  }
  state.counters["fixed_us"] = seconds[0] * 1e6 / kFrames;
  state.counters["published_us"] = seconds[1] * 1e6 / kFrames;
  state.counters["published_over_fixed"] = seconds[1] / seconds[0];
}
BENCHMARK(BM_SeamFrameWithThePublishedCameraAgainstTheFixedOne)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
