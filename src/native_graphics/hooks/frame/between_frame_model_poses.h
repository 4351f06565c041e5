#pragma once

// The between-frame step's model publications: the tracked model
// registry's pose publication over the step's dirty pose vectors, and its
// reset. The engine thread that runs the step; the registry's lock inside.

#include "native_graphics/hooks/frame/between_frame_step.h"
#include "native_graphics/world/native_tracked_model_registry.h"

namespace qel::native {

class NativeTrackedModelPoses final : public BetweenFrameModels {
 public:
  explicit NativeTrackedModelPoses(NativeTrackedModelRegistry& registry) : registry_(registry) {}

  std::uint64_t RegisteredModels() const override { return registry_.layoutCount.load(std::memory_order_acquire); }
  NativePosePublication PublishPoses(const GuestReader& reader, std::uint64_t tick,
                                     const std::vector<std::uint32_t>& poses) override;
  void Reset() override { ResetNativeTrackedModels(registry_); }

  // The publication last installed by this object.
  const NativeTrackedPosePublicationPtr& Current() const { return current_; }

 private:
  NativeTrackedModelRegistry& registry_;
  NativeTrackedPosePublicationPtr current_;
};

}  // namespace qel::native
