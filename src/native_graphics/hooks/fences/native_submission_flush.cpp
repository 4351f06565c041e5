/*
 * Natively runs the guest's submission flush and descriptor submission and hands only r3 back to
 * the caller's registers. A flush first has cache ranges collected, then closes the current run of
 * ring words in one of three ways: into list A, into list B, or by fencing and dispatching it. It
 * then moves the ring to a 32-byte boundary and may wait for a fence. The steps share state
 * through device words in guest memory, chiefly the run start and the ring cursor, so their order
 * matters. Guest routines are called on a working copy of the registers, which the flush keeps per
 * thread.
 */
#include "native_graphics/hooks/fences/native_submission_flush.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/fences/native_fence_wait.h"
#include "native_graphics/hooks/fences/native_fence_waits.h"
#include "native_graphics/hooks/fences/native_ring_writes.h"
#include "native_graphics/hooks/fences/native_submission_dispatch.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::native {
namespace {

constexpr int kPhaseSubmissionFlush = 17;
constexpr int kPhaseDescriptorSubmit = 18;
// Stack bytes each body takes below r1. A flush needs both: with r1 at 200 it passes its own check
// for 112, then the descriptor step finds 88 left, fewer than 128, and throws.
constexpr std::uint32_t kFlushFrame = 112;
constexpr std::uint32_t kDescriptorFrame = 128;
// Guest return addresses, one per inner call site, handed over as the link register value of the
// call they belong to.
constexpr std::uint32_t kReturnFromCacheRanges = 0x8213CF9C;
constexpr std::uint32_t kReturnFromDescriptor = 0x8213CFE0;
constexpr std::uint32_t kReturnFromFinalWait = 0x8213D020;
constexpr std::uint32_t kReturnFromListAGrow = 0x8213CE44;
constexpr std::uint32_t kReturnFromListBGrow = 0x8213CEA0;
constexpr std::uint32_t kReturnFromProducer = 0x8213CEC8;
constexpr std::uint32_t kReturnFromDispatch = 0x8213CEF8;
constexpr std::uint32_t kReturnFromWrap = 0x8213CF24;
// Set in the count word of a list B entry: a run of 16 words is stored as 0x82000010. List A
// stores its count bare.
constexpr std::uint32_t kListBWordsTag = 0x82000000;

GuestOverride g_flush{"submission flush", kGuestSubmissionFlush};
GuestOverride g_descriptor{"descriptor submission", kGuestDescriptorSubmission};

[[gnu::always_inline]] inline std::uint32_t Word(const GuestReader& reader, std::uint32_t device,
                                                 std::uint32_t offset) {
  return FenceGuestWord(reader, FenceGuestAddress(device, offset));
}
[[gnu::always_inline]] inline std::uint8_t Byte(const GuestReader& reader, std::uint32_t device,
                                                std::uint32_t offset) {
  return *FenceGuestBytes(reader, FenceGuestAddress(device, offset), 1);
}
void Store(const GuestReader& reader, std::uint32_t address, std::uint32_t value) {
  FenceGuestStore(reader, address, value);
}

// The registers the flush's inner calls run on. They take their arguments
// in integer registers and keep the non-volatile ones, so the caller's
// 2 KiB of vector registers are not copied each flush: the scratch's hold
// what the thread's last flush left there.
struct FlushScratch {
  // Only the part in front of the vector registers is refreshed for a flush, so nothing run on
  // this context may rely on a vector value from the caller.
  alignas(64) PPCContext ctx{};
  bool busy = false;
};

FlushScratch& ThisThreadFlushScratch() {
  static kuv::thread::ThreadSlot<FlushScratch> slot;
  return slot.Get();
}

// Marks the scratch as taken for one flush. The destructor also runs when the flush throws;
// otherwise busy would stay set and later flushes on this thread would make the full copy. Copying
// is deleted because a second holder would clear the mark too early.
class ScratchHold final {
 public:
  explicit ScratchHold(FlushScratch& scratch) : scratch_(scratch) { scratch_.busy = true; }
  ~ScratchHold() { scratch_.busy = false; }
  ScratchHold(const ScratchHold&) = delete;
  ScratchHold& operator=(const ScratchHold&) = delete;

 private:
  FlushScratch& scratch_;
};

// Sets `bit` of the byte at `address` with a compare-and-exchange on its
// aligned word, so the other three bytes keep what other threads store.
void SetGuestByteBit(const GuestReader& reader, std::uint32_t address, std::uint8_t bit) {
  std::uint8_t* host = FenceGuestWriteBytes(reader, address & ~3u, 4, 4);
  // The mask is built for the big-endian value of the word, where the lowest address is the top
  // byte. For an address ending in 1 and bit 0x40 the shift is 16, giving 0x00400000.
  const std::uint32_t mask = std::uint32_t{bit} << (8 * (3 - (address & 3)));
  std::atomic_ref<std::uint32_t> word(*reinterpret_cast<std::uint32_t*>(host));
  std::uint32_t seen = word.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so the next attempt sets the bit on top of what another
  // thread has just stored.
  while (!word.compare_exchange_weak(seen, kuv::ByteSwap(kuv::ByteSwap(seen) | mask), std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
  }
}

// Adds an eight-byte entry, physical address then word count, and moves the list position past it.
// Nothing is recorded without an owner, while the owner's busy word is set, or for a run shorter
// than one word. The length is signed, so a cursor behind the run start counts as too short.
void AppendListA(PPCContext& copy, std::uint8_t* base, const GuestReader& reader, std::uint32_t device,
                 std::uint32_t start, std::int32_t length) {
  const std::uint32_t owner = Word(reader, device, kDeviceListAOwnerOffset);
  if (owner == 0 || Word(reader, owner, kListAOwnerBusyOffset) != 0 || length < 4) return;
  std::uint32_t at = Word(reader, device, kDeviceListAPositionOffset);
  if (at >= Word(reader, device, kDeviceListAEndOffset)) {
    copy.r3.u64 = device;
    CallGuestAddress(copy, base, kGuestListAGrow, kReturnFromListAGrow);
    // The grow routine returns the place to write in r3; the old position is no longer used.
    at = copy.r3.u32;
  }
  Store(reader, at, SubmissionPhysicalAddress(start));
  Store(reader, FenceGuestAddress(at, 4), static_cast<std::uint32_t>(length >> 2));
  Store(reader, FenceGuestAddress(device, kDeviceListAPositionOffset), FenceGuestAddress(at, 8));
}

// Like list A, but with the tagged count first and the address second, and no owner to check.
void AppendListB(PPCContext& copy, std::uint8_t* base, const GuestReader& reader, std::uint32_t device,
                 std::uint32_t start, std::int32_t length) {
  if (length < 4) return;
  std::uint32_t at = Word(reader, device, kDeviceListBPositionOffset);
  // Added in 64 bits, so a position near the top of the address space cannot wrap and seem to fit.
  // An entry that ends exactly at the list end still fits.
  if (std::uint64_t{at} + 8 > Word(reader, device, kDeviceListBEndOffset)) {
    copy.r3.u64 = FenceGuestAddress(device, kDeviceListBHeaderOffset);
    CallGuestAddress(copy, base, kGuestListBGrow, kReturnFromListBGrow);
    at = copy.r3.u32;
  }
  Store(reader, FenceGuestAddress(at, 4), SubmissionPhysicalAddress(start));
  Store(reader, at, static_cast<std::uint32_t>(length >> 2) | kListBWordsTag);
  Store(reader, FenceGuestAddress(device, kDeviceListBPositionOffset), FenceGuestAddress(at, 8));
}

// Fences the run and dispatches it; the cursor after the dispatch.
std::uint32_t FenceAndDispatch(PPCContext& copy, std::uint8_t* base, std::uint32_t device, std::uint32_t start,
                               std::uint32_t cursor) {
  copy.r3.u64 = device;
  copy.r4.u64 = cursor;
  CallGuestAddress(copy, base, kGuestFenceProducer, kReturnFromProducer);
  // The fence producer returns the cursor behind what it wrote, and the dispatched length is taken
  // from there so the fence belongs to the range. A start of 0x1000 and a cursor of 0x1040
  // dispatch 16 words.
  const std::uint32_t after_fence = copy.r3.u32;
  copy.r3.u64 = device;
  copy.r4.u64 = after_fence;
  copy.r5.u64 = SubmissionPhysicalAddress(start);
  copy.r6.s64 = static_cast<std::int32_t>(after_fence - start) >> 2;
  copy.r7.u64 = 0;
  copy.r8.u64 = FenceGuestAddress(device, kDeviceListBHeaderOffset);
  CallGuestAddress(copy, base, kGuestDispatchRange, kReturnFromDispatch);
  return copy.r3.u32;
}

// Starts the next run on a 32-byte boundary. `cursor` is the next free address, while the device
// word holds the address four bytes before it: cursor 0x1024 gives run start 0x1040 and a stored
// 0x103C. An aligned address equal to the ring end is still accepted.
void Realign(PPCContext& copy, std::uint8_t* base, const GuestReader& reader, std::uint32_t device,
             std::uint32_t cursor) {
  const std::uint64_t aligned = (std::uint64_t{cursor} + 31) & ~std::uint64_t{31};
  const std::uint32_t cursor_word = FenceGuestAddress(device, kDeviceRingCursorOffset);
  if (aligned > Word(reader, device, kDeviceRingEndOffset)) {
    // The wrap routine gets no cursor argument, so the device word must be current before the
    // call.
    Store(reader, cursor_word, cursor - 4);
    copy.r3.u64 = device;
    copy.r4.u64 = 0;
    CallGuestAddress(copy, base, kGuestRingWrap, kReturnFromWrap);
    return;
  }
  const std::uint32_t next = static_cast<std::uint32_t>(aligned);
  const bool raise = Word(reader, device, kDeviceRaiseSizeOffset) != 0;
  Store(reader, FenceGuestAddress(device, kDeviceRunStartOffset), next);
  Store(reader, cursor_word, next - 4);
  if (!raise) return;
  const std::uint32_t size = Word(reader, device, kDeviceRaisedSizeOffset);
  if (size == 0) return;
  // Rounds up to whole 4096-byte pages: 5000 becomes 8192 and 4096 stays. Sizes above 0xFFFFF000
  // would not fit in 32 bits and throw, after the run start and cursor have already been stored.
  const std::uint64_t raised = (std::uint64_t{size} + 4095) & ~std::uint64_t{4095};
  if (raised > 0xFFFFFFFFull) throw std::runtime_error("guest shader reference overflow");
  Store(reader, FenceGuestAddress(device, kDeviceRaisedSizeOffset), static_cast<std::uint32_t>(raised));
}

void FlushOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_flush, ctx, base);
    return;
  }
  const HookTiming timing(kPhaseSubmissionFlush);
  RunGuestOverride(g_flush, ctx, base, [](OverrideCall& call) {
    // Inner routines change guest state from the start on.
    call.MarkGuestVisible();
    RunNativeSubmissionFlush(call.ctx(), call.base());
  });
}

// Entered for the guest's own calls of the descriptor submission. The native flush goes to
// DescriptorOnScratch directly and does not pass through here.
void DescriptorOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_descriptor, ctx, base);
    return;
  }
  const HookTiming timing(kPhaseDescriptorSubmit);
  RunGuestOverride(g_descriptor, ctx, base, [](OverrideCall& call) {
    call.MarkGuestVisible();
    RunNativeDescriptorSubmission(call.ctx(), call.base());
  });
}

// The descriptor submission on registers its caller gives up (the flush's
// own copy): its frame below r1, r3 its result, r1 as it was.
void DescriptorOnScratch(PPCContext& scratch, std::uint8_t* base, const GuestReader& reader) {
  const std::uint64_t r1 = scratch.r1.u64;
  if (r1 < kDescriptorFrame) throw std::runtime_error("invalid native descriptor submission stack");
  const std::uint32_t device = scratch.r3.u32;
  const std::uint8_t flags = Byte(reader, device, kDeviceFlagsOffset);
  const std::uint32_t start = Word(reader, device, kDeviceRunStartOffset);
  // The device word is four bytes behind the next free address; Realign subtracts the same four
  // when it stores it back.
  std::uint32_t cursor = Word(reader, device, kDeviceRingCursorOffset) + 4;
  scratch.r1.u64 = r1 - kDescriptorFrame;
  // With the open flag set the run is neither listed nor dispatched, yet it is still realigned
  // below. Otherwise list A mode wins over the hold word, and only a run with neither is fenced
  // and dispatched.
  if ((flags & kRunOpenFlag) == 0) {
    const auto length = static_cast<std::int32_t>(cursor - start);
    if ((Byte(reader, device, kDeviceListModeOffset) & kListAModeFlag) != 0) {
      AppendListA(scratch, base, reader, device, start, length);
    } else if (Word(reader, device, kDeviceHoldOffset) != 0) {
      AppendListB(scratch, base, reader, device, start, length);
    } else {
      cursor = FenceAndDispatch(scratch, base, device, start, cursor);
    }
  }
  Realign(scratch, base, reader, device, cursor);
  scratch.r1.u64 = r1;
}

// The flush on `copy`, which holds the caller's registers; r3 into `ctx`.
void FlushOnCopy(PPCContext& copy, PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  copy.r1.u64 -= kFlushFrame;
  // Taken from the caller's context, since r3 of the copy is overwritten by each inner call.
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t frame = copy.r1.u32;
  const bool list_a = (Byte(reader, device, kDeviceListModeOffset) & kListAModeFlag) != 0;
  if (Word(reader, device, kDeviceHoldOffset) == 0 && !list_a) {
    copy.r3.u64 = device;
    // Two result words inside the flush's own frame. The one at 0x50 must come back zero, because
    // this path has no place for packet words.
    copy.r4.u64 = FenceGuestAddress(frame, 0x54);
    copy.r5.u64 = FenceGuestAddress(frame, 0x50);
    copy.lr = kReturnFromCacheRanges;
    RunGuestBody8213C5F0A(copy, base);
    if (FenceGuestWord(reader, FenceGuestAddress(frame, 0x50)) != 0) {
      throw std::runtime_error("native cache collection returned GPU packet words");
    }
  }
  copy.r3.u64 = device;
  copy.lr = kReturnFromDescriptor;
  // The flush's copy is its own: the descriptor submission runs on it as
  // the guest's call would, without a copy of its own.
  DescriptorOnScratch(copy, base, reader);
  if (!list_a && FenceGuestWord(reader, kGuestFinalWaitEnable) != 0 &&
      (Byte(reader, device, kDeviceFlagsOffset) & kDeviceFinalWaitFlag) == 0) {
    copy.r3.u64 = device;
    // Issued sequence minus two is the fence waited for, read after the descriptor step because a
    // dispatch there may have issued a new one.
    copy.r4.u64 = Word(reader, device, kDeviceIssuedSequenceOffset) - 2;
    copy.r5.u64 = 0;
    copy.r6.u64 = 0;
    copy.lr = kReturnFromFinalWait;
    RunNativeFenceWait(copy, base);
    // Set only after the wait returns. If the wait throws, the flag stays clear and the next flush
    // waits again.
    SetGuestByteBit(reader, FenceGuestAddress(device, kDeviceFlagsOffset), kDeviceFinalWaitFlag);
  }
  // Read afresh, as realigning or wrapping has moved the cursor since entry.
  ctx.r3.u64 = Word(reader, device, kDeviceRingCursorOffset);
}

}  // namespace

void RunNativeSubmissionFlush(PPCContext& ctx, std::uint8_t* base) {
  if (ctx.r1.u64 < kFlushFrame) throw std::runtime_error("invalid native submission flush stack");
  FlushScratch& scratch = ThisThreadFlushScratch();
  // A nested flush must not reuse the scratch, whose registers the outer flush still needs after
  // its guest call returns.
  if (scratch.busy) {
    // A flush from inside a flush's guest call.
    alignas(64) PPCContext copy = ctx;
    FlushOnCopy(copy, ctx, base);
    return;
  }
  const ScratchHold hold(scratch);
  // Copies the fields that precede `v`. A field the inner calls need must stay in front of it in
  // PPCContext, or they would see a stale value.
  std::memcpy(static_cast<void*>(&scratch.ctx), &ctx, offsetof(PPCContext, v));
  FlushOnCopy(scratch.ctx, ctx, base);
}

void RunNativeDescriptorSubmission(PPCContext& ctx, std::uint8_t* base) {
  if (ctx.r1.u64 < kDescriptorFrame) throw std::runtime_error("invalid native descriptor submission stack");
  // The full copy lets the body use r1 and the argument registers freely; the caller sees a change
  // in r3 alone.
  alignas(64) PPCContext copy = ctx;
  DescriptorOnScratch(copy, base, GuestReader(base));
  ctx.r3.u64 = copy.r3.u64;
}

bool InstallNativeSubmissionFlushOverrides() {
  // Both installs run before the results are combined, so a failure of the first does not skip the
  // second.
  const bool flush = InstallGuestOverride(g_flush, &FlushOverride);
  const bool descriptor = InstallGuestOverride(g_descriptor, &DescriptorOverride);
  return flush && descriptor;
}

}  // namespace qel::native
