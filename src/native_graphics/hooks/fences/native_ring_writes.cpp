/*
 * Replaces two guest routines that would write GPU command words, keeping their visible results
 * but writing no words. The ring write moves the host cursor record and the guest's index word
 * together. The cache-range routine is told apart by its return address: one body stands for the
 * flush caller, the other for the worker caller, which also reserves command space. Both overrides
 * resolve and check guest addresses first and then mark the call guest-visible, because a failure
 * before that mark can still fall back to the guest path. Shared relaxed counters feed sampled log
 * lines.
 */
#include "native_graphics/hooks/fences/native_ring_writes.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_submission_cursor.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_count_log.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"

namespace qel::native {
namespace {

// Stack bytes the guest routine takes for its frame; the push and the pop must use the same size.
constexpr std::uint32_t kCacheFrame = 208;
constexpr std::uint32_t kReturnFromSave = 0x8213C5F8;
constexpr std::uint32_t kReturnFromReserve = 0x8213C65C;
constexpr std::uint32_t kReturnFromRangeFlush = 0x8213C6A0;
constexpr std::uint32_t kCachePacketWords = 11;
constexpr std::uint32_t kCacheReserveAlignment = 32;

GuestOverride g_ring_write{"ring write", kGuestRingWrite};
GuestOverride g_cache_ranges{"cache ranges", kGuestCacheRanges};

// What the two writers did instead of writing words.
struct RingWriteCounts {
  std::atomic<std::uint64_t> writes{0};
  std::atomic<std::uint64_t> words{0};
  std::atomic<std::uint64_t> cache_calls{0};
  std::atomic<std::uint64_t> empty{0};
  std::atomic<std::uint64_t> range_flushes{0};
  std::atomic<std::uint64_t> reserves{0};
  std::atomic<std::uint64_t> reserve_failures{0};
};
RingWriteCounts g_counts;

// Relaxed order is enough, since the counters are for logging and no other data is published
// through them.
void Count(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

void LogRingWrite(std::uint32_t device, std::uint32_t count, std::uint32_t cursor) {
  // Added before `writes` is raised, so the line for a sampled call includes this call's own
  // words.
  g_counts.words.fetch_add(count, std::memory_order_relaxed);
  const std::uint64_t writes = g_counts.writes.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!OverrideCountSampled(writes)) return;
  Core().info("Native ring writes: writes={} words={} device={:#x} write_index={:#x}; no words copied", writes,
              g_counts.words.load(), device, cursor);
}

void LogCacheRanges(std::uint32_t caller) {
  const std::uint64_t calls = g_counts.cache_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!OverrideCountSampled(calls)) return;
  Core().info(
      "Native cache ranges: calls={} caller={:#x} empty={} range_flushes={} reserves={} reserve_failures={}; no "
      "packets written",
      calls, caller, g_counts.empty.load(), g_counts.range_flushes.load(), g_counts.reserves.load(),
      g_counts.reserve_failures.load());
}

// Works out the new index from the host record, not from the guest's index word, under one hold of
// the gate and the bridge mutex. The record's generation is checked again just before the store.
void RingWriteBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  const GuestReader reader(call.base());
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t count = ctx.r5.u32;
  Bridge& bridge = BridgeInstance();
  const BridgeGateAndMutex locks(bridge);
  const NativeSubmissionCursor seen = RequireSubmissionCursor(device);
  // With cursor 0xFFE, mask 0xFFF and count 4 the first step gives 0xFFF and the remaining three
  // wrap to 2. A count of 0 leaves the cursor as it was.
  const std::uint32_t cursor = AdvanceRingCursor(seen.cursor, seen.mask, count);
  // Resolved before the mark below, so that a bad address fails while nothing has been stored.
  std::uint8_t* index = FenceGuestWriteBytes(reader, FenceGuestAddress(device, kDeviceRingWriteIndexOffset), 4, 4);
  CheckSubmissionCursorUnchanged(device, seen);
  call.MarkGuestVisible();
  StoreSubmissionCursor(device, cursor);
  ExchangeGuestU32(index, cursor);
  // The result is computed apart from the cursor: a single masked sum, which also masks the cursor
  // when count is 0.
  ctx.r3.u64 = (seen.cursor + count) & seen.mask;
  LogRingWrite(device, count, cursor);
}

void RingWriteOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_ring_write, ctx, base, &RingWriteBody);
}

// The number of cache packets the guest would write: one for a tracked
// range, one for the flag.
std::uint32_t CachePackets(const GuestReader& reader, std::uint32_t device, bool& tracked) {
  const std::uint32_t range = FenceGuestAddress(device, kDeviceTrackedRangeOffset);
  FenceGuestAddress(range, 8);
  tracked = kuv::LoadBE64(FenceGuestBytes(reader, range, 8)) != kTrackedRangeEmpty;
  const std::uint8_t flags = *FenceGuestBytes(reader, FenceGuestAddress(device, kDeviceCacheFlagsOffset), 1);
  // Bit 0x04 of the flags byte asks for the second packet. A tracked range with flags 0x04 gives
  // 2, flags 0x04 alone gives 1.
  return (tracked ? 1u : 0u) + ((flags >> 2) & 1u);
}

void EnterCacheFrame(PPCContext& ctx, std::uint8_t* base) {
  // Subtracting the frame from a smaller stack pointer would wrap, so this is tested before the
  // first guest call.
  if (ctx.r1.u32 < kCacheFrame) throw std::runtime_error("invalid native cache range stack");
  EnterGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGuestCacheSaveRegisters), kReturnFromSave);
  PushGuestFrame(ctx, base, kCacheFrame);
}

// Undoes EnterCacheFrame in reverse: the registers were saved before the frame was pushed, so the
// frame must go before they are restored.
void LeaveCacheFrame(PPCContext& ctx, std::uint8_t* base) {
  PopGuestFrame(ctx, kCacheFrame);
  LeaveGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGuestCacheRestoreRegisters));
}

// Must run between EnterCacheFrame and LeaveCacheFrame, because r4 and r5 point at two words, 84
// and 80 bytes into the pushed frame.
void FlushTrackedRange(PPCContext& ctx, std::uint8_t* base, std::uint32_t device) {
  const std::uint32_t frame = ctx.r1.u32;
  ctx.r3.u64 = FenceGuestAddress(device, kDeviceTrackedRangeOffset);
  ctx.r4.u64 = FenceGuestAddress(frame, 84);
  ctx.r5.u64 = FenceGuestAddress(frame, 80);
  CallGuestAddress(ctx, base, kGuestTrackedRangeFlush, kReturnFromRangeFlush);
  Count(g_counts.range_flushes);
}

void CacheRangesBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  const std::uint32_t caller = static_cast<std::uint32_t>(ctx.lr);
  if (caller != kCacheRangesFlushCaller && caller != kCacheRangesWorkerCaller) {
    Core().error("Unsupported native cache-range caller={:#x}; no Xbox packet fallback", caller);
    throw std::runtime_error("native cache range caller has no CPU reservation contract");
  }
  // Checked before the frame is pushed, so a bad device takes the guest
  // path with nothing written.
  const GuestReader reader(call.base());
  bool tracked = false;
  // A trial run whose count is not used: it makes the same guest reads as the body will, while a
  // failure can still be handed back.
  CachePackets(reader, ctx.r3.u32, tracked);
  ResolveGuestWriteBytes(reader, ctx.r5.u32, 4, 4);
  call.MarkGuestVisible();
  if (caller == kCacheRangesFlushCaller) {
    RunGuestBody8213C5F0A(ctx, call.base());
  } else {
    RunGuestBody8213C5F0B(ctx, call.base());
  }
}

void CacheRangesOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_cache_ranges, ctx, base);
    return;
  }
  RunGuestOverride(g_cache_ranges, ctx, base, &CacheRangesBody);
}

}  // namespace

void RunGuestBody8213C5F0A(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  // The arguments are taken out of the registers first, as the guest calls that follow may change
  // them.
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t count_word = ctx.r5.u32;
  EnterCacheFrame(ctx, base);
  bool tracked = false;
  // With the flag set but no tracked range neither branch runs: nothing is flushed, and the call
  // is not counted as empty.
  if (CachePackets(reader, device, tracked) == 0) {
    Count(g_counts.empty);
  } else if (tracked) {
    FlushTrackedRange(ctx, base, device);
  }
  FenceGuestStore(reader, count_word, 0);
  LeaveCacheFrame(ctx, base);
  LogCacheRanges(kCacheRangesFlushCaller);
}

// Keeps the guest's reservation call, although no packet is written into the space, and reports
// its physical address at r4. When nothing is pending or the reservation returns 0, the address
// word stays untouched; the count word gets 0 in every case.
void RunGuestBody8213C5F0B(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t address_word = ctx.r4.u32;
  const std::uint32_t count_word = ctx.r5.u32;
  EnterCacheFrame(ctx, base);
  bool tracked = false;
  const std::uint32_t packets = CachePackets(reader, device, tracked);
  if (packets != 0) {
    ctx.r3.u64 = device;
    // Two packets ask for 22 words, one for 11.
    ctx.r4.u64 = kCachePacketWords * packets;
    ctx.r5.u64 = kCacheReserveAlignment;
    CallGuestAddress(ctx, base, kGuestCommandReserve, kReturnFromReserve);
    const std::uint32_t reserved = ctx.r3.u32;
    Count(reserved != 0 ? g_counts.reserves : g_counts.reserve_failures);
    if (reserved != 0) {
      if (tracked) FlushTrackedRange(ctx, base, device);
      // The top three address bits are dropped, and addresses from 0xE0000000 up get one 4 KiB
      // page more: 0xE0001000 becomes 0x2000, while 0xA0001000 becomes 0x1000.
      const std::uint32_t physical = (reserved & 0x1FFFFFFF) + (reserved >= 0xE0000000u ? 0x1000 : 0);
      WriteGuestU32(reader, address_word, physical);
    }
  } else {
    Count(g_counts.empty);
  }
  WriteGuestU32(reader, count_word, 0);
  LeaveCacheFrame(ctx, base);
  LogCacheRanges(kCacheRangesWorkerCaller);
}

bool InstallNativeRingWriteOverrides() {
  // Both installs are tried before the results are joined, so a failed first one does not skip the
  // second.
  const bool ring = InstallGuestOverride(g_ring_write, &RingWriteOverride);
  const bool cache = InstallGuestOverride(g_cache_ranges, &CacheRangesOverride);
  return ring && cache;
}

}  // namespace qel::native
