#pragma once

// What the demo title's guest routines share, as translated code would
// through the guest's own prologues and imports: stack frames, kernel
// exports, counters and the debug print.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "guest_records.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "qelvane_pch.h"

namespace qel::demo {

// Prologue of a guest function that calls others: the incoming link
// register goes to r1 - 8, then the frame of `size` bytes is pushed with
// its back chain.
inline void EnterFrame(PPCContext& ctx, std::uint8_t* base, std::uint32_t size) {
  ctx.r12.u64 = ctx.lr;
  PPC_STORE_U32(ctx.r1.u32 - 8, ctx.r12.u32);
  PPC_STORE_U32(ctx.r1.u32 - size, ctx.r1.u32);
  ctx.r1.u64 = ctx.r1.u32 - size;
}

inline void LeaveFrame(PPCContext& ctx, std::uint8_t* base, std::uint32_t size) {
  ctx.r1.u64 = ctx.r1.u32 + size;
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

inline void AddToU32(std::uint8_t* base, std::uint32_t address, std::uint32_t amount) {
  PPC_STORE_U32(address, PPC_LOAD_U32(address) + amount);
}

// The runtime's export, or null when it has none.
inline const kuv::runtime::Export* FindExport(std::string_view module, std::uint32_t ordinal) {
  kuv::system::KernelState* kernel = kuv::system::kernel_state();
  if (kernel == nullptr) return nullptr;
  const kuv::runtime::Export* entry = kernel->export_resolver().GetExportByOrdinal(module, ordinal);
  return entry != nullptr && entry->function != nullptr ? entry : nullptr;
}

// An import call. False, with nothing called, when the runtime does not
// export it.
inline bool CallExport(PPCContext& ctx, std::uint8_t* base, std::string_view module, std::uint32_t ordinal,
                       std::uint32_t return_address) {
  const kuv::runtime::Export* entry = FindExport(module, ordinal);
  if (entry == nullptr) return false;
  ctx.lr = return_address;
  entry->function(ctx, base);
  return true;
}

// DbgPrint of the text through a guest buffer, or the debug-print trap
// when the kernel has none.
inline void DebugPrint(PPCContext& ctx, std::uint8_t* base, const std::string& text, std::uint32_t return_address,
                       std::uint32_t buffer, std::uint32_t buffer_size) {
  GuestRecordWriter(base, buffer, buffer_size).Text(text, buffer_size);
  ctx.r3.u64 = buffer;
  if (CallExport(ctx, base, kuv::kernel::xboxkrnl::kModuleName, kuv::kernel::xboxkrnl::kOrdinalDbgPrint,
                 return_address)) {
    return;
  }
  ctx.r4.u64 = std::min<std::size_t>(text.size(), buffer_size - 1);
  ppc_trap(ctx, base, 20);
}

}  // namespace qel::demo
