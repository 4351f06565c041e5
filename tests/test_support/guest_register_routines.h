#pragma once

// Stand-ins for the guest's register save and restore routines, as the
// host copies of guest bodies call them: the save keeps r12 (the caller's
// LR) and r31 below r1, the restore brings both back and sets LR. Each
// call is counted by its guest address.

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
  ctx.r31.u64 = native::LoadGuestU64(base, ctx.r1.u32 - 0x10);
  ctx.r12.u64 = native::LoadGuestU32(base, ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

}  // namespace qel::test
