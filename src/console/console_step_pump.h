#pragma once

// The console's pump around each engine step dispatch; the step-dispatch
// override calls it on the engine thread. Nothing leaves it.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::console {

void OnEngineStepBegin(PPCContext& ctx, std::uint8_t* base, std::uint32_t steps);
void OnEngineStepEnd(PPCContext& ctx, std::uint8_t* base, std::uint32_t steps);

// Tests of the dispatch put their own in place of the program's service
// (null restores it).
using EngineStepHook = void (*)(PPCContext& ctx, std::uint8_t* base, std::uint32_t steps);
void SetEngineStepHooksForTest(EngineStepHook begin, EngineStepHook end);

}  // namespace qel::console
