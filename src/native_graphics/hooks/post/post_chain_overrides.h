#pragma once

// The guest-path post: the finish stage override (0x820B0B80), which
// plans the frame's post chain, audits the guest's chain against the plan
// or lets a native chain take it over, and the observers of the chain's
// setters (0x821BCD58, 0x821BCE98, 0x821BCF28), technique step
// (0x821B94E8) and 2D quad (0x821A79B8). Each calls its translated routine
// exactly once. Guest threads.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/post/native_post_chain.h"

namespace qel::native {

// The native chain of the finish stage running on this thread, or null.
PostChainState* ActivePostChain();

void sub_820B0B80(PPCContext& ctx, std::uint8_t* base);
void sub_821BCD58(PPCContext& ctx, std::uint8_t* base);
void sub_821BCE98(PPCContext& ctx, std::uint8_t* base);
void sub_821BCF28(PPCContext& ctx, std::uint8_t* base);
void sub_821B94E8(PPCContext& ctx, std::uint8_t* base);
void sub_821A79B8(PPCContext& ctx, std::uint8_t* base);

// Installs all six and the chain loop and bloom quad; false when one has no table slot (the others stay).
bool InstallPostChainOverrides();

}  // namespace qel::native
