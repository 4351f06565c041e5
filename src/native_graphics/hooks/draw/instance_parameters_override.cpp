#include "native_graphics/hooks/draw/instance_parameters_override.h"

#include <map>
#include <stdexcept>

#include "native_graphics/hooks/guest_override.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::native {
namespace {

GuestOverride g_instance{"sub_821D9600", kGuestInstanceSetup};

struct PublishedShader {
  std::uint32_t shader = 0;
  bool published = false;
};
std::map<std::uint32_t, PublishedShader>& PublishedShaders() {
  static std::map<std::uint32_t, PublishedShader> table;
  return table;
}

}  // namespace

void sub_821D9600(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_instance, ctx, base, [](OverrideCall& call) { call.CallOriginal(); });
}

void ObserveNativeSceneOwnership(PPCContext& ctx, std::uint8_t* base) { sub_821D9600(ctx, base); }

bool InstallInstanceParametersOverride() { return InstallGuestOverride(g_instance, &sub_821D9600); }

void ApplyNativeInstanceParametersLocked(Bridge&, const GuestReader&, std::uint32_t, std::uint32_t) {}

void PublishNativeVertexShaderBindingLocked(std::uint32_t device, std::uint32_t shader) {
  PublishedShaders()[device] = {shader, true};
}

void WithdrawNativeVertexShaderBindingLocked(std::uint32_t device) { PublishedShaders()[device].published = false; }

std::uint32_t FindPublishedVertexShaderBinding(std::uint32_t device) {
  const PublishedShader& entry = PublishedShaders().at(device);
  if (!entry.published) throw std::runtime_error("native vertex shader binding not published");
  return entry.shader;
}

NativeInstanceCounters& NativeInstanceCountersLocked() {
  static NativeInstanceCounters counters;
  return counters;
}

void ResetNativeInstanceStateForTest() {
  PublishedShaders().clear();
  NativeInstanceCountersLocked() = {};
}

}  // namespace qel::native
