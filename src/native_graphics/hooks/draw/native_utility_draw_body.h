#pragma once

// Host forms of the utility draw (0x821FD8F8) and the device routines its
// state flush reaches: the guest's CPU-side effects on the device record,
// the guest stack and the registers, without the command packets.
//
// Guest memory is read and written only through the checked reader and
// writer. A refused access throws std::runtime_error after every store the
// call had made is put back and the context is as on entry, so the caller
// can still finish through the translated routine.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

// The guest counter the shader-variant check draws declaration identities
// from.
inline constexpr std::uint32_t kGuestDeclarationIdentityCounter = 0x82578D0C;

// r3 device, r4 primitive, r5 count, r6 vertices, r7 stride. r3 = 0; r1
// and the non-volatile registers as on entry.
void RunGuestBody821FD8F8(PPCContext& ctx, std::uint8_t* base);
// r3 device, r4 dirty mask. r3 = the updated mask.
void RunGuestBody8213ECB0(PPCContext& ctx, std::uint8_t* base);
// The four steps below run nested inside the two forms above, under their
// one undo log; these entries run one step alone.
// r3 device, r4 patch switch, r6 output word, r8 vertex program record, r9
// pixel program record + 0x28.
void RunGuestBody8213E950(PPCContext& ctx, std::uint8_t* base);
// r4 vertex program record, r6 output word, r7 pixel program record + 0x28
// or 0.
void RunGuestBody8213E800(PPCContext& ctx, std::uint8_t* base);
// r3 device, r4 vertex shader, r5 declaration, r6 variant (0 or 1). r3 = 1
// usable, 0 still in use.
void RunGuestBody8213EB68(PPCContext& ctx, std::uint8_t* base);
// r3 device, r4 dirty mask. r3 = r4 with bit 8 set.
void RunGuestBody8213D750(PPCContext& ctx, std::uint8_t* base);

// Threads inside the identity counter's compare-and-swap now.
int GuestIdentitySwapsRunningForTest();

}  // namespace qel::native
