#include "native_graphics/hooks/frame/engine_step_dispatch.h"

#include <array>
#include <cstddef>

#include "guest_state_hash.h"
#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/hook_timing/thread_qos.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/native_loop_trace.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

constexpr int kPhaseSimulationDispatch = 66;
constexpr int kPhaseResourceCoordinator = 143;

GuestOverride g_step_dispatch{"engine step dispatch", kStepDispatchAddress};

// The timing-only overrides: one site and one host function per routine.
template <std::size_t Index>
struct TimedRoutine {
  static inline GuestOverride site{"timed render routine", kTimedRenderRoutines[Index].address};
  static void Run(PPCContext& ctx, std::uint8_t* base) {
    RunGuestOverride(site, ctx, base, [](OverrideCall& call) {
      HookTiming timing(kTimedRenderRoutines[Index].phase);
      call.CallOriginal();
    });
  }
};

template <std::size_t... Index>
bool InstallTimed(std::index_sequence<Index...>) {
  bool installed = true;
  ((installed = InstallGuestOverride(TimedRoutine<Index>::site, &TimedRoutine<Index>::Run) && installed), ...);
  return installed;
}

// The step-dispatch time, added on unwinding too.
struct DispatchTime {
  explicit DispatchTime(bool on) : start(on ? HookClockNow() : -1) {}
  ~DispatchTime() {
    if (start >= 0) {
      FrameLoopTotals().step_dispatch_ns.fetch_add(static_cast<std::uint64_t>(HookClockNow() - start),
                                                   std::memory_order_relaxed);
    }
  }
  std::int64_t start;
};

// The dispatch itself: the console's step pump and the exactness gate
// around the guest simulation.
void DispatchSteps(OverrideCall& call, std::uint32_t steps) {
  PPCContext& ctx = call.ctx();
  call.MarkGuestVisible();
  const bool pump = console::EngineStepPumpActive();
  if (pump) console::OnEngineStepBegin(ctx, call.base(), steps);
  const std::uint64_t stamp = gate::BeginStepDispatchTiming();
  call.CallOriginal();
  gate::AfterStepDispatch(call.base(), steps, stamp);
  if (pump) console::OnEngineStepEnd(ctx, call.base(), steps);
}

void MeasuredDispatchSteps(OverrideCall& call, std::uint32_t steps) {
  PPCContext& ctx = call.ctx();
  NativeLoopTrace trace("step_dispatch", ctx.r3.u32, ctx.lr, steps);
  const bool traced = FrameTraceOn();
  if (traced) FrameLoopTotals().steps.fetch_add(steps, std::memory_order_relaxed);
  DispatchTime time(traced);
  {
    HookTiming coordinator(kPhaseResourceCoordinator);
    HookTiming dispatch(kPhaseSimulationDispatch);
    EngineRegionScope region(kEngineRegionDispatch, steps, ctx.fpscr);
    DispatchSteps(call, steps);
  }
  ProbeEngineRegionCore(kEngineRegionDispatch);
}

void StepDispatchBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  std::uint32_t steps = ctx.r4.u32;
  NativeEngineThreadState& thread = ThisEngineThreadState();
  // Only the main loop's call takes the thread's grant.
  if (ctx.lr == kStepDispatchFromEngineLoop && thread.grant.active) {
    call.MarkGuestVisible();
    steps = thread.grant.steps;
    ctx.r4.u64 = steps;
  }
  // Once per thread, remembered beside the grant so that later dispatches
  // read no second thread slot.
  if (!thread.qos_applied) {
    ApplyNativeThreadQos(NativeThreadRole::engine);
    thread.qos_applied = true;
  }
  // Every instrument below off (region 0 with its calibration too): under
  // Wine that saves most of the dispatch's cost.
  if (FrameLoopInstrumentsOff()) {
    DispatchSteps(call, steps);
  } else {
    MeasuredDispatchSteps(call, steps);
  }
}

void StepDispatch(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_step_dispatch, ctx, base, &StepDispatchBody); }

}  // namespace

bool InstallEngineStepDispatch() {
  bool installed = InstallGuestOverride(g_step_dispatch, &StepDispatch);
  return InstallTimed(std::make_index_sequence<std::size(kTimedRenderRoutines)>{}) && installed;
}

}  // namespace qel::native
