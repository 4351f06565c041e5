#include "native_graphics/hooks/animation/skeletal_update.h"

#include "native_graphics/hooks/animation/skeletal_evaluation.h"
#include "native_graphics/hooks/animation/skeletal_multiply.h"
#include "native_graphics/hooks/animation/skeletal_options.h"
#include "native_graphics/hooks/animation/skeletal_propagation.h"
#include "native_graphics/hooks/animation/skeletal_thread_state.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::native {

GuestOverride& SkeletalUpdateOverride() {
  static GuestOverride site{"skeletal update", 0x8210B4E8};
  return site;
}

// Two thread-local stores around the guest call; the clock only with
// timings on. The translated routine does the work (and adds no failure),
// so it runs outside the override boundary's bookkeeping.
void sub_8210B4E8(PPCContext& ctx, std::uint8_t* base) {
  SkeletalThreadState& state = ThisThreadSkeletalState();
  const std::uint32_t outer = state.update_object;
  state.update_object = ctx.r3.u32;
  struct Restore {
    SkeletalThreadState& state;
    std::uint32_t outer;
    ~Restore() { state.update_object = outer; }
  };
  if (!FLAGS_qel_native_hook_timings_storage_()) {
    const Restore restore{state, outer};
    CallGuestPath(SkeletalUpdateOverride(), ctx, base);
    return;
  }
  const std::int64_t t0 = SkeletalNowNs();
  {
    const Restore restore{state, outer};
    CallGuestPath(SkeletalUpdateOverride(), ctx, base);
  }
  const std::int64_t t1 = SkeletalNowNs();
  state.times.update_calls += 1;
  state.times.update_ms += SkeletalElapsedMs(t0, t1);
  MaybeReportTimes(state.times, t1);
}

bool InstallSkeletalOverrides() {
  bool installed = InstallGuestOverride(SkeletalUpdateOverride(), &sub_8210B4E8);
  installed = InstallGuestOverride(SkeletalEvaluationOverride(), &sub_821CE848) && installed;
  installed = InstallGuestOverride(SkeletalPropagationOverride(), &sub_821D1688) && installed;
  installed = InstallGuestOverride(SkeletalMultiplyOverride(), &sub_821C8198) && installed;
  return installed;
}

}  // namespace qel::native
