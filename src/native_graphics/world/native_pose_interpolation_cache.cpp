/*
 * Blends bone matrices between two shared poses and caches the costly parts in two maps keyed by
 * pose address: decompositions per pose and blend plans per current pose. A request first passes
 * Applies, then BonePlans reuses or rebuilds the plans through Decompose, and the blend itself
 * runs on every such call because alpha varies. Map entries carry the frame of their last use;
 * once the owner advances the frame, pruning drops old ones and recycles their vectors through
 * spare pools.
 */
#include "native_graphics/world/native_pose_interpolation_cache.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/backend/native_reuse_switch.h"

namespace qel::native {
namespace {

// A decomposition whose quaternion is shorter than this (squared) is not
// usable; the same bound as the rotation test between two transforms.
constexpr float kMinQuaternionLengthSquared = 0.70710677f;
constexpr float kMinAxisLength = 1e-06f;
// The decomposed record's angle field; equal in every bone, so it never
// blocks a blend.
constexpr float kBoneAngle = 1.0f;

std::uint64_t AddressOf(const NativePose& pose) { return reinterpret_cast<std::uintptr_t>(pose.get()); }

void RequirePose(const NativePose& pose) {
  if (!pose) throw std::invalid_argument("native pose interpolation needs a pose");
}

template <typename List>
void TakeSpare(List& list, std::vector<List>& spares) {
  // A list that already owns storage is left alone, so an entry rebuilt in place keeps its buffer
  // and a spare goes to a new one.
  if (list.capacity() != 0 || spares.empty()) return;
  list = std::move(spares.back());
  spares.pop_back();
}

template <typename Map, typename List>
std::size_t PruneMap(Map& map, std::vector<List>& spares, std::uint64_t frame, List Map::mapped_type::*list) {
  std::size_t removed = 0;
  for (auto it = map.begin(); it != map.end();) {
    // Kept while used in the current or the previous frame.
    if (frame - it->second.last_use < 2) {
      ++it;
      continue;
    }
    // clear() keeps the capacity, which is what makes a spare worth holding. Once the pool is
    // full, the list is freed with its entry.
    if (spares.size() < NativePoseInterpolationCache::kMaxSpareLists) {
      List& spare = spares.emplace_back(std::move(it->second.*list));
      spare.clear();
    }
    it = map.erase(it);
    ++removed;
  }
  return removed;
}

}  // namespace

// An early return leaves valid at 0 but the record partly filled, so a reader must check valid
// before using the other fields.
NativeDecomposedTransform DecomposeNativeBoneMatrix(const NativePoseMatrix& matrix) {
  NativeDecomposedTransform out{};
  std::memcpy(out.matrix, matrix.m, sizeof(out.matrix));
  out.angle = kBoneAngle;
  for (int row = 0; row < 3; ++row) {
    float* v = out.matrix + 4 * row;
    const double x = v[0], y = v[1], z = v[2];
    // Squares are summed in double: a component of 1e30 squares to 1e60, which a float cannot
    // hold.
    const float length = static_cast<float>(std::sqrt((x * x + y * y) + z * z));
    out.scale[row] = length;
    // Written as a negated test so that a NaN length also fails. The row (0, 0, 2, 0) passes with
    // scale 2 and becomes (0, 0, 1, 0).
    if (!(std::isfinite(length) && length >= kMinAxisLength)) return out;
    for (int c = 0; c < 4; ++c) v[c] /= length;
  }
  NativeRigidTransform rigid{};
  std::memcpy(rigid.matrix, out.matrix, sizeof(rigid.matrix));
  rigid.angle = out.angle;
  if (!IsValidRigidTransform(rigid)) return out;
  QuaternionFromMatrix(out.rotation, out.matrix);
  const float* q = out.rotation;
  const float length_squared = ((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3];
  if (!(length_squared >= kMinQuaternionLengthSquared)) return out;
  out.valid = 1;
  return out;
}

std::size_t NativePoseInterpolationCache::AddressHash::operator()(std::uint64_t address) const {
  return static_cast<std::size_t>(Fnv1a64Append(kFnv1a64OffsetBasis, address));
}

// Dereferences current, so callers must rule out null first. An alpha of 1 or more, or a NaN,
// means no blend and the current pose is used as it is.
bool NativePoseInterpolationCache::Applies(const NativePose& current, const NativePoseHistory& history,
                                           const NativePoseInterpolationSettings& settings) const {
  return history.previous != nullptr && (settings.flags & kNativePoseInterpolationOn) != 0 && history.reset == 0 &&
         history.key == settings.key && std::isfinite(settings.alpha) && settings.alpha < 1.0f &&
         history.previous->size() == current->size();
}

NativePoseMatrix NativePoseInterpolationCache::InterpolateBone(const NativePose& current,
                                                               const NativePoseHistory& history, std::size_t bone,
                                                               const NativePoseInterpolationSettings& settings) {
  // Counted before the checks, so calls also includes requests that throw or fall back to the
  // current matrix.
  ++counters_.calls;
  if (!current || bone >= current->size()) throw std::out_of_range("invalid vector subscript");
  if (!Applies(current, history, settings)) return (*current)[bone];
  const NativePosePlanEntry& entry = BonePlans(current, history.previous);
  ++counters_.blends;
  ++counters_.blended_bones;
  NativePoseMatrix out;
  BlendPoseTransform(out.m, entry.plans[bone], (*history.previous)[bone].m, (*current)[bone].m, settings.alpha);
  return out;
}

std::span<const NativePoseMatrix> NativePoseInterpolationCache::InterpolatePalette(
    const NativePose& current, const NativePoseHistory& history, const NativePoseInterpolationSettings& settings) {
  ++counters_.calls;
  if (!current) return {};
  // This span views the pose's own matrices, so it is valid only while that pose object lives.
  if (!Applies(current, history, settings)) return *current;
  const NativePosePlanEntry& entry = BonePlans(current, history.previous);
  const std::size_t count = current->size();
  // The buffer is shared by all palettes, so a blended span from an earlier call is overwritten
  // here or left dangling if the vector grows.
  palette_.resize(count);
  for (std::size_t bone = 0; bone < count; ++bone) {
    BlendPoseTransform(palette_[bone].m, entry.plans[bone], (*history.previous)[bone].m, (*current)[bone].m,
                       settings.alpha);
  }
  ++counters_.blends;
  counters_.blended_bones += count;
  return palette_;
}

const NativePosePlanEntry& NativePoseInterpolationCache::BonePlans(const NativePose& current,
                                                                   const NativePose& previous) {
  RequirePose(current);
  RequirePose(previous);
  // The key is the current pose alone: pairing it with another previous pose rebuilds this same
  // entry instead of adding one.
  NativePosePlanEntry& entry = plans_[AddressOf(current)];
  entry.last_use = frame_;
  // Compares pose pointers, not matrices, which suffices because poses are immutable. A hit does
  // not touch the decompositions, so those can age out while the plans stay in use.
  if (entry.current == current && entry.previous == previous && !NativeReuseSwitchedOff()) {
    ++counters_.plan_reuses;
    return entry;
  }
  entry.previous = previous;
  entry.current = current;
  TakeSpare(entry.plans, spare_plans_);
  // Map nodes stay put when the map grows, so both references hold.
  const std::vector<NativeDecomposedTransform>& from = Decompose(previous);
  const std::vector<NativeDecomposedTransform>& to = Decompose(current);
  entry.plans.resize(to.size());
  for (std::size_t bone = 0; bone < to.size(); ++bone) {
    // A bone the previous pose lacks keeps an invalid plan: the current matrix.
    if (bone < from.size()) {
      PrepareDecomposedInterpolation(entry.plans[bone], from[bone], to[bone]);
    } else {
      entry.plans[bone] = {};
    }
  }
  ++counters_.plan_rebuilds;
  return entry;
}

const std::vector<NativeDecomposedTransform>& NativePoseInterpolationCache::Decompose(const NativePose& pose) {
  RequirePose(pose);
  NativePoseDecompositionEntry& entry = decompositions_[AddressOf(pose)];
  entry.last_use = frame_;
  // A fresh entry holds a null pose and therefore never matches here, as RequirePose has ruled out
  // a null argument.
  if (entry.pose == pose && !NativeReuseSwitchedOff()) return entry.bones;
  entry.pose = pose;
  TakeSpare(entry.bones, spare_bones_);
  entry.bones.resize(pose->size());
  for (std::size_t bone = 0; bone < pose->size(); ++bone) entry.bones[bone] = DecomposeNativeBoneMatrix((*pose)[bone]);
  ++counters_.decompositions;
  return entry.bones;
}

std::size_t NativePoseInterpolationCache::PruneStaleEntries() {
  // Erasing an entry also releases its hold on the poses, which may free them. A reference
  // returned by BonePlans or Decompose must not be used after its entry is pruned.
  return PruneMap(decompositions_, spare_bones_, frame_, &NativePoseDecompositionEntry::bones) +
         PruneMap(plans_, spare_plans_, frame_, &NativePosePlanEntry::plans);
}

}  // namespace qel::native
