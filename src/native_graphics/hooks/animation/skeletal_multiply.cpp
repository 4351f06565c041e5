/*
 * Replaces the guest's matrix multiply, taking its operands from the registers and leaving its
 * results in guest memory. The override chooses between the audit, the original and the native
 * routine, which the hierarchy propagation also calls directly for unaligned nodes. The order of
 * loads and stores is part of the result, because the output, the inputs and the stack area may
 * overlap.
 */
#include "native_graphics/hooks/animation/skeletal_multiply.h"

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/hooks/animation/skeletal_audit.h"
#include "native_graphics/hooks/animation/skeletal_guest_memory.h"
#include "native_graphics/hooks/animation/skeletal_options.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/world/native_skeletal_lanes.h"

namespace qel::native {

GuestOverride& SkeletalMultiplyOverride() {
  static GuestOverride site{"4x4 multiply", 0x821C8198};
  return site;
}

// All eight input rows are loaded before the first output row is stored, so `out` may be the same
// matrix as `a` or `b`. Input addresses are rounded down to 16 bytes: 0x1008 reads from 0x1000.
void MultiplyGuestMatrices(std::uint8_t* base, std::uint32_t out, std::uint32_t a, std::uint32_t b,
                           std::uint32_t stack_pointer) {
  NativeMatrixRows ra;
  NativeMatrixRows rb;
  rb[0] = GuestBlock(base, b);
  ra[0] = GuestBlock(base, a);
  // Sits between the loads of row 0 and the later rows: if an input covers this word, rows 1 to 3
  // see the new value and row 0 the old one.
  if (stack_pointer != 0) SetGuestWord(base, stack_pointer + 20, out);
  for (std::uint32_t i = 1; i < 4; ++i) {
    rb[i] = GuestBlock(base, b + 16 * i);
    ra[i] = GuestBlock(base, a + 16 * i);
  }
  const NativeMatrixRows product = MultiplyNativeRowsByDotProduct(ra, rb);
  // Three 16-byte rows below the aligned stack pointer: r1 = 0x1238 gives 0x1200, 0x1210 and
  // 0x1220.
  const std::uint32_t spill = (stack_pointer & ~15u) - 48;
  if (stack_pointer != 0) {
    for (std::uint32_t i = 1; i < 4; ++i) SetGuestBlock(base, spill + 16 * (i - 1), product[i]);
  }
  SetGuestRowToBoundary(base, out, product[0]);
  for (std::uint32_t i = 1; i < 4; ++i) {
    // Each row is read back just before it is stored, so an output overlapping the spill area
    // changes later rows just as the memory order dictates.
    const std::array<float, 4> row = stack_pointer != 0 ? GuestBlock(base, spill + 16 * (i - 1)) : product[i];
    SetGuestRowToBoundary(base, out + 16 * i, row);
  }
}

void AuditMultiply(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  std::uint8_t* base = call.base();
  call.MarkGuestVisible();
  SkeletalAuditStats& stats = AuditStats();
  AuditScratch& scratch = ThisThreadAuditScratch(AuditKind::kMultiply);
  const std::uint32_t out = ctx.r3.u32;
  const std::uint32_t r1 = ctx.r1.u32;
  const std::uint32_t spill = (r1 & ~15u) - 48;
  scratch.regions.clear();
  for (std::int32_t i = 0; i < 4; ++i) {
    // An unaligned output gets only the front of each row: with `out` ending in 4, 12 bytes are
    // written and the 4 after them stay untouched, so only those 12 are compared.
    scratch.regions.push_back({out + 16u * static_cast<std::uint32_t>(i), 16 - (out & 15u), i,
                               AuditRegionKind::kMultiplyRow});
  }
  scratch.regions.push_back({r1 + 20, 4, -1, AuditRegionKind::kMultiplyStack});
  for (std::int32_t i = 0; i < 3; ++i) {
    scratch.regions.push_back({spill + 16u * static_cast<std::uint32_t>(i), 16, i, AuditRegionKind::kMultiplyStack});
  }
  const std::uint32_t a = ctx.r4.u32;
  const std::uint32_t b = ctx.r5.u32;
  const std::uint32_t lr = static_cast<std::uint32_t>(ctx.lr);
  // Only fills the two timing parameters; timing is passed as false.
  double untimed = 0;
  RunAuditSides(
      base, scratch, false, untimed, untimed,
      [&] {
        EnterGuestVectorMode(ctx);
        MultiplyGuestMatrices(base, out, a, b, r1);
      },
      [&] { call.CallOriginal(); });
  stats.matrix_calls.fetch_add(1, std::memory_order_relaxed);
  std::uint64_t differing = 0;
  // Compared byte by byte, since a partial row can have any length from 1 to 16 and need not be
  // whole words.
  for (std::size_t i = 0; i < scratch.native.size() && i < scratch.guest.size(); ++i) {
    differing += scratch.native[i] != scratch.guest[i] ? 1 : 0;
  }
  if (differing != 0) {
    stats.matrix_mismatched_calls.fetch_add(1, std::memory_order_relaxed);
    if (TakeAuditMismatchLine(stats)) {
      spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"));
      if (core != nullptr && core->should_log(spdlog::level::warn)) {
        core->warn(
            "Native skeletal audit mismatch: matrix out={:#x} a={:#x} b={:#x} r1={:#x} lr={:#x} differing_bytes={}",
            out, a, b, r1, lr, differing);
      }
    }
  }
  MaybeReportAudit();
}

void sub_821C8198(PPCContext& ctx, std::uint8_t* base) {
  GuestOverride& site = SkeletalMultiplyOverride();
  RunGuestOverride(site, ctx, base, [](OverrideCall& call) {
    PPCContext& c = call.ctx();
    // The audit is tested first and so also runs with the matrix switch off.
    if (FLAGS_qel_native_skeletal_audit_storage_()) {
      AuditMultiply(call);
      return;
    }
    if (!FLAGS_qel_native_skeletal_matrix_storage_()) {
      call.CallOriginal();
      return;
    }
    call.MarkGuestVisible();
    // MultiplyGuestMatrices does not set the mode itself and relies on denormals being flushed.
    EnterGuestVectorMode(c);
    MultiplyGuestMatrices(call.base(), c.r3.u32, c.r4.u32, c.r5.u32, c.r1.u32);
  });
}

}  // namespace qel::native
