#include "native_graphics/hooks/frame/engine_step_dispatch.h"

#include <array>
#include <cstddef>
#include <exception>

#include <spdlog/spdlog.h>

#include "diagnostic_switches.h"
#include "guest_state_hash.h"
#include "kuv/logging.h"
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

// Only the main loop's call takes the thread's grant; the steps the
// guest routine is given.
std::uint32_t TakeGrant(OverrideCall& call, const NativeEngineStepGrant& grant) {
  PPCContext& ctx = call.ctx();
  if (ctx.lr != kStepDispatchFromEngineLoop || !grant.active) return ctx.r4.u32;
  call.MarkGuestVisible();
  ctx.r4.u64 = grant.steps;
  return grant.steps;
}

void StepDispatchBody(OverrideCall& call) {
  NativeEngineThreadState& thread = ThisEngineThreadState();
  const std::uint32_t steps = TakeGrant(call, thread.grant);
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

// Apart, so that the plain dispatch below saves no registers for it.
[[gnu::noinline]] void FullStepDispatch(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_step_dispatch, ctx, base, &StepDispatchBody);
}

// Most dispatches have nothing to do but pass the grant on: the thread had
// its first dispatch, and the console's pump, every diagnostic switch, the
// frame trace and the hash trace are off. Against a guest step of ~50 ns each call, saved register
// and load on the way counts, so such a dispatch reads the thread's state
// without making it and goes straight to the guest routine.
void StepDispatch(PPCContext& ctx, std::uint8_t* base) {
  NativeEngineThreadState* thread = FindEngineThreadState();
  // Nothing before the boundary below can fail: these only load.
  if (thread != nullptr && thread->qos_applied && DiagnosticSwitchesOff() && !console::EngineStepPumpActive() &&
      FrameTraceKnownOff() && gate::HashTraceOff()) [[likely]] {
    RunGuestOverride(g_step_dispatch, ctx, base, [thread](OverrideCall& call) {
      TakeGrant(call, thread->grant);
      call.CallOriginal();
    });
    return;
  }
  FullStepDispatch(ctx, base);
}

}  // namespace

bool InstallEngineStepDispatch() {
  // The plain dispatch looks into the thread-state slot before its
  // boundary, so the slot is made here, never there.
  try {
    (void)EngineThreadStateSlot();
  } catch (const std::exception& error) {
    kuv::GetLogger("cpu")->error("engine step dispatch: no thread slot left: {}", error.what());
    return false;
  }
  bool installed = InstallGuestOverride(g_step_dispatch, &StepDispatch);
  return InstallTimed(std::make_index_sequence<std::size(kTimedRenderRoutines)>{}) && installed;
}

}  // namespace qel::native
