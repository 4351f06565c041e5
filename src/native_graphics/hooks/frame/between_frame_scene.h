#pragma once

// The between-frame step's scene stage over the native scene: cached tree
// images re-acquired, the retained store published with the mirror's
// sources, membership and tree images, and the publication handed to the
// render side, where the next render helper loads it for its thread.

#include <cstdint>
#include <vector>

#include "native_graphics/hooks/frame/between_frame_step.h"

namespace qel::native {

struct Bridge;

class NativeBetweenFrameScene final : public BetweenFrameScene {
 public:
  explicit NativeBetweenFrameScene(Bridge& bridge) : bridge_(bridge) {}

  void RefreshTrees(const GuestReader& reader, const std::vector<std::uint32_t>& published_roots) override;
  // The membership's snapshots are prepared by its own step right after
  // the guest step (StepNativeSceneMembership), which has the guest reader.
  void RefreshMembership() override {}
  bool HasSomethingToPublish() const override;
  // Never throws: a failed publication is counted and logged, and the
  // render side keeps the previous one.
  void Publish(std::uint64_t scene_tick, bool membership_owned, bool sources_owned) override;

  std::uint64_t publications() const { return publications_; }
  std::uint64_t failures() const { return failures_; }

 private:
  Bridge& bridge_;
  std::uint64_t publications_ = 0;
  std::uint64_t failures_ = 0;
  std::uint64_t tree_failures_ = 0;
};

// Whether the step's scene stage publishes the retained scene in this run
// (qel_native_scene_queued): the draw seam then records the step's
// publication instead of publishing one of its own, so the store's ticks
// have one writer.
bool StepPublishesNativeScene();

}  // namespace qel::native
