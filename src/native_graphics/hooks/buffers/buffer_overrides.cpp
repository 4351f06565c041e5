/*
 * Replaces guest routines that write memory or lock and unlock buffers, so that the native side
 * learns which physical ranges changed. A tracked write takes its arguments from the registers,
 * opens a transaction over the range, runs the routine once and reports the write while the
 * transaction is still open. The lock and inline writer hooks take the guest path when the buffer
 * gate is off. The inline writer pushes a producer frame; the index lock called from it opens a
 * sequence there, and the plain unlock called from it reports the written bytes and ends that
 * sequence.
 */
#include "native_graphics/hooks/buffers/buffer_overrides.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/logging.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "kuv/system/xthread.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/native_inline_writer.h"
#include "native_graphics/bridge/native_load_trace.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/hooks/buffers/buffer_gate.h"
#include "native_graphics/hooks/buffers/guest_buffer_routines.h"
#include "native_graphics/hooks/buffers/native_buffer_update.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::native {
namespace {

namespace xboxkrnl = kuv::kernel::xboxkrnl;

constexpr std::uint32_t kInlineWriteBytes = 12;
constexpr std::uint32_t kRecordHeaderBytes = 24;
constexpr std::uint32_t kStatusBlockBytes = 8;
constexpr std::uint64_t kLoggedTextureLocks = 3;

// Each site object ties a guest routine's name to its address. The same object serves installation
// and every later call, so it has to outlive both and is kept at namespace scope.
GuestOverride g_copy_writer{"sub_821E8320", kGuestCopyWriterAddress};
GuestOverride g_copy_writer2{"sub_821E9BA0", kGuestCopyWriter2Address};
GuestOverride g_fill_writer{"sub_821E8740", kGuestFillWriterAddress};
GuestOverride g_move_writer{"sub_821EA320", kGuestMoveWriterAddress};
GuestOverride g_eight_byte_writer{"sub_8213BDF8", kGuestEightByteWriterAddress};
GuestOverride g_read_file{"sub_8252D3DC", kGuestReadFileImportAddress};
GuestOverride g_fill_memory{"sub_8252CF5C", kGuestFillMemoryImportAddress};
GuestOverride g_lock{"sub_82134408", kGuestBufferLockAddress};
GuestOverride g_vertex_lock{"sub_82134958", kGuestVertexBufferLockAddress};
GuestOverride g_index_lock{"sub_82134A78", kGuestIndexBufferLockAddress};
GuestOverride g_fetch_unlock{"sub_821349B8", kGuestFetchBufferUnlockAddress};
GuestOverride g_plain_unlock{"sub_82134AD8", kGuestPlainBufferUnlockAddress};
GuestOverride g_inline_writer{"sub_8242D2B0", kGuestInlineWriterAddress};
GuestOverride g_inline_range_test{"sub_82141AB8", kGuestInlineRangeTestAddress};

// Counted per thread, so each thread can log its own first few texture locks.
thread_local std::uint64_t t_texture_locks = 0;

// On entry the link register holds the address the guest call returns to, which identifies the
// call site. It must be read before the routine runs, since nested calls overwrite it.
std::uint32_t CallerOf(const PPCContext& ctx) { return static_cast<std::uint32_t>(ctx.lr); }

// A transaction over the physical range of a guest range (none outside
// physical memory or with the gate off).
void OpenTransaction(std::optional<NativeWriterTransaction>& transaction, const std::uint8_t* base,
                     std::uint32_t address, std::uint32_t length, NativeWriterKind kind) {
  // The transaction is built inside the caller's optional, so it stays open until the caller
  // resets it or leaves its scope. Without a registry it is still constructed, but with a null hub
  // and the default range.
  GuestPhysicalRange range;
  PhysicalWriterRegistry* registry = ResolvePhysicalWriteRange(base, address, length, &range);
  transaction.emplace(registry ? &registry->hub() : nullptr, range, kind);
}

// Never a report of translated code's own stores: those come from the
// runtime, and the generated-write audit counts only them.
void Report(const std::uint8_t* base, std::uint32_t address, std::uint32_t length, bool external,
            const PhysicalWriterSite& site = {}) {
  NotePhysicalGuestWrite(base, address, length, external, false, site);
}

// Runs steps(run) where run() runs the guest routine (or its host form)
// once. A failure before it leaves for the boundary, which then runs the
// guest routine; one after it is logged and ends the call. Either way the
// transactions inside the steps close by the exception, counting a write on
// every subscription.
template <class Steps>
void RunGuestRoutineOnce(OverrideCall& call, Steps&& steps) {
  // Set only after the routine has come back, whereas the call is marked guest visible before it
  // starts. An exception thrown by the routine itself therefore still counts as a failure before
  // the return and goes on to the boundary.
  bool returned = false;
  try {
    steps(call, [&](auto&& routine) {
      call.MarkGuestVisible();
      routine();
      returned = true;
    });
  } catch (const kuv::system::GuestThreadExit&) {
    // A guest thread's exit travels as an exception and has to unwind the whole host stack, so it
    // is passed on whether or not the routine has returned.
    throw;
  } catch (const std::exception& error) {
    if (!returned) throw;
    NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
  }
}

template <class Body>
void Run(GuestOverride& site, PPCContext& ctx, std::uint8_t* base, Body&& body) {
  RunGuestOverride(site, ctx, base, [&](OverrideCall& call) { RunGuestRoutineOnce(call, body); });
}

void TrackedWriter(GuestOverride& site, PPCContext& ctx, std::uint8_t* base, std::uint32_t length, bool reports,
                   bool provenance) {
  // Destination and caller are captured up front because the routine may change r3 and the link
  // register, while the report after it needs the values from entry.
  const std::uint32_t destination = ctx.r3.u32;
  const std::uint32_t caller = CallerOf(ctx);
  Run(site, ctx, base, [&](OverrideCall& call, auto&& run) {
    std::optional<NativeWriterTransaction> transaction;
    OpenTransaction(transaction, base, destination, reports ? length : 0, NativeWriterKind::kBulk);
    run([&] { call.CallOriginal(); });
    // A writer that does not report also looked up its range with length 0, so a move that is
    // handled by the forward copy is not reported twice.
    if (!reports) return;
    PhysicalWriterSite site_of_write;
    if (provenance) {
      site_of_write.provider = site.guest_address;
      site_of_write.caller = caller;
    }
    Report(base, destination, length, false, site_of_write);
  });
}

void CopyWriter(PPCContext& ctx, std::uint8_t* base) { TrackedWriter(g_copy_writer, ctx, base, ctx.r5.u32, true, true); }
void CopyWriter2(PPCContext& ctx, std::uint8_t* base) {
  TrackedWriter(g_copy_writer2, ctx, base, ctx.r5.u32, true, true);
}
void FillWriter(PPCContext& ctx, std::uint8_t* base) { TrackedWriter(g_fill_writer, ctx, base, ctx.r5.u32, true, true); }
// A move copies backwards itself only when the destination lies above the
// source; a forward move goes through 0x821E8320, whose override reports it.
void MoveWriter(PPCContext& ctx, std::uint8_t* base) {
  // The comparison is signed. For r3 = 0xA0001000 and r4 = 0xA0000000 both are negative and r3 is
  // greater, so the move counts as backwards. For r3 = 0xA0000000 and r4 = 0x40000000 the
  // destination is negative and the move counts as forward, although its unsigned address is
  // higher.
  const bool backwards = static_cast<std::int32_t>(ctx.r3.u32) > static_cast<std::int32_t>(ctx.r4.u32);
  TrackedWriter(g_move_writer, ctx, base, ctx.r5.u32, backwards, true);
}

PPCFunc* KernelExport(std::uint32_t ordinal) {
  kuv::system::KernelState* kernel = kuv::system::kernel_state();
  const kuv::runtime::Export* entry =
      kernel ? kernel->export_resolver().GetExportByOrdinal(xboxkrnl::kModuleName, ordinal) : nullptr;
  // Callers look the export up before they run it, so this exception leaves while the guest
  // routine has not started and the boundary can still fall back to it.
  if (entry == nullptr || entry->function == nullptr) throw std::runtime_error("kernel export missing");
  return entry->function;
}

// The stand-in kernel completes every read before it returns, also an
// asynchronous one, so its ranges resolve and report like a synchronous
// read's, after the data are in place.
void ReadFile(PPCContext& ctx, std::uint8_t* base) {
  // The kernel call works on the same context, so its arguments are saved here for the reports
  // that follow it.
  const std::uint32_t status_block = ctx.r7.u32;
  const std::uint32_t buffer = ctx.r8.u32;
  const std::uint32_t length = ctx.r9.u32;
  Run(g_read_file, ctx, base, [&](OverrideCall& call, auto&& run) {
    const bool traced = FLAGS_qel_native_load_trace_storage_();
    const std::int64_t entry = traced ? HookClockNow() : 0;
    PPCFunc* read = KernelExport(xboxkrnl::kOrdinalNtReadFile);
    std::optional<NativeWriterTransaction> buffer_transaction, block_transaction;
    OpenTransaction(buffer_transaction, base, buffer, length, NativeWriterKind::kFileRead);
    OpenTransaction(block_transaction, base, status_block, status_block ? kStatusBlockBytes : 0, NativeWriterKind::kFileRead);
    const std::int64_t kernel_start = traced ? HookClockNow() : 0;
    run([&] { read(call.ctx(), base); });
    const std::int64_t kernel_end = traced ? HookClockNow() : 0;
    Report(base, buffer, length, true);
    if (status_block) Report(base, status_block, kStatusBlockBytes, true);
    // The transactions close only after both ranges are reported, and before the last clock
    // reading, so the cost of closing them is included in the notify time rather than in the read
    // time.
    block_transaction.reset();
    buffer_transaction.reset();
    if (traced) {
      AddLoadTiming(LoadTimingCategory::FileReadNotify, static_cast<std::uint64_t>(kernel_start - entry));
      AddLoadTiming(LoadTimingCategory::FileRead, static_cast<std::uint64_t>(kernel_end - kernel_start), length);
      AddLoadTiming(LoadTimingCategory::FileReadNotify, static_cast<std::uint64_t>(HookClockNow() - kernel_end));
    }
  });
}

void FillMemory(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t destination = ctx.r3.u32;
  // The fill works in whole 32-bit words, so a length of 10 is tracked as 8 bytes and one below 4
  // as none.
  const std::uint32_t length = ctx.r4.u32 & ~3u;
  Run(g_fill_memory, ctx, base, [&](OverrideCall& call, auto&& run) {
    PPCFunc* fill = KernelExport(xboxkrnl::kOrdinalRtlFillMemoryUlong);
    std::optional<NativeWriterTransaction> transaction;
    OpenTransaction(transaction, base, destination, length, NativeWriterKind::kWordFill);
    run([&] { fill(call.ctx(), base); });
    Report(base, destination, length, true);
  });
}

void Lock(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t kind = ctx.r4.u32;
  // A texture lock is taken over only from one known call site; from any other caller it goes down
  // the guest path, as does any kind that is not vertex or index.
  const bool texture = kind == kBufferKindTexture && CallerOf(ctx) == kTextureLockCaller;
  if (!BufferHooksGateOn() || !(kind == kBufferKindVertex || kind == kBufferKindIndex || texture)) {
    return CallGuestPath(g_lock, ctx, base);
  }
  Run(g_lock, ctx, base, [&](OverrideCall&, auto&& run) {
    run([&] { RunGuestBody82134408(ctx, base); });
    // The texture test comes first, so buffer locks do not advance the counter. The increment
    // precedes the comparison, so locks 1 to 3 are logged and the fourth is not.
    if (texture && ++t_texture_locks <= kLoggedTextureLocks) {
      kuv::GetLogger("core")->info("Native texture lock: preserved CPU lock/fence state; omitted Xbox cache packets");
    }
  });
}

void VertexLock(PPCContext& ctx, std::uint8_t* base) {
  if (!BufferHooksGateOn()) return CallGuestPath(g_vertex_lock, ctx, base);
  Run(g_vertex_lock, ctx, base, [&](OverrideCall&, auto&& run) { run([&] { RunGuestBody82134958(ctx, base); }); });
}

// The lock inside the inline writer opens the frame's lock sequence over the
// 12 bytes it is about to write.
void IndexLock(PPCContext& ctx, std::uint8_t* base) {
  if (!BufferHooksGateOn()) return CallGuestPath(g_index_lock, ctx, base);
  // On entry r3 holds the owner; the body replaces it with the locked address, which is read from
  // the same register afterwards.
  const std::uint32_t owner = ctx.r3.u32;
  const bool inline_lock = CallerOf(ctx) == kInlineWriterLockCaller;
  Run(g_index_lock, ctx, base, [&](OverrideCall&, auto&& run) {
    run([&] { RunGuestBody82134A78(ctx, base); });
    if (!inline_lock) return;
    const std::uint32_t locked = ctx.r3.u32;
    GuestPhysicalRange range;
    PhysicalWriterRegistry* registry = ResolvePhysicalWriteRange(base, locked, kInlineWriteBytes, &range);
    NativeInlineWriter::BeginLockSequence(owner, registry ? &registry->hub() : nullptr, locked, range);
  });
}

InlineWriterProducerFrame& InlineFrameFor(std::uint32_t owner) {
  InlineWriterProducerFrame* frame = CurrentInlineWriterProducerFrame();
  if (frame == nullptr) throw std::runtime_error("native inline writer has no producer frame");
  // A sequence of 0 means that no lock is open in the frame. Any other value must equal the record
  // being unlocked, otherwise the unlock belongs to a different buffer than the lock did.
  if (frame->sequence == 0 || frame->sequence != owner) {
    throw std::runtime_error("native inline writer unlock owner changed");
  }
  return *frame;
}

void Unlock(GuestOverride& site, PPCContext& ctx, std::uint8_t* base, bool plain_words,
            void (*host_body)(PPCContext&, std::uint8_t*)) {
  const std::uint32_t record = ctx.r3.u32;
  const bool gate = BufferHooksGateOn();
  const bool inline_unlock = gate && plain_words && CallerOf(ctx) == kInlineWriterUnlockCaller;
  Run(site, ctx, base, [&](OverrideCall& call, auto&& run) {
    // Called here only for its checks: a missing frame or a wrong owner throws before the body has
    // changed guest state, so the boundary can still run the guest routine.
    if (inline_unlock) InlineFrameFor(record);
    // Open until the renderer has heard of the update: a failure on the way
    // counts a write on every subscription.
    std::optional<NativeWriterTransaction> transaction;
    // The body works on the record's header, so that is the range covered here. The 12 bytes of an
    // inline write are covered by the frame's own transaction, opened at the index lock.
    OpenTransaction(transaction, base, record, gate ? kRecordHeaderBytes : 0, plain_words ? NativeWriterKind::kInlineIndices : NativeWriterKind::kBulk);
    if (!gate) {
      run([&] { call.CallOriginal(); });
      return;
    }
    run([&] { host_body(ctx, base); });
    Report(base, record, kRecordHeaderBytes, false);
    if (inline_unlock) {
      InlineWriterProducerFrame& frame = InlineFrameFor(record);
      Report(base, frame.lock_value, kInlineWriteBytes, false);
      // The inline bytes are reported before their transaction closes. Setting the sequence to 0
      // tells InlineWriter, once its routine returns, that the unlock took place.
      frame.transaction.reset();
      frame.transaction_open = false;
      frame.sequence = 0;
    }
    NotifyNativeBufferUpdate(base, record, plain_words || inline_unlock);
  });
}

void FetchUnlock(PPCContext& ctx, std::uint8_t* base) {
  Unlock(g_fetch_unlock, ctx, base, false, &RunGuestBody821349B8);
}
void PlainUnlock(PPCContext& ctx, std::uint8_t* base) {
  Unlock(g_plain_unlock, ctx, base, true, &RunGuestBody82134AD8);
}

void InlineWriter(PPCContext& ctx, std::uint8_t* base) {
  if (!BufferHooksGateOn()) return CallGuestPath(g_inline_writer, ctx, base);
  Run(g_inline_writer, ctx, base, [&](OverrideCall& call, auto&& run) {
    InlineWriterProducerFrame frame;
    // On every exit: the outer frame is the innermost again, and an open
    // sequence's transaction closes (by an exception: counting every
    // subscription).
    struct Pushed {
      InlineWriterProducerFrame& frame;
      // This initializer runs before the constructor body, so it saves the outer frame before the
      // current pointer is replaced. Nested inline writers unwind in order this way.
      InlineWriterProducerFrame* previous = CurrentInlineWriterProducerFrame();
      explicit Pushed(InlineWriterProducerFrame& pushed) : frame(pushed) { CurrentInlineWriterProducerFrame() = &frame; }
      ~Pushed() {
        CurrentInlineWriterProducerFrame() = previous;
        frame.transaction.reset();
      }
    } pushed(frame);
    run([&] { call.CallOriginal(); });
    // The routine has already returned here, so RunGuestRoutineOnce logs this failure instead of
    // running the write again; the transaction left open is closed by the destructor of Pushed.
    if (frame.sequence != 0) throw std::runtime_error("native inline writer returned without unlock");
  });
}

void InlineRangeTest(PPCContext& ctx, std::uint8_t* base) {
  if (!BufferHooksGateOn()) return CallGuestPath(g_inline_range_test, ctx, base);
  Run(g_inline_range_test, ctx, base, [&](OverrideCall&, auto&& run) {
    const GuestReader reader(base);
    run([&] { RunGuestBody82141AB8(ctx, reader); });
  });
}

}  // namespace

// The length is fixed at 8 because this routine takes no size from a register, and its report
// carries neither provider nor caller.
void TrackedEightByteWriter(PPCContext& ctx, std::uint8_t* base) {
  TrackedWriter(g_eight_byte_writer, ctx, base, 8, true, false);
}

bool InstallBufferOverrides() {
  const std::pair<GuestOverride*, PPCFunc*> overrides[] = {
      {&g_copy_writer, &CopyWriter},       {&g_copy_writer2, &CopyWriter2},
      {&g_fill_writer, &FillWriter},       {&g_move_writer, &MoveWriter},
      {&g_eight_byte_writer, &TrackedEightByteWriter},
      {&g_read_file, &ReadFile},           {&g_fill_memory, &FillMemory},
      {&g_lock, &Lock},                    {&g_vertex_lock, &VertexLock},
      {&g_index_lock, &IndexLock},         {&g_fetch_unlock, &FetchUnlock},
      {&g_plain_unlock, &PlainUnlock},     {&g_inline_writer, &InlineWriter},
      {&g_inline_range_test, &InlineRangeTest},
  };
  bool installed = true;
  // Installation is attempted for every entry, since the call is evaluated before the accumulated
  // flag; the result is true only if all of them succeeded.
  for (const auto& [site, host] : overrides) installed = InstallGuestOverride(*site, host) && installed;
  return installed;
}

// Clears the texture lock counter of the calling thread only; other threads keep theirs.
void ResetBufferOverridesForTest() {
  t_texture_locks = 0;
  ResetNativeBufferUpdateCountForTest();
}

}  // namespace qel::native
