/*
 * Carries the guest's command submissions over to the host renderer. A dispatch joins the guest's
 * pending list while the device's busy count is nonzero and is submitted directly otherwise;
 * direct dispatches, the guest's range submissions and SubmitNativeSignalRanges all meet in
 * SubmitRanges. That function notifies the guest's observer and callback, moves the ring index and
 * then submits the scene frame, signals and fences. It needs an open submission scope and takes
 * the bridge gate before the bridge mutex. The mutex is dropped around guest calls, so the
 * cursor's generation is compared after each of them.
 */
#include "native_graphics/hooks/fences/native_submission_dispatch.h"

#include <array>
#include <atomic>
#include <bit>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/logging.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/fences/native_submission_cursor.h"
#include "native_graphics/hooks/fences/native_worker_signals.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_completion_queue.h"

namespace qel::native {
namespace {

// Stack bytes of the guest frames these bodies stand in for. Guest calls run with r1 lowered by
// them, so that callees do not write over the caller's frame.
constexpr std::uint32_t kObserverFrame = 176;
constexpr std::uint32_t kDispatchFrame = 176;
// The largest word count whose byte size fits 32 bits: 0x3FFFFFFF * 4 = 0xFFFFFFFC.
// SubmitNativelyLocked relies on it when it multiplies by 4.
constexpr std::uint32_t kMaxRangeWords = 0x3FFFFFFF;
// The same bound for the descriptor array, at 8 bytes each: 0x1FFFFFFF * 8 = 0xFFFFFFF8.
constexpr std::uint32_t kMaxRangeCount = 0x1FFFFFFF;
constexpr std::uint32_t kRangeMethodOffset = 24;
constexpr std::uint32_t kEndMethodOffset = 28;

// Return addresses of the guest's calls.
constexpr std::uint32_t kObserverOnlyRangeReturn = 0x8213C48C;
constexpr std::uint32_t kObserverOnlyEndReturn = 0x8213C4A0;
constexpr std::uint32_t kRangeReturn = 0x8213C518;
constexpr std::uint32_t kCallbackRangeReturn = 0x8213C548;
constexpr std::uint32_t kEndReturn = 0x8213C5C0;
constexpr std::uint32_t kCallbackEndReturn = 0x8213C5E4;
constexpr std::uint32_t kAcquireReturn = 0x8213C8A8;
constexpr std::uint32_t kAppendReturn = 0x8213C8CC;
constexpr std::uint32_t kReleaseReturn = 0x8213C8EC;
constexpr std::uint32_t kDirectReturn = 0x8213C918;

// The registers a submission starts from: the caller's, with the stack
// pointer, r3 and LR as its caller set them for the call. The copy its
// guest calls run on is made only when there is one.
struct SubmitCaller {
  const PPCContext& ctx;
  std::uint64_t r1;
  std::uint64_t r3;
  std::uint64_t lr;
};

// Returns the r3 the submission leaves in its copy.
std::uint64_t SubmitRanges(const SubmitCaller& caller, std::uint8_t* base, std::uint32_t device,
                           std::span<const NativeSignalRange> ranges, OverrideCall* call, bool gate_held);

GuestOverride g_submit{"submission of ranges", kGuestSubmitRanges};
GuestOverride g_dispatch{"submission dispatch", kGuestDispatchRange};

// Five caller classes of two slots each; the odd slot counts calls with a nonzero increment.
std::array<std::atomic<std::uint64_t>, 10> g_audit_counts{};

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

// True for counts up to 8 and then for powers of two, so after 8 the next lines come at 16, 32 and
// 64.
bool Sampled(std::uint64_t count) { return count < 9 || std::has_single_bit(count); }

// The bridge gate as a scoped, re-entrant hold.
class GateHold final {
 public:
  explicit GateHold(Bridge& bridge) : gate_(bridge.gate) { LockBridgeGateTimed(gate_); }
  ~GateHold() { gate_.unlock(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  std::recursive_mutex& gate_;
};

PPCFunc* KernelExport(std::uint32_t ordinal, const char* missing) {
  kuv::system::KernelState* kernel = kuv::system::kernel_state();
  const kuv::runtime::Export* entry =
      kernel ? kernel->export_resolver().GetExportByOrdinal(kuv::kernel::xboxkrnl::kModuleName, ordinal) : nullptr;
  // No kernel state, no such export and an export without a function all end in the same error.
  if (entry == nullptr || entry->function == nullptr) throw std::runtime_error(missing);
  return entry->function;
}

// Sets LR to the address the guest's own call would have left, as callees can read it to tell
// their caller. Register changes stay in `copy`.
void RunGuest(PPCContext& copy, std::uint8_t* base, std::uint32_t target, std::uint32_t return_address) {
  copy.lr = return_address;
  kuv::runtime::ResolveIndirectFunction(target)(copy, base);
}

// Takes the bridge mutex for the comparison alone. It is meant for the moment after a guest call,
// when a device reset may have replaced the record.
void CheckCursor(Bridge& bridge, std::uint32_t device, const NativeSubmissionCursor& seen) {
  const BridgeLock lock(bridge);
  CheckSubmissionCursorUnchanged(device, seen);
}

// The observer's method at table + `offset`, called with r3 = observer; r4
// to r6 as the caller set them.
void CallObserverMethod(PPCContext& copy, std::uint8_t* base, const GuestReader& reader, std::uint32_t observer,
                        std::uint32_t offset, std::uint32_t return_address) {
  // The table and the method are read from guest memory at each call, so a change made by an
  // earlier guest call is seen.
  const std::uint32_t table = FenceGuestWord(reader, observer);
  const std::uint32_t method = FenceGuestWord(reader, FenceGuestAddress(table, offset));
  copy.r3.u64 = observer;
  RunGuest(copy, base, method, return_address);
}

void CallSubmitCallback(PPCContext& copy, std::uint8_t* base, std::uint32_t callback, std::uint32_t r3,
                        std::uint32_t r4, std::uint32_t r5, std::uint32_t r6, std::uint32_t return_address) {
  copy.r3.u64 = r3;
  copy.r4.u64 = r4;
  copy.r5.u64 = r5;
  copy.r6.u64 = r6;
  RunGuest(copy, base, callback, return_address);
}

// Step 10: the scene frame so far, then the signals and fences inside the
// ranges, follow the submission. `seen` is null when the caller read the
// cursor record within this hold of the bridge mutex.
void SubmitNativelyLocked(Bridge& bridge, std::uint32_t device, std::span<const NativeSignalRange> ranges,
                          const NativeSubmissionCursor* seen) {
  // Tested before the scene frame goes out, so a submission cut by a reset submits nothing
  // natively.
  if (seen != nullptr) CheckSubmissionCursorUnchanged(device, *seen);
  SubmitSceneFrameLocked(bridge);
  for (const NativeSignalRange& range : ranges) {
    // Ranges of 0 words are skipped here and below, though they still moved the ring cursor.
    if (range.words != 0) SubmitNativeWorkerSignalsLocked(bridge, device, range.address, range.words * 4);
  }
  if (NativeCompletionQueue* queue = FindDeviceCompletionQueueLocked(bridge, device)) {
    for (const NativeSignalRange& range : ranges) {
      if (range.words != 0) queue->SubmitCaptured(range.address, range.words * 4);
    }
  }
}

// Decodes the guest's array of 8-byte big-endian descriptors, word count first and address second,
// into a host vector. The whole array is read and checked before SubmitRanges marks the call
// guest-visible, so a bad entry late in the array leaves no half-made submission.
void SubmitRangesBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  Bridge& bridge = BridgeInstance();
  // Declared before the scope, so the scope closes while the gate is still held.
  const GateHold gate(bridge);
  const std::uint32_t device = ctx.r3.u32;
  const NativeSignalSubmissionScope scope(device);
  const std::uint32_t array = ctx.r4.u32;
  const std::uint32_t count = ctx.r5.u32;
  // Tested before the vector is sized from this guest value.
  if (count > kMaxRangeCount) throw std::runtime_error("native signal descriptor count overflow");
  const GuestReader reader(call.base());
  std::vector<NativeSignalRange> ranges;
  ranges.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = std::uint64_t{array} + std::uint64_t{8} * i;
    // The sum is made in 64 bits so that it cannot wrap. A descriptor at 0xFFFFFFF8 ends exactly
    // at 2^32 and passes; one that starts higher throws.
    if (at + 8 > (std::uint64_t{1} << 32)) throw std::runtime_error("guest shader reference overflow");
    const std::uint8_t* descriptor = reader.Bytes(static_cast<std::uint32_t>(at), 8);
    // The first byte is the top byte of the word count, so 0x40 or more means at least 0x40000000
    // words, one past kMaxRangeWords.
    if (descriptor[0] >= 0x40) throw std::runtime_error("native signal submission range overflow");
    ranges.push_back({kuv::LoadBE32(descriptor), kuv::LoadBE32(descriptor + 4)});
  }
  // The gate is already held and the scope open, so SubmitRanges takes neither; it gets `call` in
  // order to mark it at the right moment.
  ctx.r3.u64 = SubmitRanges({ctx, ctx.r1.u64, ctx.r3.u64, ctx.lr}, call.base(), device, ranges, &call, true);
}

void SubmitRangesOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_submit, ctx, base);
    return;
  }
  RunGuestOverride(g_submit, ctx, base, &SubmitRangesBody);
}

// Returns even numbers so that the audit can add 1 for a nonzero increment. Callers outside the
// list share class 8.
std::uint32_t CallerClass(std::uint32_t caller) {
  switch (caller) {
    case 0x8213CEF8: return 0;
    case 0x8213CFD8: return 2;
    case 0x8214ECD8 + 0x120: return 4;
    case 0x8214EE44: return 6;
    default: return 8;
  }
}

// Logs a sample of the dispatches when the hook timings option is on. It runs ahead of the
// dispatch and changes neither guest registers nor guest memory.
void AuditDispatch(const PPCContext& ctx, std::uint8_t* base) {
  if (!FLAGS_qel_native_hook_timings_storage_()) return;
  const std::uint32_t caller = static_cast<std::uint32_t>(ctx.lr);
  // Caller 0x8213CFD8 with r7 = 1 lands in slot 2 + 1 = 3.
  const std::uint32_t klass = CallerClass(caller) + (ctx.r7.u32 != 0 ? 1 : 0);
  const std::uint64_t count = g_audit_counts[klass].fetch_add(1) + 1;
  if (!Sampled(count)) return;
  // The reads serve the log line alone, so a bad device address ends in a warning here and does
  // not stop the dispatch.
  try {
    const GuestReader reader(base);
    const std::uint32_t device = ctx.r3.u32;
    const std::uint32_t busy = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceWorkerBusyCountOffset));
    const std::uint32_t recording = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceHoldOffset));
    const std::uint8_t mode = *reader.Bytes(FenceGuestAddress(device, kDeviceModeFlagsOffset), 1);
    Core().info(
        "Native pending list audit: calls={}, caller={:#x}, device={:#x}, busy={}, increment={}, words={}, list={:#x}, "
        "recording={}, mode={:#x}",
        count, caller, device, busy, ctx.r7.u32, ctx.r6.u32, ctx.r8.u32, recording, mode);
  } catch (const std::exception& error) {
    Core().warn("Native pending list audit read failed: {}", error.what());
  }
}

// The guest spin lock over the pending list, released on every way out:
// a throw between acquire and release must not leave the guest lock held.
class GuestSpinLockHold final {
 public:
  GuestSpinLockHold(PPCContext& copy, std::uint8_t* base, std::uint32_t lock) : copy_(copy), base_(base), lock_(lock) {
    // Both exports are looked up before the lock is taken: a constructor that throws runs no
    // destructor, so a missing release found later would leave the guest lock held.
    release_ = KernelExport(kuv::kernel::xboxkrnl::kOrdinalKfReleaseSpinLock, "guest kernel export KfReleaseSpinLock missing");
    PPCFunc* acquire =
        KernelExport(kuv::kernel::xboxkrnl::kOrdinalKfAcquireSpinLock, "guest kernel export KfAcquireSpinLock missing");
    copy_.r3.u64 = lock_;
    copy_.lr = kAcquireReturn;
    acquire(copy_, base_);
    // The acquire call returns the previous interrupt level in r3, and the release must hand it
    // back.
    old_level_ = copy_.r3.u32;
  }
  ~GuestSpinLockHold() {
    if (held_) Release(copy_);
  }
  GuestSpinLockHold(const GuestSpinLockHold&) = delete;
  GuestSpinLockHold& operator=(const GuestSpinLockHold&) = delete;

  void Release() {
    // Cleared first, so that a throw from the release call does not make the destructor release a
    // second time.
    held_ = false;
    Release(copy_);
  }

 private:
  void Release(PPCContext& on) {
    on.r3.u64 = lock_;
    on.r4.u64 = old_level_;
    on.lr = kReleaseReturn;
    release_(on, base_);
  }

  PPCContext& copy_;
  std::uint8_t* base_;
  std::uint32_t lock_;
  std::uint32_t old_level_ = 0;
  PPCFunc* release_ = nullptr;
  bool held_ = true;
};

// Chooses between the pending list and a direct submission by the device's busy count, and raises
// that count by r7 on both ways. r4 is the result unless the list append returns another value.
// The caller polls the worker signals afterwards, once the scope opened here has closed.
void DispatchBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  std::uint8_t* base = call.base();
  const std::uint32_t device = ctx.r3.u32;
  const NativeSignalSubmissionScope scope(device);
  const GuestReader reader(base);
  if (ctx.r1.u64 < kDispatchFrame) throw std::runtime_error("invalid native submission dispatch stack");
  // The copy the spin lock's and the list's guest calls run on; made only
  // when they are called.
  alignas(64) PPCContext copy;
  bool copied = false;
  std::uint32_t result = ctx.r4.u32;
  const std::uint32_t busy_word = FenceGuestAddress(device, kDeviceWorkerBusyCountOffset);
  // Resolved once for both ways, before the call is marked guest-visible.
  std::uint8_t* busy = FenceGuestWriteBytes(reader, busy_word, 4, 4);
  const std::uint32_t increment = ctx.r7.u32;
  bool pending = false;
  // A first look without the lock, so an idle device avoids the register copy and the two kernel
  // calls.
  if (FenceGuestWord(reader, busy_word) != 0) {
    copy = ctx;
    copy.r1.u64 -= kDispatchFrame;
    copied = true;
    GuestSpinLockHold lock(copy, base, FenceGuestAddress(device, kDevicePendingLockOffset));
    // Read again under the lock, because the count may have dropped to 0 since the first look. In
    // that case nothing is appended and the direct path below takes over.
    if (FenceGuestWord(reader, busy_word) != 0) {
      call.MarkGuestVisible();
      // The append routine takes list, r4, word count and address, so r5 and r6 change places on
      // the way.
      copy.r3.u64 = ctx.r8.u32;
      copy.r4.u64 = ctx.r4.u32;
      copy.r5.u64 = ctx.r6.u32;
      copy.r6.u64 = ctx.r5.u32;
      RunGuest(copy, base, kGuestPendingListAppend, kAppendReturn);
      result = copy.r3.u32;
      // Raised before the lock is released, so another holder of the lock sees the new entry and
      // its count together.
      AddGuestU32Atomically(busy, increment);
      pending = true;
    }
    // Released here and not at the end of the block by the destructor, so a failure in the release
    // is still an ordinary exception.
    lock.Release();
  }
  if (!pending) {
    call.MarkGuestVisible();
    AddGuestU32Atomically(busy, increment);
    const NativeSignalRange range{ctx.r6.u32, ctx.r5.u32};
    // If the lock was tried, the copy's r1 is already lowered by the frame, so nothing more is
    // taken off below. With r1 = 0x70001000 both ways start at 0x70000F50.
    const PPCContext& from = copied ? copy : ctx;
    // The scope above covers the submission.
    SubmitRanges({from, from.r1.u64 - (copied ? 0 : kDispatchFrame), device, kDirectReturn}, base, device,
                 std::span<const NativeSignalRange>(&range, 1), nullptr, false);
  }
  ctx.r3.u64 = result;
}

void DispatchOverride(PPCContext& ctx, std::uint8_t* base) {
  const bool native = NativeFenceTrackingOn();
  if (native) AuditDispatch(ctx, base);
  if (!native) {
    CallGuestPath(g_dispatch, ctx, base);
    return;
  }
  RunGuestOverride(g_dispatch, ctx, base, [](OverrideCall& call) {
    // Kept aside because DispatchBody overwrites r3 with its result.
    const std::uint32_t device = call.ctx().r3.u32;
    DispatchBody(call);
    // After the scope has closed, so that delivery may go ahead.
    PollNativeWorkerSignals(call.ctx(), call.base(), device, false);
  });
}

}  // namespace

// Adds to a big-endian guest word without losing a concurrent update. A plain fetch_add would
// carry between the wrong bytes, so the sum is made on the swapped value: guest 0xFF, seen by a
// little-endian host as 0xFF000000, plus 1 is stored as 0x00010000, guest 0x100. `host` must be
// 4-byte aligned, and the sum wraps at 32 bits.
void AddGuestU32Atomically(std::uint8_t* host, std::uint32_t amount) {
  std::atomic_ref<std::uint32_t> word(*reinterpret_cast<std::uint32_t*>(host));
  std::uint32_t seen = word.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so the next round adds to the current value.
  while (!word.compare_exchange_weak(seen, kuv::ByteSwap(kuv::ByteSwap(seen) + amount), std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
  }
}

// Entry for host code that already has its ranges. It opens the scope SubmitRanges needs, and
// since it passes no override call, a failure reaches the caller as an exception. Of the registers
// in `ctx`, r3 alone is written here.
void SubmitNativeSignalRanges(PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                              std::span<const NativeSignalRange> ranges) {
  const NativeSignalSubmissionScope scope(device);
  ctx.r3.u64 = SubmitRanges({ctx, ctx.r1.u64, ctx.r3.u64, ctx.lr}, base, device, ranges, nullptr, false);
}

namespace {

// `call`, when given, is marked guest-visible before the first guest call
// or store, so that an earlier failure still takes the guest path. The
// caller holds a submission scope of the device, and the gate when
// `gate_held`.
std::uint64_t SubmitRanges(const SubmitCaller& caller, std::uint8_t* base, std::uint32_t device,
                           std::span<const NativeSignalRange> ranges, OverrideCall* call, bool gate_held) {
  Bridge& bridge = BridgeInstance();
  std::optional<GateHold> gate;
  // Taken before the bridge mutex below, and released after it because it is declared first.
  if (!gate_held) gate.emplace(bridge);
  const GuestReader reader(base);
  // SubmitRangesBody has checked its own ranges, but the dispatch and SubmitNativeSignalRanges
  // come here unchecked.
  for (const NativeSignalRange& range : ranges) {
    if (range.words > kMaxRangeWords) throw std::runtime_error("native signal submission range overflow");
  }
  if (caller.r1 < kObserverFrame) throw std::runtime_error("invalid native submission observer stack");

  BridgeLock lock(bridge);
  NativeSubmissionCursor& record = RequireSubmissionCursorRecord(device);
  // A copy that outlives the hold: its generation is what the later checks compare. The reference
  // `record` must not be used once the mutex is released, since a retire could erase it.
  const NativeSubmissionCursor seen = record;
  const std::uint32_t index_word = FenceGuestAddress(device, kDeviceRingWriteIndexOffset);
  FenceGuestAddress(device, kDeviceRingIndexMaskOffset + 4);
  const std::uint8_t mode = *FenceGuestBytes(reader, FenceGuestAddress(device, kDeviceModeFlagsOffset), 1);
  const std::uint32_t observer = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceObserverOffset));
  const std::uint32_t callback = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceSubmitCallbackOffset));
  if (call != nullptr) call->MarkGuestVisible();
  const bool observer_only = (mode & kDeviceObserverOnlyFlag) != 0;

  // The callback is not called in observer-only mode, so there a missing observer alone is enough
  // for the short way.
  if (observer == 0 && (callback == 0 || observer_only)) {
    // No guest call: one hold of the bridge mutex from the cursor read to
    // the native submission (so no reset can come in between), and no copy
    // of the registers.
    if (!observer_only) {
      std::uint32_t cursor = seen.cursor;
      // Each range takes three ring entries: from 0xFFE with mask 0xFFF one range steps through
      // 0xFFF and 0 to 1.
      for (std::size_t i = 0; i < ranges.size(); ++i) cursor = AdvanceRingCursorByRange(cursor, seen.mask);
      std::uint8_t* index = FenceGuestWriteBytes(reader, index_word, 4, 4);
      record.cursor = cursor;
      ExchangeGuestU32(index, cursor);
    }
    SubmitNativelyLocked(bridge, device, ranges, nullptr);
    return caller.r3;
  }
  // Guest code must not run under the bridge mutex; the gate stays held throughout.
  lock.unlock();

  // The guest calls below share this copy, so each one sees the registers its predecessor left,
  // and the caller gets back nothing but r3.
  alignas(64) PPCContext copy = caller.ctx;
  copy.r1.u64 = caller.r1 - kObserverFrame;
  copy.r3.u64 = caller.r3;
  copy.lr = caller.lr;
  if (observer_only) {
    // Here the end method follows each range, not the whole list as below, and the ring index does
    // not move.
    for (const NativeSignalRange& range : ranges) {
      copy.r4.u64 = ObserverRangeAddress(range.address);
      copy.r5.u64 = range.words;
      copy.r6.u64 = 1;
      CallObserverMethod(copy, base, reader, observer, kRangeMethodOffset, kObserverOnlyRangeReturn);
      CheckCursor(bridge, device, seen);
      // r4 to r6 are not set again, so the end method gets them as the range method left them.
      CallObserverMethod(copy, base, reader, observer, kEndMethodOffset, kObserverOnlyEndReturn);
      CheckCursor(bridge, device, seen);
    }
  } else {
    std::uint32_t cursor = seen.cursor;
    for (const NativeSignalRange& range : ranges) {
      const std::uint32_t observed = ObserverRangeAddress(range.address);
      if (observer != 0) {
        copy.r4.u64 = observed;
        copy.r5.u64 = range.words;
        copy.r6.u64 = 1;
        CallObserverMethod(copy, base, reader, observer, kRangeMethodOffset, kRangeReturn);
        CheckCursor(bridge, device, seen);
      }
      if (callback != 0) {
        CallSubmitCallback(copy, base, callback, 1, observed, range.words, 1, kCallbackRangeReturn);
        CheckCursor(bridge, device, seen);
      }
      // Kept in a local until all ranges are announced; a reset during the guest calls therefore
      // leaves the new record untouched.
      cursor = AdvanceRingCursorByRange(cursor, seen.mask);
    }
    {
      const BridgeLock cursor_lock(bridge);
      // Checked and stored within one hold, so no reset can come between the two.
      CheckSubmissionCursorUnchanged(device, seen);
      std::uint8_t* index = FenceGuestWriteBytes(reader, index_word, 4, 4);
      StoreSubmissionCursor(device, cursor);
      ExchangeGuestU32(index, cursor);
    }
    // The end notices follow the index store, so guest code called here already reads the new
    // write index.
    if (observer != 0) {
      CallObserverMethod(copy, base, reader, observer, kEndMethodOffset, kEndReturn);
      CheckCursor(bridge, device, seen);
    }
    if (callback != 0) {
      // The first argument tells the calls apart: 1 with address and word count for a range, 2
      // with the new cursor for the end.
      CallSubmitCallback(copy, base, callback, 2, 0, cursor, 0, kCallbackEndReturn);
      CheckCursor(bridge, device, seen);
    }
  }
  // Taken afresh because the last check gave the mutex up; `seen` is passed so the generation is
  // compared once more under this hold.
  const BridgeLock submit_lock(bridge);
  SubmitNativelyLocked(bridge, device, ranges, &seen);
  return copy.r3.u64;
}

}  // namespace

bool InstallNativeSubmissionDispatchOverrides() {
  // Both are tried even when the first fails, so the result can be false with one override in
  // place.
  const bool submit = InstallGuestOverride(g_submit, &SubmitRangesOverride);
  const bool dispatch = InstallGuestOverride(g_dispatch, &DispatchOverride);
  return submit && dispatch;
}

// `at` throws std::out_of_range for a slot above 9.
std::uint64_t NativeDispatchAuditCountForTest(std::uint32_t caller_class) { return g_audit_counts.at(caller_class); }

void ResetNativeDispatchAuditForTest() {
  for (auto& count : g_audit_counts) count = 0;
  g_submit.failures = 0;
  g_dispatch.failures = 0;
}

}  // namespace qel::native
