#pragma once

// Stand-ins for the guest's register save and restore routines, as the
// host copies of guest bodies call them: the save keeps r12 (the caller's
// LR) and r31 below r1, the restore brings both back and sets LR. Each
// call is counted by its guest address.

#include <array>
#include <cstdint>
#include <map>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/bridge/guest_context.h"

namespace qel::test {

struct GuestRegisterRoutineCalls {
  static inline std::map<std::uint32_t, int> calls;
  static inline std::map<std::uint32_t, std::uint32_t> save_returns;
};

template <std::uint32_t Address>
void GuestRegisterSave(PPCContext& ctx, std::uint8_t* base) {
  ++GuestRegisterRoutineCalls::calls[Address];
  GuestRegisterRoutineCalls::save_returns[Address] = static_cast<std::uint32_t>(ctx.lr);
  native::StoreGuestU32(base, ctx.r1.u32 - 8, ctx.r12.u32);
  native::StoreGuestU64(base, ctx.r1.u32 - 0x10, ctx.r31.u64);
}

template <std::uint32_t Address>
void GuestRegisterRestore(PPCContext& ctx, std::uint8_t* base) {
  ++GuestRegisterRoutineCalls::calls[Address];
  ctx.r31.u64 = kuv::LoadBE64(native::GuestHostAddress(base, ctx.r1.u32 - 0x10));
  ctx.r12.u64 = native::LoadGuestU32(base, ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

// The save and restore routines of the utility draw's two frames (outer
// 0x821E7F78 and 0x821E7FC8, inner 0x821E7F60 and 0x821E7FB0), then
// `extra`, ended by {0, nullptr}.
inline std::array<PPCFuncMapping, 6> UtilityDrawFrameRoutines(PPCFuncMapping extra = {0, nullptr}) {
  return {{{0x821E7F78, &GuestRegisterSave<0x821E7F78>},
           {0x821E7FC8, &GuestRegisterRestore<0x821E7FC8>},
           {0x821E7F60, &GuestRegisterSave<0x821E7F60>},
           {0x821E7FB0, &GuestRegisterRestore<0x821E7FB0>},
           extra,
           {0, nullptr}}};
}

}  // namespace qel::test
