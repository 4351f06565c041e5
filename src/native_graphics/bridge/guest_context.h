#pragma once

// Host code that runs guest work: overrides, re-emitted guest bodies
// (continuations) and guest calls started on a host thread's behalf. These
// keep the guest's stack, link register, indirect calls and device-register
// loads exactly as translated code leaves them.

#include <cstdint>

#include "kuv/byte_order.h"
#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline std::uint8_t* GuestHostAddress(std::uint8_t* base, std::uint32_t address) {
  return PPCHostAddress(base, address);
}

inline std::uint8_t LoadGuestU8(std::uint8_t* base, std::uint32_t address) { return *GuestHostAddress(base, address); }
inline std::uint16_t LoadGuestU16(std::uint8_t* base, std::uint32_t address) {
  return kuv::LoadBE16(GuestHostAddress(base, address));
}
inline std::uint32_t LoadGuestU32(std::uint8_t* base, std::uint32_t address) {
  return kuv::LoadBE32(GuestHostAddress(base, address));
}
inline float LoadGuestFloat(std::uint8_t* base, std::uint32_t address) {
  return kuv::LoadBEFloat(GuestHostAddress(base, address));
}
inline void StoreGuestU8(std::uint8_t* base, std::uint32_t address, std::uint8_t value) {
  *GuestHostAddress(base, address) = value;
}
inline void StoreGuestU16(std::uint8_t* base, std::uint32_t address, std::uint16_t value) {
  kuv::StoreBE16(GuestHostAddress(base, address), value);
}
inline void StoreGuestU32(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  kuv::StoreBE32(GuestHostAddress(base, address), value);
}
inline void StoreGuestU64(std::uint8_t* base, std::uint32_t address, std::uint64_t value) {
  kuv::StoreBE64(GuestHostAddress(base, address), value);
}
inline void StoreGuestFloat(std::uint8_t* base, std::uint32_t address, float value) {
  kuv::StoreBEFloat(GuestHostAddress(base, address), value);
}

// Stores the back chain (the old r1) at r1 - size, then r1 -= size.
void PushGuestFrame(PPCContext& ctx, std::uint8_t* base, std::uint32_t size);
// r1 += size.
void PopGuestFrame(PPCContext& ctx, std::uint32_t size);

// The host function for guest address `target`: the table's entry, else
// (outside the table or a null entry) the runtime resolver's, with the
// target left in ctx.indirect_call_target as translated code leaves it.
PPCFunc* LookupGuestFunction(PPCContext& ctx, std::uint8_t* base, std::uint32_t target);

// A call as the guest makes it: LR is the guest return address (the
// address after the guest's call instruction).
void CallGuestFunction(PPCContext& ctx, std::uint8_t* base, PPCFunc* function, std::uint32_t return_address);
// A direct call of a guest address, through the table (overrides included).
void CallGuestAddress(PPCContext& ctx, std::uint8_t* base, std::uint32_t target, std::uint32_t return_address);
// An indirect call through CTR: CTR = target, then as CallGuestAddress.
void CallGuestIndirect(PPCContext& ctx, std::uint8_t* base, std::uint32_t target, std::uint32_t return_address);

// Start of a re-emitted guest body: r12 = LR (the guest's own save of the
// incoming link register), then the register-save helper is called with LR
// set to the address after the guest's call of it.
void EnterGuestContinuation(PPCContext& ctx, std::uint8_t* base, PPCFunc* save_helper,
                            std::uint32_t save_return_address);
// End of a re-emitted guest body, after its frame is popped: the
// register-restore helper reloads the callee-saved registers and LR.
void LeaveGuestContinuation(PPCContext& ctx, std::uint8_t* base, PPCFunc* restore_helper);

// A guest call that host code starts on a host thread's behalf: a zeroed
// context with r1 at the top of a scratch guest stack, r13 and the FP
// control word of the current guest thread (none: r13 = 0 and the default
// control word). Arguments go in r3 to r10 and f1 to f4 of context().
class ScratchGuestCall final {
 public:
  explicit ScratchGuestCall(std::uint32_t stack_top);
  ScratchGuestCall(const ScratchGuestCall&) = delete;
  ScratchGuestCall& operator=(const ScratchGuestCall&) = delete;

  PPCContext& context() { return context_; }
  // Calls `function`, then hands the FP control word back to the current
  // guest thread. Results: context().r3 and context().f[1].
  void Call(std::uint8_t* base, PPCFunc* function, std::uint32_t return_address = 0);

 private:
  PPCContext context_{};
};

}  // namespace qel::native
