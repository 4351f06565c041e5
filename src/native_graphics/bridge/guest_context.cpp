/*
 * Reproduces the guest's calling sequence on a PPCContext: stack frames, link register and
 * function lookup. Continuations run on the context they are given, whereas a scratch call owns
 * one and borrows only thread state from the current guest thread. The order of register writes
 * matters, because the called code can read LR, CTR and r12.
 */
#include "native_graphics/bridge/guest_context.h"

#include "kuv/runtime/function_table.h"
#include "kuv/system/xthread.h"
#include "qelvane_pch.h"

namespace qel::native {

void PushGuestFrame(PPCContext& ctx, std::uint8_t* base, std::uint32_t size) {
  const std::uint32_t old_r1 = ctx.r1.u32;
  // 32-bit arithmetic: r1 0x7000 with size 0x60 gives 0x6FA0, where 0x7000 is stored.
  const std::uint32_t new_r1 = old_r1 - size;
  StoreGuestU32(base, new_r1, old_r1);
  ctx.r1.u64 = new_r1;
}

// Adds the size instead of following the back chain, so it must equal the size pushed.
void PopGuestFrame(PPCContext& ctx, std::uint32_t size) { ctx.r1.u64 = std::uint32_t(ctx.r1.u32 + size); }

PPCFunc* LookupGuestFunction(PPCContext& ctx, std::uint8_t* base, std::uint32_t target) {
  return ppc_resolve_function(ctx, base, target);
}

void CallGuestFunction(PPCContext& ctx, std::uint8_t* base, PPCFunc* function, std::uint32_t return_address) {
  ctx.lr = return_address;
  function(ctx, base);
}

void CallGuestAddress(PPCContext& ctx, std::uint8_t* base, std::uint32_t target, std::uint32_t return_address) {
  PPCFunc* const function = LookupGuestFunction(ctx, base, target);
  CallGuestFunction(ctx, base, function, return_address);
}

void CallGuestIndirect(PPCContext& ctx, std::uint8_t* base, std::uint32_t target, std::uint32_t return_address) {
  // CTR and LR are set before the lookup, so a resolver run by it already sees them.
  ctx.ctr = target;
  ctx.lr = return_address;
  PPCFunc* const function = LookupGuestFunction(ctx, base, target);
  function(ctx, base);
}

void EnterGuestContinuation(PPCContext& ctx, std::uint8_t* base, PPCFunc* save_helper,
                            std::uint32_t save_return_address) {
  // Must precede the helper call, which overwrites LR.
  ctx.r12.u64 = ctx.lr;
  CallGuestFunction(ctx, base, save_helper, save_return_address);
}

void LeaveGuestContinuation(PPCContext& ctx, std::uint8_t* base, PPCFunc* restore_helper) {
  // The guest branches to the helper without linking: LR stays as it is.
  restore_helper(ctx, base);
}

ScratchGuestCall::ScratchGuestCall(std::uint32_t stack_top) {
  context_.r1.u64 = stack_top;
  context_.fpscr = kuv::system::kDefaultFpControl;
  if (kuv::system::XThread* thread = kuv::system::XThread::GetCurrentThread()) {
    const PPCContext& guest = *thread->context();
    context_.r13 = guest.r13;
    context_.fpscr = guest.fpscr;
  }
}

// Registers persist between calls on one object, so a second call starts from what the first left,
// r1 included.
void ScratchGuestCall::Call(std::uint8_t* base, PPCFunc* function, std::uint32_t return_address) {
  CallGuestFunction(context_, base, function, return_address);
  if (kuv::system::XThread* thread = kuv::system::XThread::GetCurrentThread()) {
    thread->context()->fpscr = context_.fpscr;
  }
}

}  // namespace qel::native
