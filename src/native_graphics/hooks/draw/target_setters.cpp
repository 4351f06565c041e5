/*
 * Runs the guest's two render-target setters unchanged inside timing scopes and, after the depth
 * one, publishes the render state it produced when publication is wanted. The guest calls enter
 * through RunGuestOverride, each with its own GuestOverride record, and InstallTargetSetters
 * installs both records.
 */
#include "native_graphics/hooks/draw/target_setters.h"

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/native_render_state_publication.h"
#include "native_graphics/hooks/draw/render_state_producers.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::native {
namespace {

constexpr int kPhaseTargetColour = 23;  // "target.color"
constexpr int kPhaseTargetDepth = 24;   // "target.depth"

GuestOverride g_colour_target{"sub_82137F98", kColourTargetSetter};
GuestOverride g_depth_target{"sub_82137CB8", kDepthTargetSetter};

void sub_82137F98(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_colour_target, ctx, base, [](OverrideCall& call) {
    HookTiming timing(kPhaseTargetColour);
    call.CallOriginal();
  });
}

void sub_82137CB8(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_depth_target, ctx, base, [](OverrideCall& call) {
    // Read before the guest routine runs: r3 is a volatile register, so the device may be gone
    // from it afterwards.
    const std::uint32_t device = call.ctx().r3.u32;
    HookTiming timing(kPhaseTargetDepth);
    call.CallOriginal();
    if (NativeRenderStatePublicationWanted()) PublishProducedRenderState(call.base(), device, kDepthTargetSetter);
  });
}

}  // namespace

bool InstallTargetSetters() {
  // Both installs are tried even if the first fails, so one setter can be in place while the
  // result is false.
  int installed = 0;
  installed += InstallGuestOverride(g_colour_target, &sub_82137F98) ? 1 : 0;
  installed += InstallGuestOverride(g_depth_target, &sub_82137CB8) ? 1 : 0;
  kuv::GetLogger("core")->info("Native target setters: installed={} of 2", installed);
  return installed == 2;
}

}  // namespace qel::native
