#pragma once

// What the frame plan drives once per native full frame: the frame's
// inputs, the context of one view (or of the frame passes), the pass
// interface and the abstract frame host whose slots touch the guest and the
// back end. Nothing here knows a guest address.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "native_graphics/post/native_motion_vector_pass.h"
#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {

class NativeBackendTexture;
struct NativeScenePublication;
struct NativeScenePassAnimation;
struct NativeRenderRegistrySnapshot;

// The frame hook's scene identity as the frame begins.
struct NativeFrameIdentity {
  std::uint64_t identity = 0;
  float blend = 0.0f;
  std::uint32_t serial = 0;
  bool interpolate = false;
  // Whether an identity was reported for this frame.
  bool reported = false;
};

// One frame's inputs: filled by the host's BeginFrame, kept by the plan for
// the whole frame and released when it ends.
struct NativeFrameInputs {
  std::shared_ptr<const NativeScenePublication> scene;
  std::shared_ptr<const std::map<std::uint32_t, NativeScenePassCamera>> cameras;
  std::shared_ptr<const std::map<std::uint32_t, NativeScenePassAnimation>> animations;
  std::uint64_t motion_serial = 0;
  std::shared_ptr<const NativeRenderRegistrySnapshot> registry;
  NativeFrameIdentity identity;
  std::uint64_t tick = 0;
  float fraction = 0.0f;
  std::uint32_t steps = 0;
  bool interpolate = false;
  bool unlocked = false;
  // The frame shows a new scene; true until the plan classifies it.
  bool tick_frame = true;
  // The plan's frame count; 0 until the plan sets it.
  std::uint64_t frame = 0;
};

class NativeFrameHost;

struct NativeFrameContext {
  NativeFrameHost* host = nullptr;
  NativeFrameInputs* frame = nullptr;
  std::uint32_t view = 0;  // 0 for the frame passes
  std::uint32_t index = 0;
  std::uint32_t view_serial = 0;
  std::uint32_t viewport_x = 0;
  std::uint32_t viewport_y = 0;
  std::uint32_t viewport_width = 0;
  std::uint32_t viewport_height = 0;
  float depth_min = 0.0f;
  float depth_max = 1.0f;
  float view_scale = 1.0f;
  std::uint32_t scene = 0;
  std::uint32_t renderer = 0;
  // The view's world (its list at +44 ends at +56) and its camera source
  // (the gather-list header).
  std::uint32_t owner = 0;
  std::uint32_t scene_record = 0;
  bool post_ok = false;
  // The models pass's moving models of this view, for the velocity pass.
  std::shared_ptr<const NativeMotionVelocityDraws> velocity_draws;
  NativeMotionVectorResult motion;
};

class NativeFramePass {
 public:
  virtual ~NativeFramePass() = default;
  // Static text; the pass's identity within the plan, compared by content.
  virtual const char* Name() const = 0;
  virtual void Record(NativeFrameContext& context) = 0;
};

// The slots of one native frame, in the order the plan calls them. Engine
// thread; the plan calls one slot at a time.
class NativeFrameHost {
 public:
  virtual ~NativeFrameHost() = default;
  virtual NativeFrameInputs BeginFrame() = 0;
  virtual std::vector<std::uint32_t> CollectViews() = 0;
  virtual std::uint32_t SetupView(std::uint32_t view) = 0;
  virtual bool BeginView(NativeFrameContext& context) = 0;
  virtual void RunPass(std::uint64_t index, NativeFramePass& pass, NativeFrameContext& context) = 0;
  virtual void ViewOverlays(NativeFrameContext& context) = 0;
  virtual void MotionVectors(NativeFrameContext& context) = 0;
  virtual void EndView(NativeFrameContext& context) = 0;
  virtual void AfterViews(NativeFrameInputs& inputs) = 0;
  virtual bool Finish(NativeFrameContext& context) = 0;
  virtual void HudPhases(NativeFrameContext& context) = 0;
  virtual void EndScene(const NativeFrameInputs& inputs, bool post_ok) = 0;
  virtual void Unimplemented(const char* name) = 0;
};

}  // namespace qel::native
