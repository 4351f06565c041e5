/*
 * Connects guest routines to the native resource bodies. Each routine has a GuestOverride site and
 * a host function named after it; InstallResourceHooks puts the host functions in place, and from
 * then on a guest call goes through the host function into RunGuestOverride with its site and
 * body. The three texture loader stages share one body and differ by a phase number. The render
 * target begin has its body here, because it also feeds the post chain recorder.
 */
#include "native_graphics/hooks/resources/resource_overrides.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/resources/resource_hook_bodies.h"
#include "native_graphics/hooks/resources/resource_hook_gates.h"
#include "native_graphics/post/native_post_chain_recorder.h"

namespace qel::native {
namespace {

// Phase numbers handed to TimedTextureLoaderBody, which is how the shared body tells its three
// guest routines apart.
constexpr int kPhaseUpload2d = 139;
constexpr int kPhaseUploadVolume = 140;
constexpr int kPhasePrepare = 141;

// The sites live at namespace scope because they are used as template reference arguments, which
// need static storage. Each name and address must belong to the same guest routine as the host
// function paired with it in InstallResourceHooks.
GuestOverride g_shader_set{"sub_821B6880", 0x821B6880};
GuestOverride g_shader_owner_release{"sub_820AB2F8", 0x820AB2F8};
GuestOverride g_texture_import{"sub_82201458", 0x82201458};
GuestOverride g_texture_upload2d{"sub_821FFB38", 0x821FFB38};
GuestOverride g_texture_upload_volume{"sub_822001E0", 0x822001E0};
GuestOverride g_texture_prepare{"sub_822009B0", 0x822009B0};
GuestOverride g_texture_allocation{"sub_8213B730", 0x8213B730};
GuestOverride g_resource_release{"sub_82134220", 0x82134220};
GuestOverride g_device_surface{"sub_8213B850", 0x8213B850};
GuestOverride g_render_resolution{"sub_82139A40", 0x82139A40};
GuestOverride g_render_target{"sub_821B8C30", 0x821B8C30};
GuestOverride g_render_target_end{"sub_821B88B0", 0x821B88B0};
GuestOverride g_device_render_state{"sub_82139638", 0x82139638};
GuestOverride g_device_render_state_release{"sub_82139760", 0x82139760};
GuestOverride g_blend_factor{"sub_82135418", 0x82135418};
GuestOverride g_colour_clear{"sub_821340D0", 0x821340D0};
// The post chain's target begin: recorded for an audited chain, then the
// scope every native post draw relies on.
GuestOverride g_render_target_begin{"sub_821B8828", 0x821B8828};

// Records the begin if a recorder is active on the post chain, runs the guest routine, then opens
// the native scope. EndRenderTarget later closes that scope and throws on a mismatch internally,
// so begins and ends must pass through the hooks in pairs.
void BeginRenderTargetBody(OverrideCall& call) {
  // Kept from before the call, because r3 may be overwritten by the guest routine and the scope
  // must carry the same owner that the end will name.
  const std::uint32_t target = call.ctx().r3.u32;
  // Does not depend on the shader-bridge gate: an active recorder sees the begin even when no
  // native scope is pushed.
  if (PostChainRecorder* recorder = ActivePostRecorder()) RecordPostTargetBegin(*recorder, target);
  call.CallOriginal();
  if (!ShaderBridgeGateOpen()) return;
  // The guest routine has already run, so a failure here is logged and goes no further.
  try {
    PushNativeRenderTargetScope(target);
  } catch (const std::exception& error) {
    kuv::GetLogger("core")->error("Native render target begin: {}", error.what());
  }
}

// Site and body are template arguments, so each pairing becomes its own function and no lookup is
// needed at run time.
template <GuestOverride& Site, void (*Body)(OverrideCall&)>
void Override(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(Site, ctx, base, Body);
}

template <GuestOverride& Site, int Phase>
void TimedLoaderOverride(PPCContext& ctx, std::uint8_t* base) {
  // Phase is a template argument, so the lambda captures nothing and can still be passed where a
  // plain function pointer is expected.
  RunGuestOverride(Site, ctx, base, [](OverrideCall& call) { TimedTextureLoaderBody(call, Phase); });
}

}  // namespace

// Named after the guest routines they stand in for.
void sub_821B6880(PPCContext& ctx, std::uint8_t* base) { Override<g_shader_set, CreateShaderSetBody>(ctx, base); }
// A host function takes the guest's register context and memory base unchanged; arguments and
// results travel in the registers of ctx.
void sub_820AB2F8(PPCContext& ctx, std::uint8_t* base) {
  Override<g_shader_owner_release, ReleaseShaderOwnerBody>(ctx, base);
}
void sub_82201458(PPCContext& ctx, std::uint8_t* base) { Override<g_texture_import, ImportTexture>(ctx, base); }
void sub_821FFB38(PPCContext& ctx, std::uint8_t* base) {
  TimedLoaderOverride<g_texture_upload2d, kPhaseUpload2d>(ctx, base);
}
void sub_822001E0(PPCContext& ctx, std::uint8_t* base) {
  TimedLoaderOverride<g_texture_upload_volume, kPhaseUploadVolume>(ctx, base);
}
void sub_822009B0(PPCContext& ctx, std::uint8_t* base) {
  TimedLoaderOverride<g_texture_prepare, kPhasePrepare>(ctx, base);
}
void sub_8213B730(PPCContext& ctx, std::uint8_t* base) {
  Override<g_texture_allocation, TextureAllocationBody>(ctx, base);
}
void sub_82134220(PPCContext& ctx, std::uint8_t* base) { Override<g_resource_release, ResourceReleaseBody>(ctx, base); }
void sub_8213B850(PPCContext& ctx, std::uint8_t* base) { Override<g_device_surface, DeviceSurfaceBody>(ctx, base); }
void sub_82139A40(PPCContext& ctx, std::uint8_t* base) {
  Override<g_render_resolution, RenderResolutionBody>(ctx, base);
}
void sub_821B8C30(PPCContext& ctx, std::uint8_t* base) { Override<g_render_target, RegisterRenderTarget>(ctx, base); }
void sub_821B88B0(PPCContext& ctx, std::uint8_t* base) { Override<g_render_target_end, EndRenderTarget>(ctx, base); }
void sub_82139638(PPCContext& ctx, std::uint8_t* base) {
  Override<g_device_render_state, DeviceRenderStateAllocationBody>(ctx, base);
}
void sub_82139760(PPCContext& ctx, std::uint8_t* base) {
  Override<g_device_render_state_release, DeviceRenderStateReleaseBody>(ctx, base);
}
void sub_82135418(PPCContext& ctx, std::uint8_t* base) { Override<g_blend_factor, BlendFactorBody>(ctx, base); }
void sub_821340D0(PPCContext& ctx, std::uint8_t* base) { Override<g_colour_clear, ColourClearBody>(ctx, base); }
void sub_821B8828(PPCContext& ctx, std::uint8_t* base) {
  Override<g_render_target_begin, BeginRenderTargetBody>(ctx, base);
}

bool InstallResourceHooks() {
  struct Entry {
    GuestOverride& site;
    PPCFunc* host;
  };
  // A new hook needs a site, a host function and a row here; without the row the guest routine is
  // never redirected. The entries hold references, so installation works on the sites themselves
  // and not on copies.
  const Entry entries[] = {{g_shader_set, &sub_821B6880},
                           {g_shader_owner_release, &sub_820AB2F8},
                           {g_texture_import, &sub_82201458},
                           {g_texture_upload2d, &sub_821FFB38},
                           {g_texture_upload_volume, &sub_822001E0},
                           {g_texture_prepare, &sub_822009B0},
                           {g_texture_allocation, &sub_8213B730},
                           {g_resource_release, &sub_82134220},
                           {g_device_surface, &sub_8213B850},
                           {g_render_resolution, &sub_82139A40},
                           {g_render_target, &sub_821B8C30},
                           {g_render_target_end, &sub_821B88B0},
                           {g_device_render_state, &sub_82139638},
                           {g_device_render_state_release, &sub_82139760},
                           {g_blend_factor, &sub_82135418},
                           {g_colour_clear, &sub_821340D0},
                           {g_render_target_begin, &sub_821B8828}};
  bool all = true;
  // The install call stands to the left of &&, so one refusal does not short-circuit the rest: if
  // the third entry fails, the remaining ones are still tried and the result is false.
  for (const Entry& entry : entries) all = InstallGuestOverride(entry.site, entry.host) && all;
  return all;
}

}  // namespace qel::native
