#include "native_graphics/hooks/draw/render_state_producers.h"

#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/native_render_state_publication.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"

namespace qel::native {
namespace {

template <std::size_t Index>
struct Producer {
  static constexpr RenderStateProducer kRow = kRenderStateProducers[Index];
  static inline GuestOverride site{kRow.name, kRow.address};

  // The guest setter, then its class's word into the owned table. The
  // device is r3 before the setter ran: a setter may leave a result there.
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
      PublishProducedRenderState(call.base(), device, kRow.address);
    });
  }
};

template <std::size_t... Index>
std::size_t InstallAll(std::index_sequence<Index...>) {
  std::size_t installed = 0;
  ((installed += InstallGuestOverride(Producer<Index>::site, &Producer<Index>::Hook) ? 1 : 0), ...);
  return installed;
}

}  // namespace

void PublishProducedRenderState(std::uint8_t* base, std::uint32_t device, std::uint32_t producer) noexcept {
  try {
    Bridge& bridge = BridgeInstance();
    PublishNativeRenderStateWith(bridge.mutex, bridge.render_state->publications, GuestReader(base), device,
                                 producer);
  } catch (const std::exception& error) {
    // The publication reports its own faults; this is the reader's.
    kuv::GetLogger("core")->error("Native render-state publication failed: device={:#x}, producer={:#x}, error={}",
                                  device, producer, error.what());
  }
}

bool InstallRenderStateProducers() {
  const std::size_t installed = InstallAll(std::make_index_sequence<kRenderStateProducers.size()>{});
  kuv::GetLogger("core")->info("Native render-state producers: installed={} of {}", installed,
                               kRenderStateProducers.size());
  return installed == kRenderStateProducers.size();
}

}  // namespace qel::native
