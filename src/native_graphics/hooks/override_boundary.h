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

inline void OverrideCall::CallOriginal() {
  guest_visible_ = true;
  CallGuestPath(site_, ctx_, base_);
}

namespace detail {
inline std::atomic<bool> g_native_overrides_stopped{false};
}  // namespace detail

// Whether a failure the guest had seen stopped the renderer. Any thread.
inline bool NativeOverridesStopped() { return detail::g_native_overrides_stopped.load(std::memory_order_acquire); }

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
  if (NativeOverridesStopped()) {
    CallGuestPath(site, ctx, base);
    return;
  }
  OverrideCall call(site, ctx, base);
  bool guest_path = false;
  try {
    std::forward<Body>(body)(call);
    return;
  } catch (const kuv::system::GuestThreadExit&) {
    throw;
  } catch (const std::exception& error) {
    guest_path = HandleOverrideFailure(call, error.what());
  } catch (...) {
    guest_path = HandleOverrideFailure(call, "unknown exception");
  }
  // Outside the handler: the guest's routine may end its thread.
  if (guest_path) CallGuestPath(site, ctx, base);
}

// For tests: lets overrides run their bodies again.
void ResetNativeOverridesStoppedForTest();

}  // namespace qel::native
