/*
 * Produces the drawn pose between two simulation ticks by keeping, for each bone, its decomposed
 * transform and raw matrix at the previous and current tick. A call first checks the whole pose
 * for a change within the tick, then decides bone by bone whether to restart the history, shift it
 * or reuse it, and blends what remains. Bones restart independently, so one that jumps shows its
 * latest matrix while its neighbours still blend.
 */
#include "native_graphics/world/native_model_pose_interpolator.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace qel::native {
namespace {

constexpr double kMinRowLength = 0.000001;
// The rigid record's angle: the same in every bone, so it never decides a
// comparison between two of them.
constexpr float kBoneAngle = 1.0f;

NativeRigidTransform RigidOf(const NativeDecomposedTransform& d) {
  NativeRigidTransform rigid{};
  std::memcpy(rigid.matrix, d.matrix, sizeof(rigid.matrix));
  rigid.angle = d.angle;
  std::memcpy(rigid.identity, d.identity, sizeof(rigid.identity));
  return rigid;
}

std::optional<NativeDecomposedTransform> Decompose(const NativePoseMatrix& m) {
  NativeDecomposedTransform d{};
  std::memcpy(d.matrix, m.data(), sizeof(d.matrix));
  d.angle = kBoneAngle;
  for (int row = 0; row < 3; ++row) {
    float* v = d.matrix + 4 * row;
    const double x = v[0], y = v[1], z = v[2];
    const double length = std::sqrt((x * x + y * y) + z * z);
    // Rejects NaN, infinite and near-zero rows before the division below can spread them into the
    // record.
    if (!std::isfinite(length) || length < kMinRowLength) return std::nullopt;
    const auto scale = static_cast<float>(length);
    d.scale[row] = scale;
    for (int c = 0; c < 4; ++c) v[c] /= scale;
  }
  const NativeRigidTransform rigid = RigidOf(d);
  if (!IsValidRigidTransform(rigid)) return std::nullopt;
  QuaternionFromMatrix(d.rotation, d.matrix);
  // The transform is tested against itself, so one that fails even this way is refused before it
  // can enter the history.
  if (TransformsTooFarApart(rigid, rigid, d.rotation, d.rotation)) return std::nullopt;
  d.valid = 1;
  return d;
}

// Exact, with NaN unequal to everything.
bool SameFloats(const float* a, const float* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

bool SameDecomposition(const NativeDecomposedTransform& a, const NativeDecomposedTransform& b) {
  return SameFloats(a.matrix, b.matrix, 16) && SameFloats(a.scale, b.scale, 3) && SameFloats(a.rotation, b.rotation, 4);
}

bool TooFarApart(const NativeDecomposedTransform& a, const NativeDecomposedTransform& b) {
  return TransformsTooFarApart(RigidOf(a), RigidOf(b), a.rotation, b.rotation);
}

}  // namespace

void NativeModelPoseInterpolator::Interpolate(std::span<const NativePoseMatrix> pose, std::uint64_t tick,
                                              float fraction, std::vector<NativePoseMatrix>& out) {
  // A different bone count means the old states no longer match by index, so all history goes,
  // including the changed flag.
  if (bones_.size() != pose.size()) {
    lastPose_.clear();
    valid_ = 0;
    changedWithinTick_ = 0;
    bones_.assign(pose.size(), BoneState{});
  }
  // Compares raw floats with the last call's pose. NaN is unequal to itself, so a repeated pose
  // holding a NaN counts as changed. A new tick does not clear the flag: once set, later calls
  // copy the pose through until the bone count changes or Restart runs.
  if (valid_ != 0 && tick == lastTick_ && !pose.empty() && lastPose_.size() == pose.size()) {
    for (std::size_t i = 0; i < pose.size() && changedWithinTick_ == 0; ++i) {
      if (!SameFloats(pose[i].data(), lastPose_[i].data(), 16)) changedWithinTick_ = 1;
    }
  }
  valid_ = 1;
  lastTick_ = tick;
  lastPose_.assign(pose.begin(), pose.end());
  if (changedWithinTick_ != 0) {
    out = lastPose_;
    return;
  }

  out.resize(pose.size());
  for (std::size_t i = 0; i < pose.size(); ++i) {
    BoneState& state = bones_[i];
    const std::optional<NativeDecomposedTransform> decomposed = Decompose(pose[i]);
    if (!decomposed) {
      state = BoneState{};
      out[i] = pose[i];
      continue;
    }
    // The test for an earlier tick comes before the unsigned subtraction, which would wrap. After
    // a state at tick 10, ticks 10 and 11 may continue and tick 12 restarts.
    bool restart = !state.valid || tick < state.tick || tick - state.tick >= 2;
    if (!restart && tick == state.tick) {
      restart = !SameDecomposition(state.current, *decomposed) || TooFarApart(state.current, *decomposed);
    } else if (!restart) {
      restart = TooFarApart(state.current, *decomposed);
    }
    if (restart) {
      // Both ends get the same transform, so further draws in this tick have no older pose to
      // blend from.
      state.previous = state.current = *decomposed;
      state.previousMatrix = state.currentMatrix = pose[i];
      state.tick = tick;
      state.valid = true;
      out[i] = pose[i];
      continue;
    }
    // Shifts once per tick. With A at tick 10 and B at tick 11, a second draw at tick 11 still
    // blends A to B and only the fraction differs; shifting again would lose A.
    if (tick != state.tick) {
      state.previous = state.current;
      state.previousMatrix = state.currentMatrix;
    }
    state.current = *decomposed;
    state.currentMatrix = pose[i];
    state.tick = tick;
    NativePoseInterpolation plan{};
    PrepareDecomposedInterpolation(plan, state.previous, state.current);
    BlendPoseTransform(out[i].data(), plan, state.previousMatrix.data(), state.currentMatrix.data(), fraction);
  }
}

}  // namespace qel::native
