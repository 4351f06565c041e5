#include "native_graphics/hooks/frame/engine_step_seams.h"

#include "guest_state_hash.h"
#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "native_graphics/bridge/hook_timing/thread_qos.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::native {
namespace {

GuestOverride g_step_dispatch{"engine step dispatch", kEngineStepDispatchAddress};
GuestOverride g_between_frame_step{"between-frame engine step", kBetweenFrameStepAddress};
GuestOverride g_render_helper{"render helper", kRenderHelperAddress};

// r3 = scene, r4 = simulation steps of this dispatch.
void StepDispatchSeam(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_step_dispatch, ctx, base, [](OverrideCall& call) {
    ApplyNativeThreadQos(NativeThreadRole::engine);
    const std::uint32_t steps = call.ctx().r4.u32;
    // The console's step begin (qel::console::OnEngineStepBegin) comes here.
    {
      EngineRegionScope region(kEngineRegionDispatch, steps, call.ctx().fpscr);
      // The exactness gate brackets the dispatch here, and only here.
      const std::uint64_t stamp = gate::BeginStepDispatchTiming();
      call.CallOriginal();
      gate::AfterStepDispatch(call.base(), steps, stamp);
      // The heartbeat (sub_821BEAB0) reads gate::DeterministicSteps; it has
      // no override yet, so nothing reads it until one lands.
    }
    ProbeEngineRegionCore(kEngineRegionDispatch);
    // The console's step end (qel::console::OnEngineStepEnd) comes here.
  });
}

void BetweenFrameStepSeam(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_between_frame_step, ctx, base, [](OverrideCall& call) {
    IsEngineThread() = true;
    {
      EngineRegionScope region(kEngineRegionTransition, 0, call.ctx().fpscr);
      call.CallOriginal();
    }
    ProbeEngineRegionCore(kEngineRegionTransition);
  });
}

void RenderHelperSeam(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_render_helper, ctx, base, [](OverrideCall& call) {
    ApplyNativeThreadQos(NativeThreadRole::render_helper);
    struct Running {
      Running() { RunningRenderHelpers().fetch_add(1, std::memory_order_relaxed); }
      ~Running() { RunningRenderHelpers().fetch_sub(1, std::memory_order_relaxed); }
    } running;
    call.CallOriginal();
  });
}

}  // namespace

bool InstallEngineStepSeams() {
  bool installed = InstallGuestOverride(g_step_dispatch, &StepDispatchSeam);
  installed = InstallGuestOverride(g_between_frame_step, &BetweenFrameStepSeam) && installed;
  installed = InstallGuestOverride(g_render_helper, &RenderHelperSeam) && installed;
  return installed;
}

}  // namespace qel::native
