/*
 * Interpolates skinned poses and keeps the costly part of that work between frames.
 * BlendNativePose hands back the current pose when there is nothing to interpolate; otherwise it
 * finds or builds one plan per bone from two cached decompositions and writes the palette from the
 * plans and the factor. Plans depend on the two poses alone, so one plan serves different factors.
 * Both caches are keyed by the pose's address and stamped with state.frame, which the code here
 * only reads: the caller has to advance it between builds for pruning to work.
 */
#include "native_graphics/passes/native_model_frame_caches.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel::native {
namespace {

constexpr float kBlendableTurn = 0.70710677f;

template <typename Cache, typename Buffers, typename Take>
std::size_t Prune(Cache& cache, Buffers& free_list, std::uint64_t frame, Take take) {
  const std::size_t before = cache.size();
  for (auto it = cache.begin(); it != cache.end();) {
    // An entry last used in frame 10 survives a prune in frame 11 and is erased in frame 12.
    if (frame < it->second.last_use + 2) {
      ++it;
      continue;
    }
    // The buffer is moved out before the erase destroys its entry. With a full free list it is
    // released along with the entry.
    if (free_list.size() <= kNativeFrameCacheFreeBuffers - 1) free_list.push_back(std::move(take(it->second)));
    it = cache.erase(it);
  }
  return before - cache.size();
}

float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Returns x, y, z, w. The branch taken divides by a component that is not small: w for a positive
// trace, otherwise the one of the largest diagonal element. For the identity t is 3 and s is 4,
// which gives (0, 0, 0, 1).
std::array<float, 4> RotationQuaternion(const float* m) {
  // Rows r0 = m[0..2], r1 = m[4..6], r2 = m[8..10]; row vectors.
  const float r0x = m[0], r0y = m[1], r0z = m[2];
  const float r1x = m[4], r1y = m[5], r1z = m[6];
  const float r2x = m[8], r2y = m[9], r2z = m[10];
  std::array<float, 4> q{};
  const float t = r0x + r1y + r2z;
  if (t > 0.0f) {
    const float s = std::sqrt(t + 1.0f) * 2.0f;
    q = {(r1z - r2y) / s, (r2x - r0z) / s, (r0y - r1x) / s, 0.25f * s};
  } else if (r0x > r1y && r0x > r2z) {
    const float s = std::sqrt(1.0f + r0x - r1y - r2z) * 2.0f;
    q = {0.25f * s, (r0y + r1x) / s, (r2x + r0z) / s, (r1z - r2y) / s};
  } else if (r1y > r2z) {
    const float s = std::sqrt(1.0f + r1y - r0x - r2z) * 2.0f;
    q = {(r0y + r1x) / s, 0.25f * s, (r1z + r2y) / s, (r2x - r0z) / s};
  } else {
    const float s = std::sqrt(1.0f + r2z - r0x - r1y) * 2.0f;
    q = {(r2x + r0z) / s, (r1z + r2y) / s, 0.25f * s, (r0y - r1x) / s};
  }
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (float& c : q) c /= length;
  return q;
}

// The bone starts out invalid and becomes valid only after the last test. On failure the matrix
// can be left partly divided, so an invalid bone's matrix must not be taken for the input.
void Decompose(const NativePoseMatrix& m, NativeDecomposedBone& bone) {
  bone = {};
  std::memcpy(bone.matrix.data(), m.data(), sizeof(bone.matrix));
  bone.scale_word = 1.0f;
  float* rows = bone.matrix.data();
  std::array<float, 3> lengths{};
  for (int r = 0; r < 3; ++r) {
    // Squared in double so that large values do not overflow: 1e20 squared is 1e40, too big for a
    // float.
    const double x = rows[4 * r], y = rows[4 * r + 1], z = rows[4 * r + 2];
    lengths[r] = static_cast<float>(std::sqrt(x * x + y * y + z * z));
  }
  bone.axis_scales = lengths;
  const auto fail = [&] {
    bone.valid = 0;
    bone.axis_scales = lengths;
  };
  for (int r = 0; r < 3; ++r) {
    // Written as a negated comparison so that a NaN length fails too; the same form is used in the
    // later tests for that reason.
    if (!(lengths[r] >= 1e-6f)) return fail();
    for (int c = 0; c < 4; ++c) rows[4 * r + c] /= lengths[r];
  }
  for (int i = 0; i < 12; ++i) {
    if (!std::isfinite(rows[i]) || std::fabs(rows[i]) > 3.4028235e38f) return fail();
  }
  for (int i = 12; i < 16; ++i) {
    if (!std::isfinite(rows[i])) return fail();
  }
  // The fourth column has to be 0, 0, 0, 1 within a small total error, as a blended matrix is
  // written with exactly that column.
  if (std::fabs(rows[3]) + std::fabs(rows[7]) + std::fabs(rows[11]) + std::fabs(rows[15] - 1.0f) > 0.001f) {
    return fail();
  }
  const float* r0 = rows;
  const float* r1 = rows + 4;
  const float* r2 = rows + 8;
  for (const float* r : {r0, r1, r2}) {
    if (std::fabs(Dot3(r, r) - 1.0f) > 0.002f) return fail();
  }
  if (std::fabs(Dot3(r0, r1)) > 0.002f || std::fabs(Dot3(r0, r2)) > 0.002f || std::fabs(Dot3(r1, r2)) > 0.002f) {
    return fail();
  }
  const float cross[3] = {r1[1] * r2[2] - r1[2] * r2[1], r1[2] * r2[0] - r1[0] * r2[2],
                          r1[0] * r2[1] - r1[1] * r2[0]};
  // The triple product is near 1 for a rotation and near -1 for a mirrored basis, so mirrored
  // bones are not blended.
  if (!(Dot3(r0, cross) > 0.998f)) return fail();
  const std::array<float, 4> q = RotationQuaternion(rows);
  const float squared = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (!(squared >= kBlendableTurn)) return fail();
  bone.quaternion = q;
  bone.valid = 1;
}

float Lerp(float a, float b, float u) { return a + u * (b - a); }

void WriteBlended(const NativeBonePlan& plan, const NativePoseMatrix& current, float u, NativePoseMatrix& out) {
  float rotation[3][3];
  // Rotation and translation are the same in both poses, so the rotation is read from the current
  // rows and only the scales are interpolated. A row too short to divide is used as it is.
  if (plan.identical != 0) {
    for (int r = 0; r < 3; ++r) {
      const float* row = current.data() + 4 * r;
      const float length = std::sqrt(Dot3(row, row));
      const bool usable = length >= 1e-6f && std::isfinite(length);
      for (int c = 0; c < 3; ++c) rotation[r][c] = usable ? row[c] / length : row[c];
    }
  } else {
    float w0 = 1.0f - u;
    float w1 = u;
    // With an angle of pi/6 and u = 0.5 both weights are sin(pi/12) / 0.5, about 0.518. Without
    // slerp the weights are linear, and the normalisation below restores unit length in either
    // case.
    if (plan.slerp != 0) {
      w0 = std::sin((1.0f - u) * plan.angle) / plan.sine;
      w1 = std::sin(u * plan.angle) / plan.sine;
    }
    float q[4];
    for (int i = 0; i < 4; ++i) q[i] = w0 * plan.previous_rotation[i] + w1 * plan.current_rotation[i];
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (float& c : q) c /= length;
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // The reverse of RotationQuaternion, with the same row convention: here rotation[0][1] -
    // rotation[1][0] is 4wz, which that function divides by 4w to get z back. The signs in the two
    // must change together.
    rotation[0][0] = 1 - 2 * (y * y + z * z);
    rotation[0][1] = 2 * (x * y + w * z);
    rotation[0][2] = 2 * (x * z - w * y);
    rotation[1][0] = 2 * (x * y - w * z);
    rotation[1][1] = 1 - 2 * (x * x + z * z);
    rotation[1][2] = 2 * (y * z + w * x);
    rotation[2][0] = 2 * (x * z + w * y);
    rotation[2][1] = 2 * (y * z - w * x);
    rotation[2][2] = 1 - 2 * (x * x + y * y);
  }
  for (int r = 0; r < 3; ++r) {
    const float scale = Lerp(plan.previous_scales[r], plan.current_scales[r], u);
    for (int c = 0; c < 3; ++c) out[4 * r + c] = rotation[r][c] * scale;
    out[4 * r + 3] = 0.0f;
  }
  for (int c = 0; c < 3; ++c) out[12 + c] = Lerp(plan.previous_translation[c], plan.current_translation[c], u);
  out[15] = 1.0f;
}

// A plan returned early has blendable 0, which makes BlendNativePose copy the current matrix for
// that bone.
NativeBonePlan MakePlan(const NativeDecomposedBone& p, const NativeDecomposedBone& c) {
  NativeBonePlan plan{};
  if (p.valid == 0 || c.valid == 0) return plan;
  float distance = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float d = c.matrix[12 + i] - p.matrix[12 + i];
    distance += d * d;
  }
  float d = 0.0f;
  for (int i = 0; i < 4; ++i) d += p.quaternion[i] * c.quaternion[i];
  // distance is a squared length, so the limit is 50 units of movement. The dot product is the
  // cosine of half the turn between the poses, so a turn of more than about 90 degrees is not
  // blended.
  if (!(distance <= 2500.0f) || !(std::fabs(d) >= kBlendableTurn)) return plan;
  for (int i = 0; i < 3; ++i) {
    plan.previous_translation[i] = p.matrix[12 + i];
    plan.current_translation[i] = c.matrix[12 + i];
  }
  plan.previous_scales = p.axis_scales;
  plan.current_scales = c.axis_scales;
  // The 84 bytes are matrix, scale_word and zero, that is 64 + 4 + 16, so the fields before
  // axis_scales must keep their order and sizes. If the scales are equal as well, nothing is left
  // to blend and the empty plan is returned.
  if (std::memcmp(&p, &c, 84) == 0) {
    if (p.axis_scales == c.axis_scales) return NativeBonePlan{};
    plan.identical = 1;
    plan.blendable = 1;
    return plan;
  }
  plan.previous_rotation = p.quaternion;
  plan.current_rotation = c.quaternion;
  // A quaternion and its negative are the same rotation; flipping one makes the blend take the
  // shorter way round.
  if (d < 0.0f) {
    for (float& v : plan.current_rotation) v = -v;
  }
  // Rounding can push the dot product of two unit quaternions just above 1, where acos would give
  // NaN.
  const float m = std::clamp(std::fabs(d), -1.0f, 1.0f);
  // Nearly equal rotations keep linear weights, because the sine they would be divided by is close
  // to 0.
  if (m < 0.9995f) {
    plan.angle = std::acos(m);
    plan.sine = std::sin(plan.angle);
    plan.slerp = 1;
  }
  plan.blendable = 1;
  return plan;
}

}  // namespace

std::size_t PruneStaleFrameCacheEntries(NativeBlendPlanCache& cache, NativeFullFrameModelsState& state) {
  return Prune(cache, state.free_plans, state.frame, [](NativeBlendPlanEntry& entry) -> auto& { return entry.plans; });
}

std::size_t PruneStaleFrameCacheEntries(NativeDecompositionCache& cache, NativeFullFrameModelsState& state) {
  return Prune(cache, state.free_bones, state.frame,
               [](NativeDecompositionEntry& entry) -> auto& { return entry.bones; });
}

const std::vector<NativeDecomposedBone>& DecomposeNativePose(NativeFullFrameModelsState& state,
                                                             const NativePoseListPtr& pose) {
  NativeDecompositionEntry& entry = state.decompositions[reinterpret_cast<std::uintptr_t>(pose.get())];
  entry.last_use = state.frame;
  // The address alone is not enough for reuse: the stored pose has to match too, and reuse has to
  // be allowed. A null pose is never reused and ends with no bones.
  if (entry.pose == pose && pose != nullptr && state.ReuseAllowed()) return entry.bones;
  entry.pose = pose;
  // Only an entry without storage of its own takes a recycled buffer; the assign below overwrites
  // what the buffer held.
  if (entry.bones.capacity() == 0 && !state.free_bones.empty()) {
    entry.bones = std::move(state.free_bones.back());
    state.free_bones.pop_back();
  }
  const std::size_t count = pose != nullptr ? pose->size() : 0;
  entry.bones.assign(count, NativeDecomposedBone{});
  for (std::size_t i = 0; i < count; ++i) Decompose((*pose)[i], entry.bones[i]);
  ++state.counters.decompositions;
  return entry.bones;
}

std::span<const NativePoseMatrix> BlendNativePose(NativeFullFrameModelsState& state, const NativePoseListPtr& current,
                                                  const NativePreviousPose& previous,
                                                  const NativeFrameInterpolationBlock& interpolation) {
  ++state.counters.blend_calls;
  if (current == nullptr) return {};
  // A view of the pose's own storage, so a caller given this span depends on the pose staying
  // alive.
  const std::span<const NativePoseMatrix> own(*current);
  if (!interpolation.interpolate || previous.pose == nullptr || previous.skip != 0 ||
      previous.frame_identity != interpolation.frame_identity) {
    return own;
  }
  float u = interpolation.factor;
  if (!std::isfinite(u) || u >= 1.0f) return own;
  // Bones are paired by index, so poses of different sizes cannot be blended.
  if (previous.pose->size() != current->size()) return own;

  NativeBlendPlanEntry& entry = state.plans[reinterpret_cast<std::uintptr_t>(current.get())];
  entry.last_use = state.frame;
  // Both poses have to match, since the entry is found by the current pose's address only. The
  // factor is left out because it is applied afterwards.
  if (entry.current == current && entry.previous == previous.pose && state.ReuseAllowed()) {
    ++state.counters.plan_reuses;
  } else {
    entry.previous = previous.pose;
    entry.current = current;
    if (entry.plans.capacity() == 0 && !state.free_plans.empty()) {
      entry.plans = std::move(state.free_plans.back());
      state.free_plans.pop_back();
    }
    // Map values keep their place when the map grows.
    const std::vector<NativeDecomposedBone>& before = DecomposeNativePose(state, previous.pose);
    const std::vector<NativeDecomposedBone>& after = DecomposeNativePose(state, current);
    entry.plans.assign(current->size(), NativeBonePlan{});
    for (std::size_t i = 0; i < current->size(); ++i) entry.plans[i] = MakePlan(before[i], after[i]);
    ++state.counters.plan_rebuilds;
  }

  const std::vector<NativeBonePlan>& plans = entry.plans;
  state.blended_palette.resize(current->size());
  u = std::clamp(u, 0.0f, 1.0f);
  for (std::size_t i = 0; i < current->size(); ++i) {
    if (plans[i].blendable != 0 && u != 0.0f) {
      WriteBlended(plans[i], (*current)[i], u, state.blended_palette[i]);
    } else {
      // The choice is made bone by bone, so one that cannot be blended does not hold back the
      // others.
      state.blended_palette[i] = (*current)[i];
    }
  }
  ++state.counters.blends;
  // Counts the bones written to the palette, copied ones included.
  state.counters.blended_bones += current->size();
  return state.blended_palette;
}

}  // namespace qel::native
