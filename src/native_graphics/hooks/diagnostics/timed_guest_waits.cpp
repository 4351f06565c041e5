/*
 * Makes one hook per entry of the address table, with the table index as a template argument
 * because a hook receives only the registers and the memory base. Each hook sets the thread's
 * current-hook mark, runs the guest routine, and leaves the timing and the restoring of the mark
 * to a local object's destructor.
 */
#include "native_graphics/hooks/diagnostics/timed_guest_waits.h"

#include <cstddef>
#include <utility>

#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/hook_timing/load_trace_counters.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::native {
namespace {

template <std::size_t Index>
struct TimedGuestWait {
  static constexpr std::uint32_t kAddress = kTimedGuestWaitAddresses[Index];
  static inline GuestOverride site{"timed guest wait", kAddress};

  static void Hook(PPCContext& ctx, std::uint8_t* base) {
    RunGuestOverride(site, ctx, base, [](OverrideCall& call) {
      HookThreadState& state = ThisThreadHookState();
      // Finishes the scope while the hook is still marked (the region's wait
      // table keys by it), then restores it; also when the routine throws.
      struct Marked {
        HookThreadState& state;
        std::uint32_t saved;
        HookTiming timing{kPhaseGuestWait};
        // Read once per call, so switching the trace on during a wait cannot produce a duration
        // measured from a start of 0.
        bool traced = FLAGS_qel_native_load_trace_storage_();
        std::int64_t start = traced ? HookClockNow() : 0;
        ~Marked() {
          if (traced) {
            const auto waited = static_cast<std::uint64_t>(HookClockNow() - start);
            NativeLoadTraceCounters().guest_waits.fetch_add(1, std::memory_order_relaxed);
            ThisThreadLoadTraceTotals().guest_wait_ns.fetch_add(waited, std::memory_order_relaxed);
          }
          timing.Finish();
          state.current_hook = saved;
        }
      };
      // Saved because waits can nest inside another hook, whose address must be back in place
      // afterwards.
      const std::uint32_t saved = state.current_hook;
      state.current_hook = kAddress;
      Marked marked{state, saved};
      call.CallOriginal();
    });
  }
};

template <std::size_t... Index>
bool InstallAll(std::index_sequence<Index...>) {
  // The fold below installs in table order and goes on past a failed slot, so one missing address
  // does not leave the later ones unhooked.
  bool installed = true;
  ((installed = InstallGuestOverride(TimedGuestWait<Index>::site, &TimedGuestWait<Index>::Hook) && installed), ...);
  return installed;
}

}  // namespace

bool InstallTimedGuestWaits() { return InstallAll(std::make_index_sequence<kTimedGuestWaitAddresses.size()>{}); }

}  // namespace qel::native
