#pragma once

// The between-frame step's scene as a test sees it: counts what the step
// asked of it, with no trees, membership or publications of its own.

#include "native_graphics/hooks/frame/between_frame_step.h"

namespace qel::native {

class BetweenFrameSceneFake final : public BetweenFrameScene {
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

}  // namespace qel::native
