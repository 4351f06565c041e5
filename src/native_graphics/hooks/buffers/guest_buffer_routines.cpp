/*
 * Carries out the guest's buffer locks and unlocks on the host, reading and writing big-endian
 * guest memory through the registers in the PPC context. Both typed locks put a kind in r4 and
 * enter one lock body, which raises the record's lock count, stamps the record through the 8-byte
 * writer and answers the data address. Both typed unlocks enter one unlock body that undoes the
 * count. The lock word is the state they share, and it changes only through the compare-and-swap
 * helper.
 */
#include "native_graphics/hooks/buffers/guest_buffer_routines.h"

#include <atomic>
#include <bit>
#include <mutex>

#include "kuv/byte_order.h"
#include "kuv/thread/global_critical_region.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/hooks/buffers/buffer_overrides.h"

namespace qel::native {
namespace {


std::uint8_t* Host(std::uint8_t* base, std::uint32_t address) { return PPCHostAddress(base, address); }
std::uint32_t Load32(std::uint8_t* base, std::uint32_t address) { return kuv::LoadBE32(Host(base, address)); }
void Store32(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  kuv::StoreBE32(Host(base, address), value);
}

}  // namespace

void AddToGuestLockCount(std::uint8_t* base, std::uint32_t record, std::int32_t amount) {
  const std::lock_guard region(kuv::thread::global_critical_region::mutex());
  // The word stays big-endian in memory, so it is swapped before the addition and back after it:
  // 0x00000100 plus 256 becomes 0x00000200. The low byte is untouched by steps of 256.
  std::atomic_ref<std::uint32_t> word(*reinterpret_cast<std::uint32_t*>(Host(base, record + kBufferLockWordOffset)));
  std::uint32_t seen = word.load();
  // A failed exchange reloads seen, so the sum is computed again from the value another thread
  // stored.
  while (!word.compare_exchange_weak(
      seen, kuv::ByteSwap(kuv::ByteSwap(seen) + static_cast<std::uint32_t>(amount)))) {
  }
}

void BeginGuestRecordWrite(std::optional<NativeWriterTransaction>& transaction, const std::uint8_t* base,
                           std::uint32_t address) {
  GuestPhysicalRange range;
  PhysicalWriterRegistry* registry = ResolvePhysicalWriteRange(base, address, kBufferHeaderBytes, &range);
  transaction.emplace(registry ? &registry->hub() : nullptr, range, NativeWriterKind::kBulk);
}

void EndGuestRecordWrite(const std::uint8_t* base, std::uint32_t address) {
  NotePhysicalGuestWrite(base, address, kBufferHeaderBytes, false, true, PhysicalWriterSite{});
}

void RunGuestBody82134408(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t record = ctx.r3.u32;
  // The guest's prologue: link register and back chain.
  ctx.r12.u64 = ctx.lr;
  // With r1 at 0x1000, the link register goes to 0xFF8, the back chain to 0xFA0, which becomes the
  // new r1, and the record slot is 0xFF0.
  Store32(base, ctx.r1.u32 - 8, ctx.r12.u32);
  Store32(base, ctx.r1.u32 - kBufferLockFrameBytes, ctx.r1.u32);
  ctx.r1.u64 = ctx.r1.u32 - kBufferLockFrameBytes;
  {
    // The block ends this transaction before the 8-byte writer is called.
    std::optional<NativeWriterTransaction> transaction;
    BeginGuestRecordWrite(transaction, base, record);
    AddToGuestLockCount(base, record, kBufferLockCountStep);
    EndGuestRecordWrite(base, record);
  }
  // The record is kept in the guest frame because the call below takes r3 for the stamp address.
  Store32(base, ctx.r1.u32 + kBufferLockRecordSlot, record);
  // Kind in the high word, flags in the low one: kind 10 with flags 1 gives 0x0000000A00000001.
  ctx.r4.u64 = std::uint64_t{ctx.r4.u32} << 32 | ctx.r5.u32;
  ctx.r3.u64 = record + kBufferLockStampOffset;
  ctx.lr = kReturnFromLockStamp;
  TrackedEightByteWriter(ctx, base);
  const std::uint32_t kept = Load32(base, ctx.r1.u32 + kBufferLockRecordSlot);
  ctx.r1.u64 = ctx.r1.u32 + kBufferLockFrameBytes;
  ctx.r12.u64 = Load32(base, ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
  ctx.r3.u64 = Load32(base, kept + kBufferAddressOffset) & ~3u;
}

void RunGuestBody82134958(PPCContext& ctx, std::uint8_t* base) {
  ctx.r4.u64 = kBufferKindVertex;
  RunGuestBody82134408(ctx, base);
}

void RunGuestBody82134A78(PPCContext& ctx, std::uint8_t* base) {
  ctx.r4.u64 = kBufferKindIndex;
  RunGuestBody82134408(ctx, base);
}

void RunGuestBody821349B8(PPCContext& ctx, std::uint8_t* base) {
  ctx.r4.u64 = Load32(base, ctx.r3.u32 + kBufferAddressOffset) & ~3u;
  RunGuestBody82134640(ctx, base);
}

void RunGuestBody82134AD8(PPCContext& ctx, std::uint8_t* base) {
  ctx.r4.u64 = Load32(base, ctx.r3.u32 + kBufferAddressOffset);
  RunGuestBody82134640(ctx, base);
}

void RunGuestBody82134640(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t record = ctx.r3.u32;
  // The negative step is added modulo 2^32: 0x200 + 0xFFFFFF00 = 0x100.
  AddToGuestLockCount(base, record, -static_cast<std::int32_t>(kBufferLockCountStep));
  Store32(base, record + kBufferPendingStartOffset, 0);
  Store32(base, record + kBufferPendingLengthOffset, 0);
  ctx.r3.u64 = 0;
}

}  // namespace qel::native
