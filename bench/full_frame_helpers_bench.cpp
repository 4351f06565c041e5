// Helpers of the full frame's passes, each paired with its baseline in one
// run:
// - the static-walk member comparison over two 4,096-member versions that
//   share every chunk but one, against two equal versions that share none
//   (the chunk skip should make the first at least 15 times faster);
// - the camera blend of two valid poses, against the rigid-transform
//   interpolation it is built on (at most 3 times its cost).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "native_graphics/native_transform.h"
#include "native_graphics/scene/native_camera_interpolation.h"
#include "native_graphics/scene/native_static_world_changes.h"
#include "paired_blocks.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kMembers = 4096;

NativeStaticWalkMemberIndex Members() {
  NativeStaticWalkMemberIndex index;
  for (std::uint32_t i = 0; i < kMembers; ++i) {
    NativeStaticWalkMemberRecord record;
    record.value = 7;
    record.values = {0x82400000, 0x82500000 + 0x40 * i, 0x82001000, i % 3};
    record.optional = i % 5;
    record.optional_set = i % 2 == 0;
    index.PushBack(NativeStaticWalkMemberEntry(0x82600000 + 16 * i, record));
  }
  return index;
}

void BM_StaticWalkMemberDiffSharedOverUnshared(benchmark::State& state) {
  const NativeStaticWalkMemberIndex base = Members();
  NativeStaticWalkMemberIndex one_changed = base;
  one_changed.FindMutable(0x82600000 + 16 * 2000)->second.value = 8;
  const NativeStaticWalkMemberIndex equal = Members();
  std::uint64_t keys = 0;
  const auto sink = [&keys](std::uint32_t key) { keys += key; };
  auto shared = [&] {
    DiffNativeStaticWalkMembers(base, one_changed, sink);
    benchmark::DoNotOptimize(keys);
  };
  auto unshared = [&] {
    DiffNativeStaticWalkMembers(base, equal, sink);
    benchmark::DoNotOptimize(keys);
  };
  const bench::PairedTimes times = bench::PairedBlocks(state, 16, shared, unshared);
  state.counters["shared_ns"] = times.first_ns;
  state.counters["unshared_ns"] = times.second_ns;
  state.counters["speedup"] = times.second_ns / times.first_ns;
  state.counters["best_speedup"] = times.second_best_ns / times.first_best_ns;
}
BENCHMARK(BM_StaticWalkMemberDiffSharedOverUnshared);

NativeCameraPose Pose(float x, double yaw) {
  NativeCameraPose pose{};
  const auto c = static_cast<float>(std::cos(yaw));
  const auto s = static_cast<float>(std::sin(yaw));
  const float m[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, x, 2, 3, 1};
  std::memcpy(pose.matrix, m, sizeof(m));
  pose.angle = 1.0f;
  pose.identity[0] = 7;
  return pose;
}

// Each call a tick later, alternating between two poses 10 units and 0.6
// radians apart, at alpha 0.5: every call blends.
void BM_CameraBlendOverRigidInterpolation(benchmark::State& state) {
  const NativeCameraPose poses[2] = {Pose(0, 0), Pose(10, 0.6)};
  NativeCameraInterpolator interpolator;
  std::uint64_t tick = 0;
  InterpolateNativeCamera(interpolator, poses[0], tick, 0.5f);
  float sum = 0;
  auto blend = [&] {
    ++tick;
    const NativeCameraPose out = InterpolateNativeCamera(interpolator, poses[tick & 1], tick, 0.5f);
    sum += out.matrix[12];
    benchmark::DoNotOptimize(sum);
  };
  float rotations[2][4];
  QuaternionFromMatrix(rotations[0], poses[0].matrix);
  QuaternionFromMatrix(rotations[1], poses[1].matrix);
  std::uint64_t turn = 0;
  auto rigid = [&] {
    const std::uint64_t from = ++turn & 1;
    NativeMatrixInterpolation record;
    PrepareMatrixInterpolation(record, poses[from], poses[from ^ 1], rotations[from], rotations[from ^ 1]);
    float out[16];
    InterpolateRigidTransform(out, record, poses[from].matrix + 12, poses[from ^ 1].matrix + 12, 0.5f);
    sum += out[12];
    benchmark::DoNotOptimize(sum);
  };
  const bench::PairedTimes times = bench::PairedBlocks(state, 256, blend, rigid);
  state.counters["blend_ns"] = times.first_ns;
  state.counters["rigid_ns"] = times.second_ns;
  state.counters["ratio"] = times.first_ns / times.second_ns;
  state.counters["best_ratio"] = times.first_best_ns / times.second_best_ns;
  state.counters["blended"] = interpolator.valid ? 1 : 0;
}
BENCHMARK(BM_CameraBlendOverRigidInterpolation);

}  // namespace
}  // namespace qel::native
