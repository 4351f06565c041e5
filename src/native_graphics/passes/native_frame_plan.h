#pragma once

// The fixed skeleton of one native full frame: the view passes that run
// once per view ("sky", "models", "static_world", "effects",
// "transparent") and the frame pass "post" after all views, driven over a
// frame host. Built with placeholder passes; the real ones replace them by
// name. One plan per process; Run on the engine thread, one call at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "native_graphics/passes/native_frame_host.h"

namespace qel::native {

class NativeFramePlan final {
 public:
  NativeFramePlan();
  NativeFramePlan(const NativeFramePlan&) = delete;
  NativeFramePlan& operator=(const NativeFramePlan&) = delete;

  // Puts the pass in place of the first view pass, then frame pass, of the
  // same name; false (the pass destroyed, the plan unchanged) without one.
  bool ReplaceViewPass(std::unique_ptr<NativeFramePass> pass);

  // One frame. Exceptions of the host or a pass end the frame at once.
  void Run(NativeFrameHost& host);

  std::uint64_t frames() const { return frames_; }
  std::size_t view_pass_count() const { return view_passes_.size(); }
  std::size_t frame_pass_count() const { return frame_passes_.size(); }
  const NativeFramePass& view_pass(std::size_t i) const { return *view_passes_.at(i); }
  const NativeFramePass& frame_pass(std::size_t i) const { return *frame_passes_.at(i); }

 private:
  void ClassifyScene(NativeFrameInputs& inputs);

  std::vector<std::unique_ptr<NativeFramePass>> view_passes_;
  std::vector<std::unique_ptr<NativeFramePass>> frame_passes_;
  bool last_scene_known_ = false;
  std::uint64_t last_scene_identity_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace qel::native
