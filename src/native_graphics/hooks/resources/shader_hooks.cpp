/*
 * Keeps native shaders matched to the guest owner that created them. Creation forgets the owner's
 * old shaders, parses the guest's set, runs the guest routine and registers the parsed effect only
 * if that succeeded; release forgets them again.
 */
#include <exception>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/resources/resource_hook_bodies.h"
#include "native_graphics/hooks/resources/resource_hook_gates.h"
#include "native_graphics/hooks/resources/resource_load_trace.h"
#include "native_graphics/hooks/resources/shader_registration.h"

namespace qel::native {
namespace {

constexpr int kPhaseShaderRegistration = 135;

}  // namespace

void CreateShaderSetBody(OverrideCall& call) {
  if (!ShaderBridgeGateOpen()) {
    call.CallOriginal();
    return;
  }
  PPCContext& ctx = call.ctx();
  const std::uint32_t owner = ctx.r3.u32;
  const std::uint32_t set = ctx.r4.u32;
  const GuestReader reader(call.base());
  Bridge& bridge = BridgeInstance();
  // A new registration never leaves the owner's old shaders behind, even
  // when it fails.
  ForgetOwner(bridge, owner);
  Effect effect;
  bool parsed = false;
  try {
    // Parsed before the guest routine runs, from the set address the caller passed. A parse
    // failure is only logged, so the guest still creates its own shaders.
    effect = ParseGuestShaderSet(reader, set);
    parsed = true;
  } catch (const std::exception& error) {
    kuv::GetLogger("core")->error("Native shader bridge: {}", error.what());
  }
  call.CallOriginal();
  // The low byte of r3 is the guest's success flag; on zero the parsed effect is dropped.
  if (!parsed || (ctx.r3.u32 & 0xFF) == 0) return;
  try {
    HookTiming timing(kPhaseShaderRegistration);
    ResourceLoadTraceSpan trace(LoadTimingCategory::ShaderRegistration);
    RegisterShaders(bridge, reader, owner, effect);
  } catch (const std::exception& error) {
    kuv::GetLogger("core")->error("Native shader bridge: {}", error.what());
  }
}

void ReleaseShaderOwnerBody(OverrideCall& call) {
  // Forgotten before the guest release, while r3 still names the owner.
  if (ShaderBridgeGateOpen()) ForgetOwner(BridgeInstance(), call.ctx().r3.u32);
  call.CallOriginal();
}

}  // namespace qel::native
