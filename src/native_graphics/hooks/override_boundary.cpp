/*
 * Decides how a call ends once an override's body has failed, and shuts the overrides down at a
 * close. RunGuestOverride hands a failure to HandleOverrideFailure and runs the guest routine only
 * if that returns true. The stopped and closing flags set here are what RunGuestOverride checks
 * before it starts another body, and the running count tells the close when the bodies are done.
 */
#include "native_graphics/hooks/override_boundary.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <string>
#include <thread>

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
  if (NativeOverridesClosing()) {
    try {
      kuv::GetLogger("core")->debug("override \"{}\" at {:08X} ended by the close: {}", site.name, site.guest_address,
                                    what);
    } catch (...) {
    }
    // A close neither counts the failure nor stops the renderer, but a routine whose effects the
    // guest has partly seen still must not run again.
    return !call.guest_visible();
  }
  // fetch_add returns the old value, so adding 1 numbers this failure; threads failing together
  // get different numbers. Relaxed order is enough because no other data depends on the count.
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
  if (NativeOverridesClosing()) return;
  const std::uint64_t count = site.failures.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!FailureIsLogged(count)) return;
  try {
    kuv::GetLogger("core")->error("override \"{}\" at {:08X} failed after the guest routine: {} (failure {})",
                                  site.name, site.guest_address, what, count);
  } catch (...) {
  }
}

bool CloseNativeOverrides(std::chrono::milliseconds wait) {
  // The flag is set before the count is read, while a starting body raises the count before it
  // reads the flag. With sequentially consistent order at least one side sees the other, so no
  // body slips past unnoticed.
  const bool first = !detail::g_native_overrides_closing.exchange(true, std::memory_order_seq_cst);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (detail::g_native_overrides_running.load(std::memory_order_seq_cst) > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Read again because the loop may have ended at the deadline. The count can also rise during a
  // close, when a guest routine returns into its body.
  const std::int64_t running = detail::g_native_overrides_running.load(std::memory_order_seq_cst);
  if (first) {
    kuv::GetLogger("core")->info(
        "Native overrides closed: guest calls take the guest path from here on ({} bodies still running)",
        std::max<std::int64_t>(running, 0));
  }
  return running <= 0;
}

void ResetNativeOverridesStoppedForTest() {
  g_stopped.store(false, std::memory_order_release);
  detail::g_native_overrides_closing.store(false, std::memory_order_release);
}

}  // namespace qel::native
