#pragma once

// The boundary between translated guest code and an override's body: no
// host exception leaves an override. A failing body is logged (per
// override: the first 10 failures, then the 16th, 32nd, 64th, ...) and the
// call finishes one of two ways:
// - nothing guest-visible happened yet: the guest path, i.e. the displaced
//   routine runs as if there were no override;
// - the guest already saw some of the body's effects, so its own routine
//   cannot run again: the renderer stops (reported once, the user is told
//   and the program closes), and from then on every override takes the
//   guest path.
// A guest thread's exit (kuv::system::GuestThreadExit) is the guest's own
// and passes through.
//
//   void SceneClearOverride(PPCContext& ctx, std::uint8_t* base) {
//     RunGuestOverride(g_scene_clear, ctx, base, [](OverrideCall& call) {
//       ... read guest records, record natively ...
//       call.CallOriginal();
//     });
//   }

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>

#include "kuv/ppc/ppc_context.h"
#include "kuv/system/xthread.h"
#include "native_graphics/hooks/guest_override.h"

namespace qel::native {

// What a body is given. The body changes the guest's registers or memory
// only after MarkGuestVisible (CallOriginal marks on its own).
class OverrideCall final {
 public:
  OverrideCall(GuestOverride& site, PPCContext& ctx, std::uint8_t* base) : site_(site), ctx_(ctx), base_(base) {}
  OverrideCall(const OverrideCall&) = delete;
  OverrideCall& operator=(const OverrideCall&) = delete;

  PPCContext& ctx() { return ctx_; }
  std::uint8_t* base() { return base_; }
  GuestOverride& site() { return site_; }

  // Before the body's first write to guest memory or to the registers.
  void MarkGuestVisible() { guest_visible_ = true; }
  bool guest_visible() const { return guest_visible_; }
  // Runs the displaced routine with the guest's registers.
  inline void CallOriginal();

 private:
  GuestOverride& site_;
  PPCContext& ctx_;
  std::uint8_t* base_;
  bool guest_visible_ = false;
};

// Calls the displaced routine, if any. Guest thread. Inline, like the
// check below, because every override call makes them.
inline void CallGuestPath(GuestOverride& site, PPCContext& ctx, std::uint8_t* base) {
  if (PPCFunc* original = site.original.load(std::memory_order_acquire)) original(ctx, base);
}

namespace detail {
inline std::atomic<bool> g_native_overrides_stopped{false};
inline std::atomic<bool> g_native_overrides_closing{false};
// Override bodies running host code now; a body's guest routine does not
// count, so a close never waits for guest code.
inline std::atomic<std::int64_t> g_native_overrides_running{0};

// Thrown by CallOriginal when the close came while the guest routine ran:
// the rest of the body would reach a renderer that is going away. No
// std::exception, so that a body's own handlers let it pass.
struct OverridesClosing {};

struct RunningBody {
  RunningBody() { g_native_overrides_running.fetch_add(1, std::memory_order_seq_cst); }
  ~RunningBody() { g_native_overrides_running.fetch_sub(1, std::memory_order_seq_cst); }
  RunningBody(const RunningBody&) = delete;
  RunningBody& operator=(const RunningBody&) = delete;
};

struct GuestRoutineRuns {
  GuestRoutineRuns() { g_native_overrides_running.fetch_sub(1, std::memory_order_seq_cst); }
  ~GuestRoutineRuns() { g_native_overrides_running.fetch_add(1, std::memory_order_seq_cst); }
  GuestRoutineRuns(const GuestRoutineRuns&) = delete;
  GuestRoutineRuns& operator=(const GuestRoutineRuns&) = delete;
};
}  // namespace detail

inline void OverrideCall::CallOriginal() {
  guest_visible_ = true;
  {
    const detail::GuestRoutineRuns guest;
    CallGuestPath(site_, ctx_, base_);
  }
  if (detail::g_native_overrides_closing.load(std::memory_order_seq_cst)) throw detail::OverridesClosing{};
}

// Whether a failure the guest had seen stopped the renderer. Any thread.
inline bool NativeOverridesStopped() { return detail::g_native_overrides_stopped.load(std::memory_order_acquire); }
// Whether the program is closing: the renderer is going away under the
// guest's threads. Any thread.
inline bool NativeOverridesClosing() { return detail::g_native_overrides_closing.load(std::memory_order_acquire); }

// Before the renderer is released at a close: from here on every override
// call takes the guest path; bodies running host code get up to `wait` to
// finish, a body whose guest routine is running ends when it returns, and
// a body that still fails because the renderer went away ends quietly
// (logged at debug level, no renderer stop reported), so a close never
// reads as a failure. True when no body was left running. UI thread.
bool CloseNativeOverrides(std::chrono::milliseconds wait = std::chrono::milliseconds(500));

// Logs the failure (rate-limited); true when the call is to finish through
// the guest path, false when the failure stopped the renderer instead.
// Guest thread; takes the renderer-stopped callback's mutex at most.
bool HandleOverrideFailure(OverrideCall& call, std::string_view what) noexcept;

// A failure after the guest routine (or its exact host form) ran to its
// end: logged at the same rate, and the call simply ends, since the guest
// saw the routine's effect once and nothing of it is half done. Guest
// thread.
void NoteOverrideFailureAfterGuestRoutine(GuestOverride& site, std::string_view what) noexcept;

// Runs body(OverrideCall&) for one call of the override. Guest thread, the
// one that called the routine; takes no lock itself and holds none while
// the guest path runs.
template <class Body>
void RunGuestOverride(GuestOverride& site, PPCContext& ctx, std::uint8_t* base, Body&& body) {
  if (NativeOverridesStopped() || NativeOverridesClosing()) {
    CallGuestPath(site, ctx, base);
    return;
  }
  bool guest_path = false;
  {
    const detail::RunningBody running;
    // The close may have come between the check above and the count.
    if (detail::g_native_overrides_closing.load(std::memory_order_seq_cst)) {
      guest_path = true;
    } else {
      OverrideCall call(site, ctx, base);
      try {
        std::forward<Body>(body)(call);
        return;
      } catch (const kuv::system::GuestThreadExit&) {
        throw;
      } catch (const detail::OverridesClosing&) {
        return;  // the guest routine ran whole
      } catch (const std::exception& error) {
        guest_path = HandleOverrideFailure(call, error.what());
      } catch (...) {
        guest_path = HandleOverrideFailure(call, "unknown exception");
      }
    }
  }
  // Outside the handler: the guest's routine may end its thread.
  if (guest_path) CallGuestPath(site, ctx, base);
}

// For tests: lets overrides run their bodies again, also after a close.
void ResetNativeOverridesStoppedForTest();

}  // namespace qel::native
