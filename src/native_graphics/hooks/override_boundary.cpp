#include "native_graphics/hooks/override_boundary.h"

#include <atomic>
#include <bit>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/presentation/native_renderer_stop.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kLoggedFailuresBeforeThinning = 10;

std::atomic<bool>& g_stopped = detail::g_native_overrides_stopped;

bool FailureIsLogged(std::uint64_t count) {
  return count <= kLoggedFailuresBeforeThinning || std::has_single_bit(count);
}

}  // namespace

bool HandleOverrideFailure(OverrideCall& call, std::string_view what) noexcept {
  GuestOverride& site = call.site();
  const std::uint64_t count = site.failures.fetch_add(1, std::memory_order_relaxed) + 1;
  try {
    if (FailureIsLogged(count)) {
      kuv::GetLogger("core")->error("override \"{}\" at {:08X} failed: {} (failure {}{})", site.name,
                                    site.guest_address, what, count,
                                    call.guest_visible() ? ", after guest-visible changes" : "");
    }
    if (!call.guest_visible()) return true;
    // Only the first such failure reports; later calls take the guest path.
    if (!g_stopped.exchange(true, std::memory_order_acq_rel)) {
      ReportNativeRendererStopped(fmt::format("override \"{}\" failed: {}", site.name, what));
    }
  } catch (...) {
    // Nothing may leave toward the guest; the decision stands without its log.
    if (call.guest_visible()) g_stopped.store(true, std::memory_order_release);
  }
  return !call.guest_visible();
}

void NoteOverrideFailureAfterGuestRoutine(GuestOverride& site, std::string_view what) noexcept {
  const std::uint64_t count = site.failures.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!FailureIsLogged(count)) return;
  try {
    kuv::GetLogger("core")->error("override \"{}\" at {:08X} failed after the guest routine: {} (failure {})",
                                  site.name, site.guest_address, what, count);
  } catch (...) {
  }
}

void ResetNativeOverridesStoppedForTest() { g_stopped.store(false, std::memory_order_release); }

}  // namespace qel::native
