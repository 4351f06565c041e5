/*
 * Wraps the guest's skeletal update so that the translated routine runs with the updated object
 * recorded in the thread's state and, when timing is on, has its duration counted.
 * RunSkeletalUpdate saves the outer object, runs the original, restores the outer object and only
 * then counts. The installer puts this entry in place together with the evaluation, propagation
 * and multiply overrides.
 */
#include "native_graphics/hooks/animation/skeletal_update.h"

#include <atomic>
#include <exception>

#include "native_graphics/hooks/animation/skeletal_evaluation.h"
#include "native_graphics/hooks/animation/skeletal_multiply.h"
#include "native_graphics/hooks/animation/skeletal_options.h"
#include "native_graphics/hooks/animation/skeletal_propagation.h"
#include "native_graphics/hooks/animation/skeletal_thread_state.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::native {
namespace {

std::atomic<SkeletalClock> g_update_clock{&SkeletalNowNs};

// The destructor restores the outer object on a normal return and on an exception alike. If an
// update of A starts one of B, the field reads A, then B, then A again.
struct RestoreUpdateObject {
  SkeletalThreadState& state;
  std::uint32_t outer;
  ~RestoreUpdateObject() { state.update_object = outer; }
};

void CountUpdate(SkeletalThreadState& state, std::int64_t t0, SkeletalClock now) {
  const std::int64_t t1 = now();
  state.times.update_calls += 1;
  state.times.update_ms += SkeletalElapsedMs(t0, t1);
  MaybeReportTimes(state.times, t1);
}

// A failure before the translated routine finishes through it (without the
// object recorded); one after it is logged and the call ends.
void RunSkeletalUpdate(OverrideCall& call) {
  SkeletalThreadState& state = ThisThreadSkeletalState();
  const bool timing = FLAGS_qel_native_hook_timings_storage_();
  // Loaded once, so both stamps come from the same clock even if the test setter swaps it during
  // the update. Null doubles as the mark that timing is off.
  const SkeletalClock now = timing ? g_update_clock.load(std::memory_order_relaxed) : nullptr;
  const std::int64_t t0 = timing ? now() : 0;
  {
    const RestoreUpdateObject restore{state, state.update_object};
    // Read before the call, because the routine may overwrite r3.
    state.update_object = call.ctx().r3.u32;
    call.CallOriginal();
  }
  if (now == nullptr) return;
  // The update ran whole: a failing count must not run it again.
  try {
    CountUpdate(state, t0, now);
  } catch (const std::exception& error) {
    NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
  } catch (...) {
    NoteOverrideFailureAfterGuestRoutine(call.site(), "unknown exception");
  }
}

}  // namespace

GuestOverride& SkeletalUpdateOverride() {
  static GuestOverride site{"skeletal update", 0x8210B4E8};
  return site;
}

void sub_8210B4E8(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(SkeletalUpdateOverride(), ctx, base, [](OverrideCall& call) { RunSkeletalUpdate(call); });
}

void SetSkeletalUpdateClockForTest(SkeletalClock now) {
  g_update_clock.store(now != nullptr ? now : &SkeletalNowNs, std::memory_order_relaxed);
}

bool InstallSkeletalOverrides() {
  bool installed = InstallGuestOverride(SkeletalUpdateOverride(), &sub_8210B4E8);
  // The install call stands left of &&, so one failure does not keep the remaining overrides from
  // being installed.
  installed = InstallGuestOverride(SkeletalEvaluationOverride(), &sub_821CE848) && installed;
  installed = InstallGuestOverride(SkeletalPropagationOverride(), &sub_821D1688) && installed;
  installed = InstallGuestOverride(SkeletalMultiplyOverride(), &sub_821C8198) && installed;
  return installed;
}

}  // namespace qel::native
