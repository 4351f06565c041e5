#pragma once

// Guest routines that change an effect object's counters as they draw it
// (r3 the object): 0x82176708 (+0x128 down, +0x12C), 0x8218ED68 (+0x44 up)
// and 0x8217C4A0, the quad list's draw (+0x264 down). In a frame that does
// not advance the game (a repeated scene, a shadow render's replay) the
// routine runs and its change is undone by a compare-exchange, so that a
// change another thread made meanwhile stays.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestEffectCountdownAddress = 0x82176708;
inline constexpr std::uint32_t kGuestEffectCountUpAddress = 0x8218ED68;
inline constexpr std::uint32_t kGuestQuadListDrawAddress = 0x8217C4A0;

void sub_82176708(PPCContext& ctx, std::uint8_t* base);
void sub_8218ED68(PPCContext& ctx, std::uint8_t* base);
void sub_8217C4A0(PPCContext& ctx, std::uint8_t* base);

// False (logged) when one has no slot.
bool InstallEffectCounterGuards();

}  // namespace qel::native
