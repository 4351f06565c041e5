/*
 * Runs the guest CPU worker's command list on the host. The loop body claims the worker, walks the
 * list from its continuation or its head, runs jobs itself and hands the other commands to the
 * interpreter through a guest call, then stores where it stopped and gives the claim back. The
 * loop's override then polls the device's signals until the worker has something new or nothing is
 * in flight. State between runs lives in the worker's guest record; the counters and the
 * per-thread history serve the log only.
 */
#include "native_graphics/hooks/fences/native_worker_loop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/logging.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "kuv/thread/global_critical_region.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_waits.h"
#include "native_graphics/hooks/fences/native_submission_dispatch.h"
#include "native_graphics/hooks/fences/native_worker_signals.h"
#include "native_graphics/hooks/override_count_log.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// Return addresses of the guest routines' calls.
constexpr std::uint32_t kJobCallReturn = 0x8214E9A0;
constexpr std::uint32_t kCommandsCallReturn = 0x8214E9C0;
constexpr std::uint32_t kEventWaitCallReturn = 0x8214E9B0;
constexpr std::uint32_t kRangeCallReturn = 0x8214E6A0;
constexpr std::uint32_t kWaitCallReturn = 0x8214E6C0;
constexpr std::uint32_t kUnlockCallReturn = 0x8214E6C8;
constexpr std::uint32_t kCopyCallReturn = 0x8214E6E0;
constexpr std::uint32_t kApplyCallReturn = 0x8214E6F0;
// The push and the pop of a guest frame have to use the same size, so each routine names its own
// once.
constexpr std::uint32_t kLoopFrameSize = 128;
constexpr std::uint32_t kCommandsFrameSize = 112;

GuestOverride g_loop{"CPU worker loop", kGuestWorkerLoop};
GuestOverride g_commands{"CPU worker commands", kGuestWorkerCommands};

struct HistoryEntry {
  std::uint32_t worker = 0;
  std::uint32_t cursor = 0;
  std::uint32_t word = 0;
  std::uint32_t continuation = 0;
  std::uint32_t list = 0;
};
// A ring: step n sits at n % 32, and `count` keeps growing so that the oldest kept step can be
// worked out from it.
struct History {
  std::array<HistoryEntry, kWorkerHistorySize> entries{};
  std::uint64_t count = 0;
};
// One history per host thread, so recording a command takes no lock and a dump shows the commands
// of the failing thread alone.
History& ThisThreadHistory() {
  static kuv::thread::ThreadSlot<History> slot;
  return slot.Get();
}

struct Counters {
  std::atomic<std::uint64_t> entries{0};
  std::array<std::atomic<std::uint64_t>, 16> kinds{};
  // A list the guest keeps feeding would otherwise write the whole history
  // and the worker's words for every null job or bad cursor.
  std::atomic<std::uint64_t> null_jobs{0};
  std::atomic<std::uint64_t> invalid_cursors{0};
};
Counters& WorkerCounters() {
  static Counters counters;
  return counters;
}

spdlog::logger& Core() { return *kuv::GetLogger("core"); }
bool HookTimingsOn() { return FLAGS_qel_native_hook_timings_storage_(); }

std::uint32_t Word(const GuestReader& reader, std::uint32_t object, std::uint32_t offset) {
  return FenceGuestWord(reader, FenceGuestAddress(object, offset));
}
void Store(const GuestReader& reader, std::uint32_t object, std::uint32_t offset, std::uint32_t value) {
  WriteGuestU32(reader, FenceGuestAddress(object, offset), value);
}

void DumpNativeWorkerCommands() {
  const History& history = ThisThreadHistory();
  // After 40 commands the dump covers steps 8 to 39, oldest first; with 32 or fewer it starts at
  // step 0.
  const std::uint64_t first = history.count > kWorkerHistorySize ? history.count - kWorkerHistorySize : 0;
  for (std::uint64_t step = first; step < history.count; ++step) {
    const HistoryEntry& entry = history.entries[step % kWorkerHistorySize];
    Core().error(
        "Native worker history: step={}, worker={:#x}, cursor={:#x}, word={:#x}, continuation={:#x}, list={:#x}", step,
        entry.worker, entry.cursor, entry.word, entry.continuation, entry.list);
  }
}

void CallGuest(PPCContext& ctx, std::uint8_t* base, std::uint32_t target, std::uint32_t return_address) {
  CallGuestFunction(ctx, base, LookupGuestFunction(ctx, base, target), return_address);
}

// The kernel's KeUnlockL2, skipped where the kernel has none (as the
// guest's import would be).
void UnlockL2(PPCContext& ctx, std::uint8_t* base) {
  kuv::system::KernelState* kernel = kuv::system::kernel_state();
  const kuv::runtime::Export* entry =
      kernel ? kernel->export_resolver().GetExportByOrdinal(kuv::kernel::xboxkrnl::kModuleName,
                                                            kuv::kernel::xboxkrnl::kOrdinalKeUnlockL2)
             : nullptr;
  if (entry == nullptr || entry->function == nullptr) return;
  // The export is entered directly, not through CallGuest, so the return address has to be put in
  // the link register here.
  ctx.lr = kUnlockCallReturn;
  entry->function(ctx, base);
}

// The claim word, taken and given back under the runtime's global critical
// region as the guest's reservation pair is.
bool Claim(const GuestReader& reader, std::uint32_t worker, std::uint32_t slot) {
  // Test and store share one region: two threads that both read 0 would otherwise both run the
  // same list. The slot's address is the claim value, 0 means free.
  const auto region = kuv::thread::global_critical_region::Acquire();
  if (Word(reader, worker, kWorkerClaim) != 0) return false;
  Store(reader, worker, kWorkerClaim, slot);
  return true;
}
void Release(const GuestReader& reader, std::uint32_t worker) {
  const auto region = kuv::thread::global_critical_region::Acquire();
  Store(reader, worker, kWorkerClaim, 0);
}

// One job command at `cursor`; answers the cursor after it.
std::uint32_t RunJob(PPCContext& ctx, std::uint8_t* base, std::uint32_t worker, std::uint32_t cursor,
                     std::uint32_t word) {
  const GuestReader reader(base);
  // Word 0x00030002 at cursor 0x20000 means 2 calls and 3 data words: the data starts at 0x2000C
  // and the next command at 0x20018. The sum is kept in 64 bits so that a list running past the
  // 32-bit address space is noticed instead of wrapping.
  const std::uint32_t count = word & 0xFFFF;
  const std::uint64_t data_words = (word >> 16) & 0x7FFF;
  const std::uint32_t data = FenceGuestAddress(cursor, 12);
  const std::uint64_t after = std::uint64_t{data} + 4 * data_words;
  if (after >= 0x1'0000'0000ull) throw std::runtime_error("guest shader reference overflow");
  const std::uint32_t callback = Word(reader, cursor, 4);
  const std::uint32_t argument = Word(reader, cursor, 8);
  // The whole job is written to the worker's record before the first call, so a callback finds its
  // own job there, and so does the null job report.
  Store(reader, worker, kWorkerCallback, callback);
  Store(reader, worker, kWorkerJobArgument, argument);
  Store(reader, worker, kWorkerJobCount, count);
  Store(reader, worker, kWorkerJobData, data);
  Store(reader, worker, kWorkerJobCursor, static_cast<std::uint32_t>(after));
  // A count of 0 makes no call and merely steps over the job's data.
  for (std::uint32_t index = 0; index < count; ++index) {
    Store(reader, worker, kWorkerJobIndex, index);
    if (callback == 0) {
      // The report takes the worker from r31, not from an argument, so it must be set first.
      ctx.r31.u64 = worker;
      qel_native_null_worker_job(ctx, base);
      continue;  // the guest skips a null callback
    }
    // Loaded anew for each call, because r3 to r5 are volatile in the PowerPC calling convention
    // and a callback may leave anything in them.
    ctx.r3.u64 = argument;
    ctx.r4.u64 = index;
    ctx.r5.u64 = data;
    CallGuest(ctx, base, callback, kJobCallReturn);
  }
  // Read back from the record, not taken from `after`: a callback that rewrites this word decides
  // where the list goes on.
  return Word(reader, worker, kWorkerJobCursor);
}

void WorkerLoopBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  // Kept before the body runs, because the body overwrites r3 with its answer.
  const std::uint32_t slot = ctx.r3.u32;
  std::uint64_t count = 0;
  bool logged = false;
  if (HookTimingsOn()) {
    const GuestReader reader(call.base());
    const std::uint32_t worker = Word(reader, slot, 0);
    count = WorkerCounters().entries.fetch_add(1) + 1;
    // The decision is kept for the second line below, so an entry line and its return line come in
    // pairs with the same count.
    logged = OverrideCountSampled(count);
    if (logged) {
      Core().info(
          "Native CPU worker entered: count={}, worker={:#x}, CPU={}, busy={}, nesting={}, argument={:#x}, "
          "continuation={:#x}",
          count, worker, Word(reader, slot, 4), Word(reader, worker, kWorkerBusy), Word(reader, worker, kWorkerNesting),
          Word(reader, worker, kWorkerPublished), Word(reader, worker, kWorkerContinuation));
    }
  }
  // The body writes guest memory from its claim onwards, so the mark has to come before it.
  call.MarkGuestVisible();
  RunGuestBody8214E8E0(ctx, call.base());
  const GuestReader reader(call.base());
  const std::uint32_t worker = Word(reader, slot, 0);
  // Also runs when the claim failed and the body did nothing. The body's answer in r3 survives,
  // since a delivery calls the kernel on a copy of the context.
  ServeNativeWorkerSignals(ctx, call.base(), worker);
  if (logged) {
    Core().info("Native CPU worker returned: count={}, worker={:#x}, busy={}, nesting={}, argument={:#x}", count,
                worker, Word(reader, worker, kWorkerBusy), Word(reader, worker, kWorkerNesting),
                Word(reader, worker, kWorkerPublished));
  }
}

// Without fence tracking the guest's own loop runs, and with it neither the signal service nor the
// loop's audit.
void WorkerLoopOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_loop, ctx, base);
    return;
  }
  RunGuestOverride(g_loop, ctx, base, &WorkerLoopBody);
}

void WorkerCommandsOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_commands, ctx, base, [](OverrideCall& call) {
    call.MarkGuestVisible();
    RunGuestBody8214E640(call.ctx(), call.base());
  });
}

}  // namespace

// For example 0x8A000000 has top byte 138 and gives kind 11; 0x80 gives 1 and 0x8C gives 13. The
// answers stay within 0 to 15, which the 16 counters of the audit rely on.
std::uint32_t NativeWorkerCommandKind(std::uint32_t word) {
  if ((word & 0x80000000u) == 0) return 0;
  if (word == kWorkerCommandEnd) return 14;
  const std::uint32_t top = word >> 24;
  if (top >= 0x80 && top <= 0x8C) return top - 127;
  return 15;
}

// Answers 1 in r3 after a run, even of an empty list, and 0 when another thread holds the claim;
// in that case neither the frame nor the nesting count was touched.
void RunGuestBody8214E8E0(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t slot = ctx.r3.u32;
  const std::uint32_t worker = Word(reader, slot, 0);
  if (!Claim(reader, worker, slot)) {
    ctx.r3.u64 = 0;
    return;
  }
  PushGuestFrame(ctx, base, kLoopFrameSize);
  Store(reader, worker, kWorkerNesting, Word(reader, worker, kWorkerNesting) + 1);
  // A continuation left by an earlier run goes before the list head. With both at 0 the walk is
  // skipped.
  std::uint32_t cursor = Word(reader, worker, kWorkerContinuation);
  if (cursor == 0) cursor = Word(reader, worker, kWorkerList);
  while (cursor != 0) {
    qel_native_audit_worker_command(ctx, base, worker, cursor);
    const std::uint32_t word = Word(reader, cursor, 0);
    if ((word & 0x80000000u) == 0) {
      cursor = RunJob(ctx, base, worker, cursor, word);
    } else if (word == kWorkerCommandEnd) {
      cursor = 0;
    } else if ((word >> 24) == kWorkerWaitCommandTop) {
      // Has to be caught before the interpreter sees it, which would skip a 0x81 word together
      // with its payload instead of waiting.
      ctx.r3.u64 = worker;
      CallGuest(ctx, base, kGuestWorkerEventWait, kEventWaitCallReturn);
      cursor = FenceGuestAddress(cursor, 4);
    } else {
      ctx.r3.u64 = cursor;
      ctx.r4.u64 = worker;
      CallGuest(ctx, base, kGuestWorkerCommands, kCommandsCallReturn);
      // The interpreter answers its own start cursor when it could not run even the first command,
      // as for a word of kind 15. Without the break the loop would hand it the same word for ever;
      // with it the cursor becomes the continuation.
      const std::uint32_t next = ctx.r3.u32;
      if (next == cursor) break;  // a command no one runs: the worker resumes there
      cursor = next;
    }
  }
  // After an end command this stores 0, so the next run starts at the list head again.
  Store(reader, worker, kWorkerContinuation, cursor);
  Store(reader, worker, kWorkerNesting, Word(reader, worker, kWorkerNesting) - 1);
  // Comes after the continuation and the nesting count are written, so that the next thread to
  // claim the worker reads finished values.
  Release(reader, worker);
  PopGuestFrame(ctx, kLoopFrameSize);
  ctx.r3.u64 = 1;
}

// Runs as many commands in a row as it can, and answers in r3 the address of the first one that
// isn't its own.
void RunGuestBody8214E640(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  std::uint32_t cursor = ctx.r3.u32;
  const std::uint32_t worker = ctx.r4.u32;
  PushGuestFrame(ctx, base, kCommandsFrameSize);
  for (;;) {
    qel_native_audit_worker_command(ctx, base, worker, cursor);
    const std::uint32_t word = Word(reader, cursor, 0);
    const std::uint32_t kind = NativeWorkerCommandKind(word);
    // Jobs, the end and unknown words are left unread for the loop: the cursor still points at
    // them. A batch 0x82, 0x8A, job thus returns the job's address.
    if (kind == 0 || kind > 13) break;
    const std::uint32_t top = word >> 24;
    if (top == 0x82) {
      // The range routine wants the device, and the worker's record lies at a fixed offset inside
      // it.
      ctx.r3.u64 = worker - kWorkerDeviceOffset;
      ctx.r4.u64 = Word(reader, cursor, 4);
      ctx.r5.u64 = word & 0xFFFFFF;
      CallGuest(ctx, base, kGuestSubmitRanges, kRangeCallReturn);
      cursor = FenceGuestAddress(cursor, 8);
    } else if (top == 0x8A) {
      ctx.r3.u64 = worker - kWorkerDeviceOffset;
      CallGuest(ctx, base, kGuestWorkerWait, kWaitCallReturn);
      // Follows the wait, and the cursor moves on whether or not the kernel has the export.
      UnlockL2(ctx, base);
      cursor = FenceGuestAddress(cursor, 4);
    } else if (top == 0x80) {
      const std::uint32_t source = Word(reader, cursor, 4);
      const std::uint32_t destination = Word(reader, cursor, 8);
      // The command holds the source first, while the copy routine takes the destination in r3.
      // The state is applied only after its copy is in place.
      ctx.r3.u64 = destination;
      ctx.r4.u64 = source;
      ctx.r5.u64 = kWorkerStateCopyBytes;
      CallGuest(ctx, base, kGuestCopyMemory, kCopyCallReturn);
      ctx.r3.u64 = worker;
      CallGuest(ctx, base, kGuestWorkerStateApply, kApplyCallReturn);
      cursor = FenceGuestAddress(cursor, 12);
    } else {
      // Word 0x83000002 advances by 4 + 4 * 2 = 12 bytes. A 0x81 word that follows another
      // interpreted command also ends up here, because the loop never sees it.
      const std::uint64_t next = std::uint64_t{cursor} + 4 + 4 * std::uint64_t{word & 0xFF};
      if (next >= 0x1'0000'0000ull) throw std::runtime_error("guest shader reference overflow");
      cursor = static_cast<std::uint32_t>(next);
    }
  }
  PopGuestFrame(ctx, kCommandsFrameSize);
  ctx.r3.u64 = cursor;
}

// Called by both walkers before they act on a command, so the last history entry is the command
// that was about to run. One the interpreter hands back is recorded a second time by the loop.
void qel_native_audit_worker_command(PPCContext& ctx, std::uint8_t* base, std::uint32_t worker, std::uint32_t cursor) {
  if (!HookTimingsOn()) return;
  const GuestReader reader(base);
  // Such a cursor is not read here and gets no history entry.
  if (cursor < kLowestWorkerCursor) {
    if (!OverrideCountSampled(WorkerCounters().invalid_cursors.fetch_add(1) + 1)) return;
    DumpNativeWorkerCommands();
    Core().error("Native invalid worker cursor: LR={:#x}, worker={:#x}, cursor={:#x}, continuation={:#x}, list={:#x}",
                 static_cast<std::uint32_t>(ctx.lr), worker, cursor, Word(reader, worker, kWorkerContinuation),
                 Word(reader, worker, kWorkerList));
    return;
  }
  const std::uint32_t word = Word(reader, cursor, 0);
  History& history = ThisThreadHistory();
  history.entries[history.count % kWorkerHistorySize] = {worker, cursor, word, Word(reader, worker, kWorkerContinuation),
                                                         Word(reader, worker, kWorkerList)};
  ++history.count;
  const std::uint32_t kind = NativeWorkerCommandKind(word);
  const std::uint64_t visits = WorkerCounters().kinds[kind].fetch_add(1) + 1;
  if (OverrideCountSampled(visits)) {
    Core().info("Native worker command coverage: kind={}, visits={}, worker={:#x}, cursor={:#x}, word={:#x}", kind,
                visits, worker, cursor, word);
  }
}

void qel_native_null_worker_job(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t worker = ctx.r31.u32;
  // Counted even with hook timings off, but then the dump has nothing to show, since the audit
  // recorded no commands.
  if (!OverrideCountSampled(WorkerCounters().null_jobs.fetch_add(1) + 1)) return;
  DumpNativeWorkerCommands();
  Core().error(
      "Native null worker job: LR={:#x}, worker={:#x}, callback={:#x}, job_argument={:#x}, index={}, count={}, "
      "data={:#x}, cursor={:#x}, continuation={:#x}, list={:#x}, published={:#x}",
      static_cast<std::uint32_t>(ctx.lr), worker, Word(reader, worker, kWorkerCallback),
      Word(reader, worker, kWorkerJobArgument), Word(reader, worker, kWorkerJobIndex),
      Word(reader, worker, kWorkerJobCount), Word(reader, worker, kWorkerJobData), Word(reader, worker, kWorkerJobCursor),
      Word(reader, worker, kWorkerContinuation), Word(reader, worker, kWorkerList), Word(reader, worker, kWorkerPublished));
  // Shows the first 32 bytes behind each pointer of the record. The field is logged as a decimal
  // offset, so 32 is the job data, 36 the job cursor, 80 the continuation and 84 the list.
  for (const std::uint32_t field : {kWorkerJobData, kWorkerJobCursor, kWorkerContinuation, kWorkerList}) {
    const std::uint32_t address = Word(reader, worker, field);
    if (address == 0) continue;
    for (std::uint32_t k = 0; k < 8; ++k) {
      const std::uint32_t at = FenceGuestAddress(address, 4 * k);
      Core().error("Native null worker memory: field={}, address={:#x}, word={:#x}", field, at,
                   FenceGuestWord(reader, at));
    }
  }
}

void ServeNativeWorkerSignals(PPCContext& ctx, std::uint8_t* base, std::uint32_t worker) {
  const HookTiming timing(kPhaseWorkerService);
  const GuestReader reader(base);
  const std::uint32_t device = worker - kWorkerDeviceOffset;
  const std::int64_t limit_ms = NativeWaitStallLimitMs();
  auto last_progress = std::chrono::steady_clock::now();
  NativeWorkerSignalsInFlight last{};
  bool first = true;
  for (;;) {
    // A flush is allowed here because this thread has nothing left but to wait for the GPU.
    PollNativeWorkerSignals(ctx, base, device, true);
    // Tested after the poll, as the poll itself may have published the argument; the worker then
    // has to get back to its guest code to use it.
    if (Word(reader, worker, kWorkerPublished) != 0) return;
    const NativeWorkerSignalsInFlight now = QueryNativeWorkerSignalsInFlight(device);
    // Signals that are captured but not yet submitted don't keep the worker here, since waiting
    // alone would not complete them.
    if (!now.submitted && !now.handoff) return;
    const auto at = std::chrono::steady_clock::now();
    // Any change in the three values restarts the stall clock, and the first round starts it. The
    // limit is therefore the time without change, not the length of the whole service.
    if (first || now.pending != last.pending || now.deliveries != last.deliveries || now.handoff != last.handoff) {
      last_progress = at;
      last = now;
      first = false;
    } else if (at - last_progress >= std::chrono::milliseconds(limit_ms)) {
      Core().error("Native CPU worker service stalled: device={:08X} worker={:08X} pending={} handoff={} limit_ms={}",
                   device, worker, now.pending, now.handoff, limit_ms);
      throw std::runtime_error(
          fmt::format("native CPU worker service on device {:#x} made no progress for {} ms", device, limit_ms));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::uint64_t NativeWorkerHistoryCountForTest() { return ThisThreadHistory().count; }

// Clears the history of the calling thread only; other threads keep theirs.
void ResetNativeWorkerLoopForTest() {
  WorkerCounters().entries = 0;
  for (auto& kind : WorkerCounters().kinds) kind = 0;
  WorkerCounters().null_jobs = 0;
  WorkerCounters().invalid_cursors = 0;
  ThisThreadHistory() = History{};
}

bool InstallNativeWorkerLoopOverrides() {
  // Both installs are tried before the answers are combined, so a failure of the first doesn't
  // leave out the second.
  const bool loop = InstallGuestOverride(g_loop, &WorkerLoopOverride);
  const bool commands = InstallGuestOverride(g_commands, &WorkerCommandsOverride);
  return loop && commands;
}

}  // namespace qel::native
