#include "native_graphics/hooks/frame/engine_step_seams.h"

#include <mutex>

#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/native_render_registry_tick.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/scene/membership_overrides.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_source_overrides.h"

namespace qel::native {
namespace {

GuestOverride g_between_frame_step{"between-frame engine step", kBetweenFrameStepAddress};

void BetweenFrameStepSeam(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_between_frame_step, ctx, base, [](OverrideCall& call) {
    IsEngineThread() = true;
    const std::uint32_t scene = call.ctx().r3.u32;
    {
      // The model-motion log's current step is the engine's latest grant.
      const NativeEngineStepGrant grant = ThisThreadEngineStepGrant();
      ModelMotionLog& log = ModelMotionLogState();
      std::lock_guard lock(log.mutex);
      log.current_step = grant;
      log.step_count += grant.steps;
    }
    {
      EngineRegionScope region(kEngineRegionTransition, 0, call.ctx().fpscr);
      call.CallOriginal();
    }
    ProbeEngineRegionCore(kEngineRegionTransition);
    // The registry tick after the guest step, on this thread; it returns at
    // once while the registry is off, and never throws.
    const NativeEngineStepGrant grant = ThisThreadEngineStepGrant();
    TickNativeRenderRegistry(call.base(), scene, grant.tick, grant.active && grant.steps == 0);
    // The step's scene publications; neither throws. The tree owners the
    // producer completed belong to this step only.
    StepNativeSceneMembership(call.base());
    StepNativeSceneSources();
    ThisThreadCompletedTreeOwners().clear();
  });
}

}  // namespace

bool InstallEngineStepSeams() { return InstallGuestOverride(g_between_frame_step, &BetweenFrameStepSeam); }

}  // namespace qel::native
