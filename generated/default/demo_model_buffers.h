#pragma once

// The demo title's model buffer routines (demo_model_buffers.cpp).

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::demo {

// Builds the scratch pair at frame 100 of every 600 and destroys it at 400.
void StepDemoModelBuffers(PPCContext& ctx, std::uint8_t* base, std::uint32_t frame);

}  // namespace qel::demo

void sub_821D4700(PPCContext& ctx, std::uint8_t* base);  // model buffer allocator
void sub_821D3EA0(PPCContext& ctx, std::uint8_t* base);  // model buffer release
void sub_821D7530(PPCContext& ctx, std::uint8_t* base);  // vertex buffer constructor
void sub_821D76A8(PPCContext& ctx, std::uint8_t* base);  // index buffer constructor
void sub_821D7468(PPCContext& ctx, std::uint8_t* base);  // vertex buffer destructor
void sub_821D75F8(PPCContext& ctx, std::uint8_t* base);  // index buffer destructor
