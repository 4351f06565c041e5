/*
 * Runs one frame as a fixed order of host calls: begin the frame, classify its scene, go through
 * the views, then run the frame passes, the HUD and the end of the scene. Pass slots start as
 * stubs that report themselves to the host and are swapped by name. One context is reset for each
 * view, so the motion result that the frame passes need is carried across by hand. The last scene
 * identity and the frame count persist between frames.
 */
#include "native_graphics/passes/native_frame_plan.h"

#include <string_view>
#include <utility>

namespace qel::native {

namespace {

struct PassName {
  const char* text;
  std::size_t length;
};
// Table order is run order, and the position is the index given to the host: "sky" gets 0 and
// "transparent" 4. Frame passes are numbered after these, so "post" gets 5.
constexpr PassName kViewPassNames[] = {
    {"sky", 3}, {"models", 6}, {"static_world", 12}, {"effects", 7}, {"transparent", 11}};

class NativeFrameStubPass final : public NativeFramePass {
 public:
  explicit NativeFrameStubPass(const char* name) : name_(name) {}
  const char* Name() const override { return name_; }
  void Record(NativeFrameContext& context) override { context.host->Unimplemented(name_); }

 private:
  // Kept as a pointer, so the text must outlive the pass; the string literals of the table do.
  const char* name_;
};

class NativeFramePostPass final : public NativeFramePass {
 public:
  const char* Name() const override { return "post"; }
  void Record(NativeFrameContext& context) override { context.post_ok = context.host->Finish(context); }
};

bool SameName(const NativeFramePass& pass, std::string_view name) { return std::string_view(pass.Name()) == name; }

// A context as fresh as a new one, for `view` at `index`; one object serves
// every view of a frame.
void ResetContext(NativeFrameContext& context, NativeFrameHost& host, NativeFrameInputs& inputs, std::uint32_t view,
                  std::uint32_t index) {
  // A member added to the context must be reset here as well, or its value leaks from one view
  // into the next.
  context.host = &host;
  context.frame = &inputs;
  context.view = view;
  context.index = index;
  context.view_serial = 0;
  context.viewport_x = context.viewport_y = context.viewport_width = context.viewport_height = 0;
  context.depth_min = 0.0f;
  context.depth_max = 1.0f;
  context.view_scale = 1.0f;
  context.scene = context.renderer = context.owner = context.scene_record = 0;
  context.post_ok = false;
  // A view's velocity records are its own: the next view's models pass
  // may give none.
  context.velocity_draws.reset();
  // Member by member: a fresh result's construction and move would cost
  // more than the host calls of a view.
  NativeMotionVectorResult& motion = context.motion;
  motion.motion_texture.reset();
  motion.reset = true;
  motion.view_projection.fill(0.0f);
  motion.near_plane = motion.far_plane = motion.field_of_view = 0.0f;
}

}  // namespace

NativeFramePlan::NativeFramePlan() {
  for (const PassName& name : kViewPassNames) view_passes_.push_back(std::make_unique<NativeFrameStubPass>(name.text));
  frame_passes_.push_back(std::make_unique<NativeFramePostPass>());
}

bool NativeFramePlan::ReplaceViewPass(std::unique_ptr<NativeFramePass> pass) {
  if (!pass) return false;
  const std::string_view name = pass->Name();
  for (auto* list : {&view_passes_, &frame_passes_}) {
    for (std::unique_ptr<NativeFramePass>& slot : *list) {
      if (SameName(*slot, name)) {
        // Assigning into the slot destroys the old pass and keeps its position, so run order and
        // pass index do not change.
        slot = std::move(pass);
        return true;
      }
    }
  }
  return false;
}

// A reported scene is new when its serial is not 0 and its identity differs from the last one
// stored. Identities 7, 7, 8 give true, false, true. A serial of 0 returns before the store, so a
// 7 that follows it is still compared with the earlier 7. An unreported frame counts as new and
// stores its identity.
void NativeFramePlan::ClassifyScene(NativeFrameInputs& inputs) {
  const NativeFrameIdentity& identity = inputs.identity;
  if (!identity.reported) {
    inputs.tick_frame = true;
  } else if (identity.serial == 0) {
    inputs.tick_frame = false;
    return;
  } else if (last_scene_known_ && identity.identity == last_scene_identity_) {
    inputs.tick_frame = false;
    return;
  } else {
    inputs.tick_frame = true;
  }
  last_scene_known_ = true;
  last_scene_identity_ = identity.identity;
}

void NativeFramePlan::Run(NativeFrameHost& host) {
  // Counted before the host is called, so the first frame is 1 and a frame that ends by an
  // exception still counts.
  frames_ += 1;
  // Local to the frame: its references and the view list go when Run ends,
  // also by an exception.
  NativeFrameInputs inputs = host.BeginFrame();
  inputs.frame = frames_;
  ClassifyScene(inputs);
  const std::vector<std::uint32_t> views = host.CollectViews();
  NativeMotionVectorResult carried;
  NativeFrameContext context;
  for (std::uint32_t i = 0; i < views.size(); ++i) {
    ResetContext(context, host, inputs, views[i], i);
    context.view_serial = host.SetupView(views[i]);
    const bool renders = host.BeginView(context);
    if (renders) {
      for (std::size_t j = 0; j < view_passes_.size(); ++j) host.RunPass(j, *view_passes_[j], context);
    }
    // Overlays and EndView also run for a view that BeginView turned down; only the passes and
    // motion vectors depend on it.
    host.ViewOverlays(context);
    if (renders) {
      host.MotionVectors(context);
      // The last view with a motion texture wins. Copied rather than moved, because EndView still
      // gets this context.
      if (context.motion.motion_texture) carried = context.motion;
    }
    host.EndView(context);
  }
  host.AfterViews(inputs);
  NativeFrameContext& frame_context = context;
  // Also needed when there were no views, as the context's host and frame pointers are null until
  // the first reset. The reset clears the motion result, so the carried one must be put in
  // afterwards.
  ResetContext(frame_context, host, inputs, 0, 0);
  frame_context.motion = std::move(carried);
  for (std::size_t j = 0; j < frame_passes_.size(); ++j) {
    host.RunPass(view_passes_.size() + j, *frame_passes_[j], frame_context);
  }
  host.HudPhases(frame_context);
  host.EndScene(inputs, frame_context.post_ok);
}

}  // namespace qel::native
