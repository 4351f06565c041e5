/*
 * Carries the guest's worker signals from the command that asks for them to the CPU worker events
 * they set. The signal command's override captures each one into its device's queue, a submission
 * hands the captured span to the GPU side, and a poll takes one completed signal at a time into
 * the device's hand-off record and delivers it from there. The bridge mutex guards the queues and
 * the signal mutex the records. The signal mutex is the inner lock: it is taken after the bridge
 * mutex or after the global critical region.
 */
#include "native_graphics/hooks/fences/native_worker_signals.h"

#include <atomic>
#include <bit>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/logging.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "kuv/thread/global_critical_region.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_signal_queue.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kQueueLimit = 4095;
constexpr std::uint32_t kCpuMaskShift = 24;
constexpr std::uint32_t kCpuMaskBits = 0x3F;
// A command without CPUs runs on CPU 2 alone.
constexpr std::uint32_t kDefaultCpuMask = 4;
// Covers every flag bit except the six CPU bits 24 to 29, so the choice of CPUs has no influence
// on the packet's length.
constexpr std::uint32_t kLongCommandWords = 0xC0FFFFFF;
constexpr std::uint32_t kLongCommandAdvance = 100;
constexpr std::uint32_t kShortCommandAdvance = 92;
constexpr std::uint32_t kAuditCallers[] = {0x8213D288, 0x8214ED64, 0x821513F4};

GuestOverride g_signal_command{"worker signal command", kSignalCommandAddress};

// The per-device records (under the signal mutex) and queues (under the
// bridge mutex). Built after the bridge, so gone before it.
struct WorkerSignals {
  std::mutex signal_mutex;
  std::unordered_map<std::uint32_t, NativeWorkerSignalState> states;
  // The record found last (records are never erased one by one, and a node
  // stays where it is); under the signal mutex.
  std::uint32_t last_device = 0;
  // Null means nothing is remembered; `last_device` can't say so itself, because 0 is a possible
  // key.
  NativeWorkerSignalState* last_state = nullptr;
  std::unordered_map<std::uint32_t, std::unique_ptr<NativeSignalQueue>> queues;
  NativeSignalQueueFactory factory;
  // Counts for the whole process, not per device.
  std::atomic<std::uint64_t> deliveries{0};
  // One count for each known caller and the last for any other.
  std::atomic<std::uint64_t> audits[4] = {};
  // Signals in all queues, captured and not yet acknowledged; changed under
  // the bridge mutex with the queues. While it is 0 a poll has nothing to
  // collect.
  std::atomic<std::uint64_t> queued{0};
  // Hand-offs pending in all records; changed under the signal mutex with
  // them. While this and `queued` are 0 a poll has nothing to do.
  std::atomic<std::uint64_t> handoffs{0};
};
WorkerSignals& MakeSignals() {
  BridgeInstance();
  static WorkerSignals signals;
  return signals;
}
// Asked several times per submission: one guard check once made.
WorkerSignals& Signals() {
  static WorkerSignals& signals = MakeSignals();
  return signals;
}

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

// The device's record, made on first use; the signal mutex held.
NativeWorkerSignalState& StateLocked(WorkerSignals& signals, std::uint32_t device) {
  if (signals.last_state != nullptr && signals.last_device == device) return *signals.last_state;
  NativeWorkerSignalState& state = signals.states[device];
  signals.last_device = device;
  signals.last_state = &state;
  return state;
}

// The device's record or null; the signal mutex held.
NativeWorkerSignalState* FindStateLocked(WorkerSignals& signals, std::uint32_t device) {
  // A miss is not remembered and creates no record, unlike StateLocked.
  if (signals.last_state != nullptr && signals.last_device == device) return signals.last_state;
  const auto found = signals.states.find(device);
  if (found == signals.states.end()) return nullptr;
  signals.last_device = device;
  signals.last_state = &found->second;
  return signals.last_state;
}

// True for 1 to 8, then for 16, 32, 64 and so on, so a busy counter logs ever more rarely.
bool Sampled(std::uint64_t count) { return count < 9 || std::has_single_bit(count); }

// Adds in 64 bits, so that a field past the address space throws instead of wrapping to a low
// address. One that ends exactly at 4 GiB still passes.
std::uint32_t Field(std::uint32_t object, std::uint32_t offset, std::uint32_t width) {
  if (std::uint64_t{object} + offset + width > 0x1'0000'0000ull) {
    throw std::runtime_error("guest shader reference overflow");
  }
  return object + offset;
}

std::uint32_t PhysicalAddress(std::uint32_t address) {
  // 0xA0001000 becomes 0x1000, while 0xE0001000 becomes 0x2000, as addresses from 0xE0000000 up
  // lie one 4 KiB page further on in physical memory.
  return (address & 0x1FFFFFFF) + (address >= 0xE0000000 ? 0x1000 : 0);
}

// The queue has to live on the same device that renders, so the scene back end is made first and
// its name decides the kind.
std::unique_ptr<NativeSignalQueue> DefaultQueue(Bridge& bridge) {
  NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
  if (backend.Name() == "d3d12") return MakeNativeSignalQueueOnBackend(backend);
#ifdef _WIN32
  return MakeNativeSignalQueueOnContext(bridge.d3d11_device.get(), bridge.d3d11_context.get());
#else
  throw std::runtime_error("native signal queue needs the d3d12 scene backend here");
#endif
}

NativeSignalQueue& QueueLocked(Bridge& bridge, WorkerSignals& signals, std::uint32_t device) {
  std::unique_ptr<NativeSignalQueue>& queue = signals.queues[device];
  // The map entry exists before its queue does. If making the queue throws, a null entry stays
  // behind, which is why the lookups elsewhere also test the pointer; the next capture tries
  // again.
  if (!queue) queue = signals.factory ? signals.factory(bridge) : DefaultQueue(bridge);
  if (!queue) {
    signals.queues.erase(device);
    throw std::runtime_error("native signal queue unavailable");
  }
  return *queue;
}

void Audit(const PPCContext& ctx) {
  if (!FLAGS_qel_native_hook_timings_storage_()) return;
  // Index 3 stands for a caller that is not in the list.
  std::size_t caller = 3;
  for (std::size_t i = 0; i < 3; ++i) {
    if (static_cast<std::uint32_t>(ctx.lr) == kAuditCallers[i]) caller = i;
  }
  const std::uint64_t calls = Signals().audits[caller].fetch_add(1) + 1;
  if (!Sampled(calls)) return;
  Core().info(
      "Native pending signal audit: calls={}, caller={:#x}, device={:#x}, flags={:#x}, callback={:#x}, argument={:#x}, "
      "guest_tls={:#x}",
      calls, static_cast<std::uint32_t>(ctx.lr), ctx.r3.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32, ctx.r13.u32);
}

void CaptureSignal(std::uint32_t device, std::uint32_t begin, std::uint32_t bytes, const NativeSignalCommand& command) {
  Bridge& bridge = BridgeInstance();
  WorkerSignals& signals = Signals();
  const BridgeLock bridge_lock(bridge);
  // Creates the device's queue at its first signal; the other paths only look one up.
  NativeSignalQueue& queue = QueueLocked(bridge, signals, device);
  const std::lock_guard signal_lock(signals.signal_mutex);
  const auto state = signals.states.find(device);
  const std::uint64_t undelivered = state != signals.states.end() && state->second.handoff.pending ? 1 : 0;
  // A signal taken off the queue but not yet delivered still counts. With 4095 queued the check
  // passes, but with a hand-off pending as well the sum is 4096 and the capture is refused.
  if (queue.Count() + undelivered > kQueueLimit) {
    throw std::runtime_error("native signal capacity includes undelivered CPU work");
  }
  try {
    queue.Capture(begin, bytes, {command.callback, command.argument, command.cpu_mask});
    // Raised only once the capture has succeeded; a failed one must not leave the count above 0,
    // or polls would look for a signal that isn't there.
    signals.queued.fetch_add(1, std::memory_order_relaxed);
  } catch (const std::exception& error) {
    Core().error("Native signal capture failed: begin={:#x}, bytes={}, argument={:#x}, pending={}, unsubmitted={}: {}",
                 begin, bytes, command.argument, queue.Count(), queue.CapturedCount(), error.what());
    throw;
  }
}

// Order matters here: check the callback, build the packet on a context copy, capture, and only
// then let the guest see the result. A throw before the mark leaves the guest's registers as they
// were.
void SignalCommandBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t cursor = ctx.r4.u32;
  const std::uint32_t flags = ctx.r5.u32;
  const std::uint32_t callback = ctx.r6.u32;
  const std::uint32_t argument = ctx.r7.u32;
  if (callback != kWorkerSignalCallback) {
    Core().error(
        "Unsupported native signal callback: caller={:#x}, callback={:#x}, device={:#x}, argument={:#x}; no Xbox packet "
        "fallback",
        static_cast<std::uint32_t>(ctx.lr), callback, device, argument);
    throw std::runtime_error("native signal callback has no CPU completion implementation");
  }
  Audit(ctx);
  // The body runs on a copy: nothing reaches the guest until the capture
  // succeeded.
  PPCContext after = ctx;
  RunGuestBody8213C9F0(after, call.base());
  // The body answers the advanced cursor in r3, so the difference is the packet's length, 100 or
  // 92 bytes.
  const std::uint32_t bytes = after.r3.u32 - cursor;
  // The captured span starts one word after the cursor, so the upper limit is 4 bytes lower to
  // keep its end inside the address space.
  if (bytes == 0 || std::uint64_t{cursor} + bytes > 0xFFFFFFFCull) {
    throw std::runtime_error("invalid native worker signal packet span");
  }
  // Flags 0x05000000 give mask 5, which is CPUs 0 and 2.
  std::uint32_t mask = (flags >> kCpuMaskShift) & kCpuMaskBits;
  if (mask == 0) mask = kDefaultCpuMask;
  CaptureSignal(device, PhysicalAddress(cursor + 4), bytes, {kWorkerSignalCallback, argument, mask});
  call.MarkGuestVisible();
  ctx = after;
}

void SignalCommandOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeGateEnabled(NativeGate::kHost)) {
    CallGuestPath(g_signal_command, ctx, base);
    return;
  }
  RunGuestOverride(g_signal_command, ctx, base, &SignalCommandBody);
}

// Throws when the export is missing, since a signal that can wake no one would leave its worker
// waiting.
PPCFunc* KeSetEventExport() {
  kuv::system::KernelState* kernel = kuv::system::kernel_state();
  const kuv::runtime::Export* entry =
      kernel ? kernel->export_resolver().GetExportByOrdinal(kuv::kernel::xboxkrnl::kModuleName,
                                                            kuv::kernel::xboxkrnl::kOrdinalKeSetEvent)
             : nullptr;
  if (entry == nullptr || entry->function == nullptr) throw std::runtime_error("guest kernel export KeSetEvent missing");
  return entry->function;
}

// Steps 4 to 9 of a poll: the hand-off to the selected workers.
void Deliver(PPCContext& ctx, std::uint8_t* base, std::uint32_t device) {
  WorkerSignals& signals = Signals();
  // Taken before the signal mutex, as in the submission scope's constructor; the opposite order in
  // one of the two could deadlock.
  const std::lock_guard region(kuv::thread::global_critical_region::mutex());
  const std::lock_guard signal_lock(signals.signal_mutex);
  NativeWorkerSignalState& state = signals.states[device];
  NativeCpuSignalHandoff& handoff = state.handoff;
  // Checked again because the poll held no lock between its decision and this point: another
  // thread may have delivered the signal or opened a submission.
  if (state.submission_depth != 0 || !handoff.pending) return;
  const GuestReader reader(base);
  const std::uint32_t argument_word = Field(device, kWorkerArgumentOffset, 4);
  // An earlier argument is still there. The hand-off stays pending, and a later poll tries again
  // once the word is 0.
  if (kuv::LoadBE32(reader.Bytes(argument_word, 4)) != 0) return;
  // The global holds the address of a word that in turn holds the device, hence two reads.
  const std::uint32_t holder = ReadGuestU32(reader, kCurrentDeviceGlobal);
  if (ReadGuestU32(reader, holder) != device) {
    throw std::runtime_error("native worker signal device no longer matches callback global");
  }
  PPCFunc* set_event = KeSetEventExport();
  for (std::uint32_t slot = 0; slot < kWorkerSlots; ++slot) {
    if ((handoff.remaining_cpus & (1u << slot)) == 0) continue;
    if (handoff.callback != kWorkerSignalCallback) throw std::runtime_error("unsupported native worker callback");
    // Written before the event is set, so that the woken worker finds its argument. The exchange
    // is repeated for each selected CPU.
    ExchangeGuestU32(ResolveGuestWriteBytes(reader, argument_word, 4, 4), handoff.argument);
    // Each kernel call gets its own copy, so the caller's registers stay untouched. The arguments
    // are the event, a priority increment of 1 and no following wait.
    PPCContext copy = ctx;
    copy.r3.u64 = Field(device, kWorkerEventsOffset + kWorkerEventStride * slot, 16);
    copy.r4.u64 = 1;
    copy.r5.u64 = 0;
    set_event(copy, base);
    // Cleared one CPU at a time: if a later event throws, the hand-off stays pending and the next
    // delivery serves only the CPUs that are left.
    handoff.remaining_cpus &= ~(1u << slot);
  }
  // Only now can the next signal be collected for this device.
  handoff.pending = false;
  signals.handoffs.fetch_sub(1, std::memory_order_relaxed);
  const std::uint64_t count = signals.deliveries.fetch_add(1) + 1;
  if (Sampled(count)) {
    const std::uint32_t busy = kuv::LoadBE32(reader.Bytes(Field(device, kWorkerBusyOffset, 4), 4));
    Core().info("Native worker signal completed: count={}, device={:#x}, argument={:#x}, CPUs={:#x}, busy={}", count,
                device, handoff.argument, handoff.cpu_mask, busy);
  }
}

// What a poll has to do next: nothing, hand over the signal already in the record, or ask the
// queue for a completed one.
enum class PollStep { done, deliver, collect };

PollStep FastCheck(std::uint32_t device) {
  WorkerSignals& signals = Signals();
  // Nothing captured and no hand-off anywhere: every answer below is done.
  if (signals.queued.load(std::memory_order_relaxed) == 0 && signals.handoffs.load(std::memory_order_relaxed) == 0) {
    return PollStep::done;
  }
  // Needs no bridge mutex, so frequent polls don't hold up rendering. The price is that `collect`
  // is only a guess, which Collect checks again under both locks.
  const std::lock_guard signal_lock(signals.signal_mutex);
  const auto found = signals.states.find(device);
  // The count covers all devices, so a value above 0 may belong to another one; Collect then finds
  // nothing and answers done.
  const bool nothing_queued = signals.queued.load(std::memory_order_relaxed) == 0;
  if (found == signals.states.end()) return nothing_queued ? PollStep::done : PollStep::collect;
  // Comes before the hand-off test: while a submission is open, even a signal that is ready has to
  // wait.
  if (found->second.submission_depth != 0) return PollStep::done;
  if (found->second.handoff.pending) return PollStep::deliver;
  return nothing_queued ? PollStep::done : PollStep::collect;
}

PollStep Collect(std::uint32_t device, bool allow_flush) {
  Bridge& bridge = BridgeInstance();
  WorkerSignals& signals = Signals();
  const BridgeLock bridge_lock(bridge);
  const std::lock_guard signal_lock(signals.signal_mutex);
  NativeWorkerSignalState& state = signals.states[device];
  // Both tests repeat those of the fast check, whose lock was released in between.
  if (state.submission_depth != 0) return PollStep::done;
  if (state.handoff.pending) return PollStep::deliver;
  const auto queue = signals.queues.find(device);
  if (queue == signals.queues.end() || !queue->second) return PollStep::done;
  // One at most, because the record holds a single hand-off. The rest stay in the queue in their
  // order.
  const std::vector<NativeSignal> completed = queue->second->CollectCompleted(1, allow_flush);
  if (completed.empty()) return PollStep::done;
  // Fills the record before the queue forgets the signal. If the command is invalid this throws,
  // and the signal is still queued.
  ValidateCpuSignalHandoff(state.handoff,
                           {completed.front().routine, completed.front().argument, completed.front().cpu_mask});
  signals.handoffs.fetch_add(1, std::memory_order_relaxed);
  queue->second->Acknowledge(1);
  signals.queued.fetch_sub(1, std::memory_order_relaxed);
  return PollStep::deliver;
}

}  // namespace

// Checks the command and then stores it as the pending hand-off. The mask must be 1 to 63, one bit
// for each of six CPUs, and a hand-off that is still pending is never overwritten: on a throw the
// record is unchanged.
void ValidateCpuSignalHandoff(NativeCpuSignalHandoff& handoff, const NativeSignalCommand& command) {
  if (handoff.pending || command.callback == 0 || command.cpu_mask == 0 || command.cpu_mask > 63) {
    throw std::runtime_error("invalid native CPU signal handoff");
  }
  handoff.callback = command.callback;
  handoff.argument = command.argument;
  handoff.cpu_mask = command.cpu_mask;
  // `cpu_mask` keeps the full selection for the log, while this copy loses a bit with each event
  // set.
  handoff.remaining_cpus = command.cpu_mask;
  handoff.pending = true;
}

void RunGuestBody8213C9F0(PPCContext& ctx, std::uint8_t* base) {
  // The guest saves and restores the registers it uses around its packet
  // through its own routines; what stays changed is the cursor in r3.
  const std::uint32_t advance = (ctx.r5.u32 & kLongCommandWords) == 0 ? kLongCommandAdvance : kShortCommandAdvance;
  const std::uint32_t cursor = ctx.r4.u32;
  // The save and the restore form a pair on the guest's stack and must both run, in this order. No
  // packet words are written between them.
  EnterGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGuestSignalSaveRegisters), kSignalSaveReturn);
  LeaveGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGuestSignalRestoreRegisters));
  // Flags 0x04000000 carry only a CPU bit and advance by 100; 0x04000001 advances by 92.
  ctx.r3.u64 = static_cast<std::uint32_t>(cursor + advance);
}

// Delivers one signal at most per call, so a caller that wants them all has to poll repeatedly.
// Collect has released its locks before Deliver takes the global critical region, which keeps the
// lock order.
void PollNativeWorkerSignals(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, bool allow_flush) {
  PollStep step = FastCheck(device);
  if (step == PollStep::collect) step = Collect(device, allow_flush);
  if (step == PollStep::deliver) Deliver(ctx, base, device);
}

std::uint64_t SubmitNativeWorkerSignalsForTest(std::uint32_t device, std::uint32_t begin, std::uint32_t bytes) {
  Bridge& bridge = BridgeInstance();
  const BridgeLock bridge_lock(bridge);
  return SubmitNativeWorkerSignalsLocked(bridge, device, begin, bytes);
}

// The caller holds the bridge mutex. A device that never captured a signal has no queue and
// answers 0; none is created for it.
std::uint64_t SubmitNativeWorkerSignalsLocked(Bridge&, std::uint32_t device, std::uint32_t begin,
                                              std::uint32_t bytes) {
  // The queues are the bridge mutex's; the signal mutex guards the records.
  WorkerSignals& signals = Signals();
  if (signals.queues.empty()) return 0;
  const auto queue = signals.queues.find(device);
  if (queue == signals.queues.end() || !queue->second) return 0;
  return queue->second->SubmitCaptured(begin, bytes);
}

// While a scope lives, no signal of its device is collected or delivered. Taking the global
// critical region first makes the constructor wait for a delivery that is already running.
NativeSignalSubmissionScope::NativeSignalSubmissionScope(std::uint32_t device) : device_(device) {
  WorkerSignals& signals = Signals();
  const std::lock_guard region(kuv::thread::global_critical_region::mutex());
  const std::lock_guard signal_lock(signals.signal_mutex);
  NativeWorkerSignalState& state = StateLocked(signals, device);
  if (state.submission_depth == ~std::uint64_t{0}) throw std::runtime_error("native signal submission depth exhausted");
  // Scopes may nest: with two open, delivery resumes only after both have ended.
  ++state.submission_depth;
}

NativeSignalSubmissionScope::~NativeSignalSubmissionScope() {
  // An exception leaving a destructor would end the process, so errors are logged instead; the
  // inner try covers the logger itself.
  try {
    WorkerSignals& signals = Signals();
    const std::lock_guard signal_lock(signals.signal_mutex);
    NativeWorkerSignalState* found = FindStateLocked(signals, device_);
    if (found == nullptr) throw std::out_of_range("invalid unordered_map<K, T> key");
    NativeWorkerSignalState& state = *found;
    if (state.submission_depth == 0) throw std::runtime_error("native signal submission depth underflow");
    --state.submission_depth;
  } catch (const std::exception& error) {
    try {
      Core().error("Native signal submission scope on device {:#x}: {}", device_, error.what());
    } catch (...) {
    }
  }
}

// Holds both mutexes for the device's values, so a signal on its way from the queue to the record
// is seen in one of the two and not missed.
NativeWorkerSignalsInFlight QueryNativeWorkerSignalsInFlight(std::uint32_t device) {
  WorkerSignals& signals = Signals();
  const BridgeLock bridge_lock(BridgeInstance());
  NativeWorkerSignalsInFlight result;
  const auto queue = signals.queues.find(device);
  if (queue != signals.queues.end() && queue->second) {
    result.pending = queue->second->Count();
    result.captured = queue->second->CapturedCount();
    // With 3 pending and 1 captured, 2 are already submitted and this is true; with 2 and 2 it is
    // false.
    result.submitted = result.captured < result.pending;
  }
  const std::lock_guard signal_lock(signals.signal_mutex);
  const auto state = signals.states.find(device);
  result.handoff = state != signals.states.end() && state->second.handoff.pending;
  // The process-wide count, so it also moves when another device gets a delivery.
  result.deliveries = signals.deliveries.load();
  return result;
}

// Removes the queue only when no work would be lost. All checks come before the erase, so a throw
// leaves everything in place. The device's record stays, idle.
void RetireNativeWorkerSignalsLocked(Bridge&, std::uint32_t device) {
  WorkerSignals& signals = Signals();
  const std::lock_guard signal_lock(signals.signal_mutex);
  const auto state = signals.states.find(device);
  if (state != signals.states.end() && state->second.submission_depth != 0) {
    throw std::runtime_error("native reset attempted during a worker signal submission");
  }
  if (state != signals.states.end() && state->second.handoff.pending) {
    throw std::runtime_error("native reset attempted to discard undelivered worker signal");
  }
  const auto queue = signals.queues.find(device);
  if (queue != signals.queues.end() && queue->second && queue->second->Count() != 0) {
    throw std::runtime_error("native reset attempted to discard pending worker signals");
  }
  signals.queues.erase(device);
}

// Unlike the retirement above, drops the queue with whatever it still holds. A pending hand-off in
// the record is left alone and can still be delivered.
void DestroyNativeSignalQueueLocked(Bridge&, std::uint32_t device) {
  WorkerSignals& signals = Signals();
  const auto queue = signals.queues.find(device);
  if (queue == signals.queues.end()) return;
  // The dropped signals leave the total with their queue; otherwise it would never return to 0 and
  // each poll would lose its lock-free exit.
  if (queue->second) signals.queued.fetch_sub(queue->second->Count(), std::memory_order_relaxed);
  signals.queues.erase(queue);
}

void SetNativeSignalQueueFactoryForTest(NativeSignalQueueFactory factory) {
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  Signals().factory = std::move(factory);
}

// Answers a copy, so a test can read it after the mutex is released; an unknown device gives a
// default record without creating one.
NativeWorkerSignalState NativeWorkerSignalStateForTest(std::uint32_t device) {
  WorkerSignals& signals = Signals();
  const std::lock_guard signal_lock(signals.signal_mutex);
  const auto found = signals.states.find(device);
  return found == signals.states.end() ? NativeWorkerSignalState{} : found->second;
}

std::uint64_t NativeSignalQueueCountForTest(std::uint32_t device) {
  const BridgeLock lock(BridgeInstance());
  const auto found = Signals().queues.find(device);
  return found == Signals().queues.end() || !found->second ? 0 : found->second->Count();
}

void ResetNativeWorkerSignalsForTest() {
  WorkerSignals& signals = Signals();
  const BridgeLock lock(BridgeInstance());
  const std::lock_guard signal_lock(signals.signal_mutex);
  // Points into the map cleared next, so it has to go with it. The test factory is not reset here.
  signals.last_state = nullptr;
  signals.states.clear();
  signals.queues.clear();
  signals.queued = 0;
  signals.handoffs = 0;
  signals.deliveries = 0;
  for (auto& audit : signals.audits) audit = 0;
  g_signal_command.failures = 0;
}

bool InstallNativeWorkerSignalOverrides() { return InstallGuestOverride(g_signal_command, &SignalCommandOverride); }

}  // namespace qel::native
