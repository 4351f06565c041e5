// The road of the preset's full-frame bit while the full frame's passes do
// not yet draw the static world (the host, native_full_frame_host.cpp, runs
// when qel_native_full_frame asks for it): the frame plan runs over a host
// that draws no view natively, and its frame pass "post" hands the frame to
// the road the render helper takes without the full frame, so the picture
// and the frame dispatch's draws stay. The plan, its stubs and the
// installed passes are the real ones.

#include <memory>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
namespace {

class NativeFullFrameHostStandIn final : public NativeFrameHost {
 public:
  explicit NativeFullFrameHostStandIn(const NativeGuestFrame& guest_frame) : guest_frame_(guest_frame) {}

  NativeFrameInputs BeginFrame() override {
    NativeFrameInputs inputs;
    inputs.scene = std::static_pointer_cast<const NativeScenePublication>(ThisThreadRenderView().scene);
    return inputs;
  }
  // No view is drawn natively yet: the guest road draws them all in "post".
  std::vector<std::uint32_t> CollectViews() override { return {}; }
  std::uint32_t SetupView(std::uint32_t) override { return 0; }
  bool BeginView(NativeFrameContext&) override { return false; }
  void RunPass(std::uint64_t, NativeFramePass& pass, NativeFrameContext& context) override { pass.Record(context); }
  void ViewOverlays(NativeFrameContext&) override {}
  void MotionVectors(NativeFrameContext&) override {}
  void EndView(NativeFrameContext&) override {}
  void AfterViews(NativeFrameInputs&) override {}
  bool Finish(NativeFrameContext&) override {
    if (guest_frame_) guest_frame_();
    return false;
  }
  // The guest road ran the HUD phases and ends the scene itself.
  void HudPhases(NativeFrameContext&) override {}
  void EndScene(const NativeFrameInputs&, bool) override {}
  void Unimplemented(const char*) override {}

 private:
  const NativeGuestFrame& guest_frame_;
};

}  // namespace

bool RunNativeFullFramePlanStandIn(std::uint8_t*, std::uint32_t scene, std::uint32_t scratch, const NativeGuestCall&,
                                   const NativeGuestFrame& guest_frame) {
  NativeFullFrameCounters& counters = FullFrameCounters();
  const std::uint64_t runs = counters.runs.fetch_add(1, std::memory_order_relaxed) + 1;
  counters.last_scene.store(scene, std::memory_order_relaxed);
  counters.last_scratch.store(scratch, std::memory_order_relaxed);
  NativeFramePlan& plan = NativeFullFramePlan();
  NativeFullFrameHostStandIn host(guest_frame);
  plan.Run(host);
  if (runs <= 4 || runs % 1000 == 0) {
    if (spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) {
      core->info("Native full frame plan: frames={} view_passes={} frame_passes={} (stand-in host: no view drawn "
                 "natively; the frame dispatch or the guest helper draws the frame in the post pass)",
                 plan.frames(), plan.view_pass_count(), plan.frame_pass_count());
    }
  }
  return false;
}

}  // namespace qel::native
