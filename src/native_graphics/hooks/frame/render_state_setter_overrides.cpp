#include "native_graphics/hooks/frame/render_state_setter_overrides.h"

#include <array>
#include <atomic>
#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/native_render_state_publication.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/materials/native_render_state_ownership.h"

namespace qel::native {
namespace {

// The scene manager's device pointer.
constexpr std::uint32_t kSceneDeviceField = 0x04;

template <std::size_t Index>
struct SetterOverride {
  static constexpr std::uint32_t kAddress = kRenderStateSetterAddresses[Index];
  static inline GuestOverride site{"render-state setter", kAddress};

  // The guest setter, then the words it owns into the owned table; a
  // failed publication is told, the guest's setter has already run.
  static void Hook(PPCContext& ctx, std::uint8_t* base) {
    // With publication off the override is the guest setter and one option
    // test: no host code runs that the boundary would have to catch.
    if (!NativeRenderStatePublicationWanted()) {
      CallGuestPath(site, ctx, base);
      return;
    }
    RunGuestOverride(site, ctx, base, [](OverrideCall& call) {
      const std::uint32_t device = call.ctx().r3.u32;
      call.CallOriginal();
      try {
        Bridge& bridge = BridgeInstance();
        PublishNativeRenderStateWith(bridge.mutex, bridge.render_state->publications, GuestReader(call.base()),
                                     device, kAddress);
      } catch (const std::exception& error) {
        // Publication reports its own faults; this is the reader's.
        kuv::GetLogger("core")->error("Native render-state publication failed: device={:#x}, producer={:#x}, error={}",
                                      device, kAddress, error.what());
      }
    });
  }
};

template <std::size_t... Index>
std::size_t InstallAll(std::index_sequence<Index...>) {
  std::size_t installed = 0;
  ((installed += InstallGuestOverride(SetterOverride<Index>::site, &SetterOverride<Index>::Hook) ? 1 : 0), ...);
  return installed;
}

}  // namespace

bool InstallRenderStateSetterOverrides() {
  const std::size_t installed = InstallAll(std::make_index_sequence<kRenderStateSetterAddresses.size()>{});
  kuv::GetLogger("core")->info(
      "Native render-state setters: installed={} of {} (the device defaults, producer {}, publish through their own "
      "override)",
      installed + 1, kRenderStateProducers, kRenderStateProducers);
  return installed == kRenderStateSetterAddresses.size();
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
