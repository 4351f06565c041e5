#include "native_graphics/hooks/frame/render_state_setter_overrides.h"

#include <array>
#include <atomic>
#include <exception>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/runtime/function_table.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/native_render_state_publication.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/materials/native_render_state_ownership.h"

namespace qel::native {
namespace {

std::array<std::atomic<PPCFunc*>, 6> g_originals{};
// The scene manager's device pointer.
constexpr std::uint32_t kSceneDeviceField = 0x04;

template <int Field>
void SetterOverride(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t device = ctx.r3.u32;
  if (PPCFunc* original = g_originals[Field].load()) original(ctx, base);
  try {
    const GuestReader reader(base);
    PublishNativeRenderStateWith(BridgeInstance().mutex, BridgeInstance().render_state->publications, reader, device,
                                 kRenderStateSetterAddresses[Field]);
  } catch (const std::exception& error) {
    // Publication reports its own faults; this is the reader's.
    kuv::GetLogger("core")->error("Native render-state publication failed: device={:#x}, producer={:#x}, error={}",
                                  device, kRenderStateSetterAddresses[Field], error.what());
  }
}

constexpr PPCFunc* kOverrides[6] = {&SetterOverride<0>, &SetterOverride<1>, &SetterOverride<2>,
                                    &SetterOverride<3>, &SetterOverride<4>, &SetterOverride<5>};

}  // namespace

bool InstallRenderStateSetterOverrides() {
  bool all = true;
  for (int field = 0; field < 6; ++field) {
    PPCFunc* previous = kuv::runtime::InstallOverride(kRenderStateSetterAddresses[field], kOverrides[field]);
    if (previous == kOverrides[field]) continue;
    if (previous == nullptr) {
      all = false;
      continue;
    }
    g_originals[field] = previous;
  }
  return all;
}

void AuditSceneRenderState(std::uint8_t* base, std::uint32_t scene) noexcept {
  if (!FLAGS_qel_native_render_state_audit_storage_()) return;
  std::uint32_t device = 0;
  try {
    const GuestReader reader(base);
    device = ReadGuestU32(reader, scene + kSceneDeviceField);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    AuditNativeRenderState(BridgeInstance().render_state->publications, device, ReadGuestDeviceRenderWords(reader, device));
  } catch (const std::exception& error) {
    kuv::GetLogger("core")->error("Native render-state ownership audit failed: device={:#x}, error={}", device,
                                  error.what());
  }
}

}  // namespace qel::native
