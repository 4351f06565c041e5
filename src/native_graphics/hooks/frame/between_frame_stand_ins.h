#pragma once

// Stand-ins of the between-frame step's later neighbours: a retained scene
// without trees, membership or publications, and model publications that
// read every pose vector of the step's list but have no registered models.

#include "native_graphics/hooks/frame/between_frame_step.h"

namespace qel::native {

class BetweenFrameSceneStandIn final : public BetweenFrameScene {
 public:
  void RefreshTrees(const GuestReader&, const std::vector<std::uint32_t>&) override { ++tree_refreshes; }
  void RefreshMembership() override { ++membership_refreshes; }
  bool HasSomethingToPublish() const override { return false; }
  void Publish(std::uint64_t scene_tick, bool, bool) override {
    ++publications;
    last_tick = scene_tick;
  }

  std::uint64_t tree_refreshes = 0;
  std::uint64_t membership_refreshes = 0;
  std::uint64_t publications = 0;
  std::uint64_t last_tick = 0;
};

class BetweenFramePoseStandIn final : public BetweenFrameModels {
 public:
  std::uint64_t RegisteredModels() const override { return registered; }
  NativePosePublication PublishPoses(const GuestReader& reader, std::uint64_t tick,
                                     const std::vector<std::uint32_t>& poses) override;
  void Reset() override {
    registered = 0;
    ++resets;
  }

  std::uint64_t registered = 0;
  std::uint64_t generation = 0;
  std::uint64_t failures = 0;
  std::uint64_t resets = 0;
};

}  // namespace qel::native
