#pragma once

// The guest's 4x4 multiply (out = a x b, row vectors) re-executed with its
// exact guest memory effects: aligned-block row loads, the word it leaves
// at r1 + 20, its spill rows below the stack pointer and its partial row
// stores for an output that is not 16-byte aligned.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/guest_override.h"

namespace qel::native {
class OverrideCall;
}

namespace qel::native {

// A stack pointer of 0: no stack effects, rows 1 to 3 stored straight from
// the products. The caller has put the processor in the guest's vector
// mode.
void MultiplyGuestMatrices(std::uint8_t* base, std::uint32_t out, std::uint32_t a, std::uint32_t b,
                           std::uint32_t stack_pointer);

// The override at 0x821C8198: r3 out, r4 a, r5 b, r1 the stack.
void sub_821C8198(PPCContext& ctx, std::uint8_t* base);
// Native beside translated; the translated bytes stay.
void AuditMultiply(OverrideCall& call);

GuestOverride& SkeletalMultiplyOverride();

}  // namespace qel::native
