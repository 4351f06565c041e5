#pragma once

// Per model, the pose of a frame drawn between two simulation ticks: each
// bone blended from its transform of the previous tick to the current one,
// or the latest matrix wherever a blend would be unsafe (a bone that does
// not decompose, a skipped tick, a jump, a pose that changed again within
// one tick). Used by the one thread that draws the model; never throws on
// bad data.

#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/world/native_model_layout.h"
#include "native_graphics/native_transform.h"

namespace qel::native {

class NativeModelPoseInterpolator final {
 public:
  // One matrix per bone of `pose` into `out`.
  void Interpolate(std::span<const NativePoseMatrix> pose, std::uint64_t tick, float fraction,
                   std::vector<NativePoseMatrix>& out);

  bool changedWithinTick() const { return changedWithinTick_ != 0; }
  // Forgets both poses and the tick flags, keeping the storage.
  void Restart() {
    bones_.clear();
    lastPose_.clear();
    lastTick_ = 0;
    valid_ = 0;
    changedWithinTick_ = 0;
  }
  // The capacity in bytes of the kept poses, for a bound on many models.
  std::uint64_t HistoryBytes() const {
    return std::uint64_t{bones_.capacity()} * sizeof(BoneState) +
           std::uint64_t{lastPose_.capacity()} * sizeof(NativePoseMatrix);
  }

 private:
  struct BoneState {
    NativeDecomposedTransform previous{};
    NativeDecomposedTransform current{};
    NativePoseMatrix previousMatrix{};
    NativePoseMatrix currentMatrix{};
    std::uint64_t tick = 0;
    bool valid = false;
  };

  std::vector<BoneState> bones_;
  std::vector<NativePoseMatrix> lastPose_;
  std::uint64_t lastTick_ = 0;
  std::uint8_t valid_ = 0;
  std::uint8_t changedWithinTick_ = 0;
};

}  // namespace qel::native
