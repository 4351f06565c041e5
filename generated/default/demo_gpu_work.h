#pragma once

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::demo {

// At device creation: the display gamma, once, through both gamma routines.
void StartDemoGpuWork(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo

// The GPU bookkeeping routines (demo_gpu_work.cpp).
void sub_82142050(PPCContext& ctx, std::uint8_t* base);  // 256-entry gamma ramp
void sub_82142130(PPCContext& ctx, std::uint8_t* base);  // piecewise gamma ramp
void sub_821A8100(PPCContext& ctx, std::uint8_t* base);  // demo: gamma load
