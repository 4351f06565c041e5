#pragma once

// The console's pump around each engine step dispatch; the step-dispatch
// override calls it on the engine thread. Nothing leaves it.

#include <atomic>
#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::console {

namespace step_pump_detail {
// Set once the service is initialized or a test put its hooks in place;
// never cleared.
inline std::atomic<bool> g_pump_active{false};
}  // namespace step_pump_detail

// False while neither call below has anything to do (no service yet, no
// test hooks), so that the dispatch may skip both with one load. Any thread.
inline bool EngineStepPumpActive() { return step_pump_detail::g_pump_active.load(std::memory_order_relaxed); }

void OnEngineStepBegin(PPCContext& ctx, std::uint8_t* base, std::uint32_t steps);
void OnEngineStepEnd(PPCContext& ctx, std::uint8_t* base, std::uint32_t steps);

// Tests of the dispatch put their own in place of the program's service
// (null restores it).
using EngineStepHook = void (*)(PPCContext& ctx, std::uint8_t* base, std::uint32_t steps);
void SetEngineStepHooksForTest(EngineStepHook begin, EngineStepHook end);

}  // namespace qel::console
