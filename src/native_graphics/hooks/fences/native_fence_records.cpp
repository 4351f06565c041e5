/*
 * Keeps a fence record on the host between the guest's begin and end. Begin fills six words from
 * registers, thread and device memory and the tick count, and inserts them in the calling thread's
 * table. End takes them out, adds the elapsed ticks to a device counter and calls the device's
 * callback if there is one. Both must therefore run on the same host thread with the same r13 and
 * record address. If the boundary sends an end to the guest routine instead, the words are first
 * copied to guest memory. An optional audit logs a thinning sample of the calls.
 */
#include "native_graphics/hooks/fences/native_fence_records.h"

#include <xmmintrin.h>

#include <array>
#include <atomic>
#include <bit>
#include <optional>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/chrono/clock.h"
#include "kuv/logging.h"
#include "kuv/runtime/function_table.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_table.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

GuestOverride g_begin{"fence record begin", kGuestFenceRecordBegin};
GuestOverride g_end{"fence record end", kGuestFenceRecordEnd};

// Indexed by audit phase, 0 to 2; a larger phase makes the at() call throw.
std::array<std::atomic<std::uint64_t>, 3> g_audit_counts{};

// Admits counts 1 to 8, then only powers of two: 16, 32, 64. A busy phase therefore logs ever more
// rarely.
bool Admitted(std::uint64_t count) { return count <= 8 || std::has_single_bit(count); }

spdlog::logger* CoreLogger() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

std::uint32_t ThreadKernelTime(const NativeFenceRecordView& view, std::uint32_t r13) {
  const std::uint32_t thread = view.Read(FenceGuestAddress(r13, kPcrThreadOffset));
  return view.Read(FenceGuestAddress(thread, kThreadKernelTimeOffset));
}

void InsertRecord(NativeFenceThreadState& state, std::uint64_t key, const NativeFenceRecord& record) {
  // Checked before the spare node is touched, so a duplicate begin leaves both the open record and
  // the spare as they were.
  if (state.table.contains(key)) throw std::runtime_error("native fence record already active");
  if (state.spare && !state.spare->empty()) {
    // A node taken out of the map may be given a new key, which lets the last closed record's
    // allocation serve this one.
    NativeFenceTable::node_type node = std::move(*state.spare);
    state.spare.reset();
    node.key() = key;
    node.mapped() = record;
    state.table.insert(std::move(node));
    return;
  }
  state.table.emplace(key, record);
}

// Adds `ticks` to the big-endian 64-bit counter. A compare-and-exchange on
// the byte-swapped word, so records ending at once on two threads both count.
void AddBusyTicks(std::uint8_t* host, std::uint32_t ticks) {
  std::atomic_ref<std::uint64_t> word(*reinterpret_cast<std::uint64_t*>(host));
  std::uint64_t seen = word.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so each try adds to the latest value. The sum is made in
  // host order so that carries move the right way: 0xFFFFFFFF plus 1 becomes 0x100000000. The word
  // must be 8-byte aligned for the atomic reference.
  while (!word.compare_exchange_weak(seen, kuv::ByteSwap(kuv::ByteSwap(seen) + ticks), std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
  }
}

void CallDeviceCallback(PPCContext& ctx, std::uint8_t* base, std::uint32_t callback, std::uint32_t kind,
                        std::uint32_t kernel_start, std::uint32_t kernel_now, std::uint32_t ticks, float scale,
                        float constant) {
  // The callback works on a copy of the registers, so what it changes there does not reach the
  // caller; only r3 is copied back at the end.
  alignas(64) PPCContext copy = ctx;
  // Without this check the subtraction below would wrap to a huge stack address.
  if (copy.r1.u64 < kFenceAccountingFrame) throw std::runtime_error("invalid native fence accounting stack");
  copy.r1.u64 -= kFenceAccountingFrame;
  copy.r3.u64 = 0;
  copy.r4.u64 = kind;
  // Subtracted as 64-bit signed values, so a kernel time that went backwards gives a negative
  // number: start 100 and now 90 give -10.
  copy.r6.s64 = static_cast<std::int64_t>(kernel_now) - static_cast<std::int64_t>(kernel_start);
  // The mode bits are cleared in the copy and in the host's control register together, before the
  // float arithmetic and the callback that depend on them.
  if ((copy.fpscr & kPPCVectorFpMask) != 0) {
    copy.fpscr &= ~kPPCVectorFpMask;
    _mm_setcsr(copy.fpscr);
  }
  // Each product is rounded to single precision before the widening, so regrouping the factors
  // could change the last bits. Tick counts above 2^24 may already be rounded by the conversion.
  const float product = static_cast<float>(ticks) * scale;
  copy.f[1].f64 = static_cast<double>(product * constant);
  copy.lr = kFenceCallbackReturnAddress;
  copy.ctr = callback;
  copy.indirect_call_target = callback;
  kuv::runtime::ResolveIndirectFunction(callback)(copy, base);
  ctx.r3.u64 = copy.r3.u64;
}

void FenceBeginOverride(PPCContext& ctx, std::uint8_t* base) {
  // With tracking off the guest routine is called directly, with no boundary around it.
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_begin, ctx, base);
    return;
  }
  RunGuestOverride(g_begin, ctx, base, [](OverrideCall& call) { BeginNativeFenceRecord(call.ctx(), call.base()); });
}

}  // namespace

// A record begun natively lives only in this thread's table. Once the
// overrides close (or stop) its end takes the guest routine, which reads the
// record from guest memory: write the words back first, or it reads
// whatever the guest's stack held there.
void HandBackNativeFenceRecord(const PPCContext& ctx, std::uint8_t* base) noexcept {
  try {
    NativeFenceTable& table = ThisThreadFenceTable();
    const auto open = table.find(NativeFenceKey(ctx.r13.u32, ctx.r3.u32));
    // No host record means the guest's own begin wrote the bytes, and they must not be
    // overwritten.
    if (open == table.end()) return;
    CheckNativeFenceToken(ctx.r3.u32);
    std::uint8_t* bytes = ResolveGuestWriteBytes(GuestReader(base), ctx.r3.u32, kFenceRecordSize, 4);
    // Word n goes to offset 4n, big-endian as the guest reads it: the kind, word 1, lands at
    // record + 4.
    for (std::size_t word = 0; word < open->second.words.size(); ++word) {
      kuv::StoreBE32(bytes + 4 * word, open->second.words[word]);
    }
    // Erased only after all the words are stored; if the token check or the address lookup throws,
    // the record stays in the table.
    table.erase(open);
  } catch (...) {
    // The guest routine still runs; nothing may leave toward the guest.
  }
}

namespace {

// The end's guest path as the boundary takes it: the hand-back, then the
// guest routine. The boundary alone decides when the guest routine runs (a
// close may come between any check here and its own), so the hand-back
// goes with every such call.
void HandBackThenGuestEnd(PPCContext& ctx, std::uint8_t* base) {
  HandBackNativeFenceRecord(ctx, base);
  CallGuestPath(g_end, ctx, base);
}
GuestOverride g_end_handing_back{"fence record end", kGuestFenceRecordEnd};

void FenceEndOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeFenceTrackingOn()) {
    CallGuestPath(g_end, ctx, base);
    return;
  }
  RunGuestOverride(g_end_handing_back, ctx, base, [](OverrideCall& call) { EndNativeFenceRecord(call); });
}

}  // namespace

std::int64_t NativeFenceNanosecondsOfTicks(std::uint64_t ticks) {
  // The division is done first and in integers, giving whole nanoseconds per tick: at 20 ns, 3
  // ticks become 60.
  return static_cast<std::int64_t>(ticks) * (1'000'000'000 / kuv::chrono::Clock::kGuestTickFrequency);
}

std::int64_t NativeFenceSteadyNanoseconds() { return NativeFenceNanosecondsOfTicks(NativeFenceGuestTicks()); }

bool InstallNativeFenceRecordOverrides() {
  const bool begin = InstallGuestOverride(g_begin, &FenceBeginOverride);
  const bool end = InstallGuestOverride(g_end, &FenceEndOverride);
  // This object is not installed in the function table. It exists so that the boundary's fallback
  // for an end finds the hand-back as its original, while g_end keeps the real guest routine that
  // the hand-back then calls.
  g_end_handing_back.original.store(&HandBackThenGuestEnd, std::memory_order_release);
  return begin && end;
}

void BeginNativeFenceRecord(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  // One clock read serves both times: the guest tick count is the steady
  // clock in 20 ns steps.
  const std::uint64_t ticks_now = NativeFenceGuestTicks();
  const std::int64_t now = NativeFenceNanosecondsOfTicks(ticks_now);
  const std::uint32_t address = ctx.r3.u32;
  // Refuses a misaligned record, or one that would run past 2^32, before the view starts computing
  // offsets from its address.
  CheckNativeFenceToken(address);
  NativeFenceRecord record;
  record.words[kFenceWordDevice] = ctx.r4.u32;
  record.words[kFenceWordKind] = ctx.r5.u32;
  record.last_progress_ns = now;
  // The view points at the local words, so values assigned below are visible through it; the table
  // receives its own copy.
  const NativeFenceRecordView view(reader, address, record.words);
  const std::uint32_t r13 = ctx.r13.u32;
  const std::uint32_t thread = view.Read(FenceGuestAddress(r13, kPcrThreadOffset));
  const std::uint32_t block = view.Read(FenceGuestAddress(record.words[kFenceWordDevice], kDeviceFenceBlockOffset));
  const std::uint32_t kernel_time = view.Read(FenceGuestAddress(thread, kThreadKernelTimeOffset));
  // The device holds a pointer to the block, and the block's first word is the sequence seen at
  // the begin.
  const std::uint32_t completed = view.Read(block);
  record.words[kFenceWordKernelBegin] = kernel_time;
  record.words[kFenceWordSeenSequence] = completed;
  record.words[kFenceWordKernelStart] = kernel_time;
  // Only the low 32 bits are kept; the end subtracts in the same width.
  record.words[kFenceWordTickBegin] = static_cast<std::uint32_t>(ticks_now);
  // Inserted after the guest reads above, so a read that throws leaves no open record behind.
  InsertRecord(ThisThreadFenceState(), NativeFenceKey(r13, address), record);
  AuditNativeFenceRecord(view, address, r13, static_cast<std::uint32_t>(ctx.lr), 0);
}

void EndNativeFenceRecord(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  std::uint8_t* base = call.base();
  const GuestReader reader(base);
  const std::uint32_t address = ctx.r3.u32;
  const std::uint32_t r13 = ctx.r13.u32;
  NativeFenceThreadState& state = ThisThreadFenceState();
  const auto found = state.table.find(NativeFenceKey(r13, address));
  if (found == state.table.end()) throw std::runtime_error("native fence record is not active on this thread");
  // Copied out because the extraction below invalidates the iterator and hands the node over for
  // reuse. The view then works on this copy.
  NativeFenceRecord record = found->second;
  state.spare = state.table.extract(found);
  // The host consumed the record: the guest routine could only count stale
  // bytes now, so a later failure must not fall back to it.
  call.MarkGuestVisible();
  CheckNativeFenceToken(address);
  const NativeFenceRecordView view(reader, address, record.words);
  const std::uint32_t caller = static_cast<std::uint32_t>(ctx.lr);
  const std::uint32_t kind = record.words[kFenceWordKind];
  // Kind 0 closes the record without accounting: no ticks are added and no callback runs.
  if (kind == 0) {
    AuditNativeFenceRecord(view, address, r13, caller, 2);
    return;
  }

  const std::uint32_t tick_end = static_cast<std::uint32_t>(NativeFenceGuestTicks());
  // Unsigned subtraction survives one wrap of the counter: begin 0xFFFFFFF0 and end 0x10 give 32
  // ticks. The result is exact for records shorter than 2^32 ticks, about 86 seconds at 20 ns
  // each.
  const std::uint32_t ticks = tick_end - record.words[kFenceWordTickBegin];
  const std::uint32_t kernel_start = record.words[kFenceWordKernelStart];
  const std::uint32_t device = record.words[kFenceWordDevice];

  // Kind 3 has a counter of its own; the other nonzero kinds share one.
  const std::uint32_t counter =
      FenceGuestAddress(device, kind == 3 ? kDeviceBusyTicksKind3Offset : kDeviceBusyTicksOffset);
  FenceGuestAddress(counter, 8);
  // The view answers single words only, so a counter overlapping the record is refused; writing it
  // would change guest bytes that the host words stand in for.
  view.CheckWideAccess(counter);
  {
    // The scope closes the transaction before the callback, which is guest code, can run. Within
    // it the order is open, write, note.
    std::optional<NativeWriterTransaction> transaction;
    OpenTrackedGuestWrite(transaction, base, counter, 8, kGuestFenceRecordEnd);
    AddBusyTicks(ResolveGuestWriteBytes(reader, counter, 8, 8), ticks);
    NoteTrackedGuestWrite(base, counter, 8, kGuestFenceRecordEnd);
  }

  const std::uint32_t callback = view.Read(FenceGuestAddress(device, kDeviceFenceCallbackOffset));
  if (callback != 0) {
    // Only the callback needs the thread's kernel time now.
    const std::uint32_t kernel_now = ThreadKernelTime(view, r13);
    // The word's bits are reinterpreted, not converted: 0x3F800000 means 1.0.
    const float scale = std::bit_cast<float>(view.Read(FenceGuestAddress(device, kDeviceTickScaleOffset)));
    const float constant = std::bit_cast<float>(view.Read(kGuestFenceScaleConstant));
    CallDeviceCallback(ctx, base, callback, kind, kernel_start, kernel_now, ticks, scale, constant);
  }
  AuditNativeFenceRecord(view, address, r13, caller, 2);
}

void AuditNativeFenceRecord(const NativeFenceRecordView& view, std::uint32_t record, std::uint32_t r13,
                            std::uint32_t caller, std::uint32_t phase) {
  if (!FLAGS_qel_native_retirement_audit_storage_()) return;
  // Counted before the log level is checked, so the numbering advances even while nothing is
  // printed.
  const std::uint64_t count = g_audit_counts.at(phase).fetch_add(1, std::memory_order_relaxed) + 1;
  if (!Admitted(count)) return;
  // Reads through the view, so the record's fields come from the host words and not from the
  // guest's bytes.
  const std::uint32_t device = view.Read(record);
  const std::uint32_t kernel_now = ThreadKernelTime(view, r13);
  spdlog::logger* core = CoreLogger();
  if (core == nullptr || !core->should_log(spdlog::level::info)) return;
  const std::uint32_t callback = view.Read(FenceGuestAddress(device, kDeviceFenceCallbackOffset));
  const std::uint32_t kernel_start = view.Read(record + 4 * kFenceWordKernelStart);
  const std::uint32_t kind = view.Read(record + 4 * kFenceWordKind);
  core->info(
      "Native fence record: phase={} count={} record={:08X} device={:08X} kind={} kernel_start={} kernel_now={} "
      "callback={:08X} caller={:08X}",
      phase, count, record, device, kind, kernel_start, kernel_now, callback, caller);
}

}  // namespace qel::native
