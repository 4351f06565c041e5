/*
 * Runs the guest's swap routine on the host: the override picks the guest path or
 * RunGuestBody821512D8, which replays the routine's register and stack handling around NativeSwap.
 * NativeSwap works in a fixed order: submit the recorded scene frame, wait for a GPU credit, pace
 * against the device's four pacing words, then log and trace. It holds the bridge gate from before
 * the submission to its end, while the bridge mutex is given up during each sleep. Pacer and
 * flight are kept per device; the low-latency and movie-gate states are shared by all devices.
 */
#include "native_graphics/hooks/frame/native_swap.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/cache/native_first_use_log.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/fences/native_frame_trace.h"
#include "native_graphics/hooks/fences/native_swap_frame_times.h"
#include "native_graphics/hooks/fences/native_swap_low_latency.h"
#include "native_graphics/hooks/fences/native_swap_movie_gate.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/native_loop_trace.h"
#include "native_graphics/hooks/frame/native_swap_pacing.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

GuestOverride g_swap{"native swap", kGuestSwapRoutine};

constexpr std::uint32_t kSwapFrame = 128;
// Return addresses inside the guest routine, handed to the guest calls that RunGuestBody821512D8
// makes; 0x821512E0 lies 8 bytes past the routine's entry.
constexpr std::uint32_t kReturnFromSave = 0x821512E0;
constexpr std::uint32_t kReturnFromBracketOpen = 0x8215130C;
constexpr std::uint32_t kReturnFromBracketClose = 0x8215144C;
// "swap.gpu_wait" and "swap.refresh_wait".
constexpr int kPhaseSwapGpuWait = 8;
constexpr int kPhaseSwapRefreshWait = 9;

// The pacer is started when the device's entry is made; the flight stays null until the first swap
// on a "d3d12" back end.
struct NativeSwapDeviceState {
  NativeSwapPacer pacer;
  std::unique_ptr<FrameFlightLimit> flight;
};

// Under the bridge mutex.
std::map<std::uint32_t, NativeSwapDeviceState> g_devices;
NativeLowLatencyState g_low_latency;
NativeMovieGate g_movie_gate;
// Read by a swap before it takes any lock, so a test has to set it while no swap runs.
std::optional<NativeWaitClock> g_test_clock;
// Counts the swaps that got through pacing, whereas g_swaps counts those entered; a swap that
// throws in between raises only g_swaps.
std::atomic<std::uint64_t> g_barriers{0};
std::atomic<std::uint64_t> g_swaps{0};

NativeWaitClock BaseClock() { return g_test_clock ? *g_test_clock : SteadyWaitClock(); }

// The bridge mutex held by the swap, released around each sleep; the time
// spent asleep and re-taking it is summed for the pacing detail.
class SwapMutex final {
 public:
  explicit SwapMutex(std::mutex& mutex) : mutex_(mutex) { LockBridgeMutexTimed(mutex_); }
  ~SwapMutex() {
    // The mutex is not held here if something threw inside a Releasing sleep, between the unlock
    // and the re-take; unlocking it then would be undefined behaviour.
    if (held_) mutex_.unlock();
  }
  SwapMutex(const SwapMutex&) = delete;
  SwapMutex& operator=(const SwapMutex&) = delete;
  // A wait clock whose sleeps let other bridge users in; a sleep until a
  // time already passed only yields.
  NativeWaitClock Releasing(const NativeWaitClock& base) {
    // The lambda keeps `this` and its own copy of the base clock, so the returned clock must not
    // outlive this SwapMutex.
    return {base.now, [this, base](std::int64_t until) {
              mutex_.unlock();
              held_ = false;
              // Stamped after the unlock, and again before the re-take, to keep the two sums
              // apart: asleep at 4.0 ms, awake at 5.1 ms and locked at 5.3 ms adds 1.1 ms to the
              // sleep and 0.2 ms to the lock time.
              const std::int64_t asleep = base.now();
              if (until <= asleep) {
                std::this_thread::yield();
              } else {
                base.sleep_until(until);
              }
              const std::int64_t awake = base.now();
              LockBridgeMutexTimed(mutex_);
              held_ = true;
              sleep_ns_ += awake - asleep;
              lock_ns_ += base.now() - awake;
            }};
  }
  void ResetTimes() { sleep_ns_ = lock_ns_ = 0; }
  std::int64_t sleep_ns() const { return sleep_ns_; }
  std::int64_t lock_ns() const { return lock_ns_; }

 private:
  std::mutex& mutex_;
  bool held_ = true;
  std::int64_t sleep_ns_ = 0;
  std::int64_t lock_ns_ = 0;
};

struct CreditWait {
  std::int64_t start_ns = 0;
  bool waited = false;
  bool flight = false;
};

// Frame credits on the scene back end; a swap before any native frame has
// begun has no back end and takes none.
CreditWait WaitForCredits(Bridge& bridge, NativeSwapDeviceState& state, const NativeWaitClock& clock) {
  CreditWait wait{clock.now(), false, false};
  if (!bridge.scene_backend) return wait;
  NativeRenderBackend& backend = *bridge.scene_backend;
  const bool low_latency = NativeSwapLowLatencyActive();
  const std::uint64_t limit =
      NativeSwapCreditLimit(FLAGS_qel_native_frame_latency_storage_(), low_latency, g_low_latency.countdown_running());
  if (backend.Name() == "d3d12") {
    // Made on first use with the current limit; later swaps keep the object and its frames and
    // only change the limit.
    if (!state.flight) state.flight = std::make_unique<FrameFlightLimit>(limit);
    // A lower limit than the frames already in flight waits them out first.
    state.flight->SetLimit(limit);
    // A credit is free only below the limit: going from 3 to 1 with three frames in flight waits
    // until all three have completed.
    wait.waited = WaitForFrameCredit(*state.flight, clock, low_latency);
    // Has to follow the wait, since Submit throws when the flight is full.
    state.flight->Submit(backend.CreateCompletion());
    wait.flight = true;
    // The adapted state is read back through countdown_running() when the next low-latency swap
    // picks its limit.
    if (low_latency) g_low_latency.Adapt(wait.start_ns, wait.waited, NativeSwapRefreshPeriodNs());
    return wait;
  }
  // Other back ends keep no flight: entry 2 goes into a fresh completion queue and is polled until
  // it is reported complete, so the credit limit plays no part here.
  NativeCompletionQueue queue = MakeNativeCompletionQueue(bridge, 1);
  queue.Push(2, 0);
  for (;;) {
    const NativeFenceSequence completed = queue.Poll(false);
    if (completed.valid && completed.sequence == 2) return wait;
    const std::int64_t now = clock.now();
    // Tested after the poll, so a completion seen late still counts; the poll and yield steps
    // match those of WaitForFrameCredit.
    if (now >= wait.start_ns + kNativeSwapGpuWaitNs) throw std::runtime_error("native swap GPU completion timed out");
    const bool yield = low_latency && now - wait.start_ns < kNativeSwapYieldNs;
    clock.sleep_until(yield ? now : now + kNativeSwapPollNs);
    wait.waited = true;
  }
}

// What the frame trace reads beside the swap's own stamps.
void GatherTraceTotals(Bridge& bridge, NativeFrameTraceSample& row) {
  const NativeFrameLoopTotals& totals = FrameLoopTotals();
  row.engine_wait_ns = totals.engine_wait_ns.load();
  row.guest_fence_sleep_ns = totals.guest_fence_sleep_ns.load();
  // The scene's wait for a presentation slot is the shared-slot wait.
  row.shared_slot_wait_ns = totals.shared_slot_wait_ns.load() + NativeFrameTracePresentationWaitNs().load();
  row.engine_extra_steps = totals.engine_extra_steps.load();
  row.steps = totals.steps.load();
  row.step_dispatch_ns = totals.step_dispatch_ns.load();
  row.render_helper_ns = totals.render_helper_ns.load();
  row.frame_transition_ns = totals.frame_transition_ns.load();
  row.game_tick = SimulationTickCounter().load();
  // Without a back end the wait and draw fields keep the row's defaults.
  if (bridge.scene_backend) {
    const NativeBackendStatistics statistics = bridge.scene_backend->Statistics();
    row.backend_frame_wait_ns = statistics.frame_wait_ns;
    row.geometry_draws = statistics.draws;
  }
  if (!QueryFrameTraceCpuTimes(row.process_cpu, row.thread_cpu)) {
    // Caught in WriteTraceRow, which turns the trace off.
    throw std::runtime_error("cannot query frame trace CPU time");
  }
  row.thread_id = FrameTraceThreadId();
  row.epoch_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
}

// No trace failure leaves the swap: the guest's half of the swap routine
// (the swapped bit, the frame pop, the restore) still has to run.
void WriteTraceRow(Bridge& bridge, NativeFrameTraceSample& row) {
  NativeFrameTraceWriter& trace = ProcessFrameTrace();
  try {
    GatherTraceTotals(bridge, row);
  } catch (const std::exception& error) {
    // Later swaps see off() and no longer gather a row.
    trace.TurnOff(error.what());
    return;
  }
  trace.Write(std::filesystem::path(FLAGS_qel_native_frame_trace_storage_().Get()), row);
}

// Called with the bridge mutex held. The recorder decides when there is something to tell; a swap
// that leaves `lines` empty logs nothing.
void RecordFrameTimes(Bridge& bridge, std::int64_t entry_ns) {
  const NativeSwapCounters counters = ReadSwapCountersLocked(bridge);
  const std::vector<NativeTopPhase> phases = TakeTopHookPhases();
  const bool timings_on = FLAGS_qel_native_hook_timings_storage_() || FLAGS_qel_native_load_timings_storage_();
  std::vector<std::string> lines;
  SwapFrameTimesLocked(bridge).Record(entry_ns, counters, phases, timings_on, lines);
  if (lines.empty()) return;
  spdlog::logger& core = *kuv::GetLogger("core");
  for (const std::string& line : lines) core.info("{}", line);
}

// The four words are big-endian, in the order ticks, acknowledged, pending, count. The third is
// read as signed, so a negative value means that no wait is pending.
NativeSwapPacingWords ReadPacingWords(const GuestReader& reader, std::uint32_t device) {
  const std::uint8_t* words = reader.Bytes(FenceGuestAddress(device, kDevicePacingWords), 16);
  return {kuv::LoadBE32(words), kuv::LoadBE32(words + 4), static_cast<std::int32_t>(kuv::LoadBE32(words + 8)),
          kuv::LoadBE32(words + 12)};
}

// The range is resolved once for writing, then the words are exchanged one at a time; the four are
// not stored as a single unit.
void WritePacingWords(const GuestReader& reader, std::uint32_t device, const NativeSwapPacingWords& words) {
  std::uint8_t* host = ResolveGuestWriteBytes(reader, FenceGuestAddress(device, kDevicePacingWords), 16, 4);
  ExchangeGuestU32(host, words.ticks);
  ExchangeGuestU32(host + 4, words.acknowledged);
  ExchangeGuestU32(host + 8, static_cast<std::uint32_t>(words.pending));
  ExchangeGuestU32(host + 12, words.count);
}

// The native swap needs the host, the shader bridge and a native device;
// without them the guest's own swap runs.
bool NativeSwapOn() {
  // Read without the bridge lock, so the answer can be out of date by the time the swap runs;
  // NativeSwap tests device_ready again once it holds the locks.
  return NativeGateEnabled(NativeGate::kHost) && NativeGateEnabled(NativeGate::kShaderBridge) &&
         BridgeInstance().device_ready.load(std::memory_order_acquire);
}

void SwapOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeSwapOn()) {
    CallGuestPath(g_swap, ctx, base);
    return;
  }
  RunGuestOverride(g_swap, ctx, base, [](OverrideCall& call) {
    // Marked before the body starts, because its first steps already change guest registers and
    // the guest stack.
    call.MarkGuestVisible();
    RunGuestBody821512D8(call.ctx(), call.base());
  });
}

}  // namespace

bool InstallNativeSwapOverride() { return InstallGuestOverride(g_swap, &SwapOverride); }

void SetNativeSwapClockForTest(std::optional<NativeWaitClock> clock) { g_test_clock = std::move(clock); }

// The next swap of this device makes a new entry, whose pacing clock starts again from tick 0.
void ForgetNativeSwapDeviceLocked(std::uint32_t device) { g_devices.erase(device); }

// Leaves the test clock and both swap counters as they are.
void ResetNativeSwapStateForTest() {
  BridgeLock lock(BridgeInstance());
  g_devices.clear();
  g_low_latency = {};
  g_movie_gate = {};
}

void RunGuestBody821512D8(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t flags_byte = FenceGuestAddress(device, kDeviceSwapFlagsByte);
  // The registers have to be saved before r31 is overwritten below and restored after the frame is
  // popped; push and pop must use the same size.
  EnterGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGuestSwapSaveRegisters), kReturnFromSave);
  PushGuestFrame(ctx, base, kSwapFrame);
  ctx.r31.u64 = device;
  const std::uint32_t interval = FenceGuestWord(reader, FenceGuestAddress(device, kDevicePresentIntervalWord));
  const std::uint32_t frame_buffer = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceFrameBufferWord));
  // Skips the swap for immediate presentation and for a frame buffer word with nothing above its
  // low 12 bits: 0x00000FFF is skipped, 0x00001000 is not. The flag byte below is updated either
  // way.
  if (interval != kPresentImmediate && (frame_buffer & 0xFFFFF000u) != 0) {
    ctx.r3.u64 = device;
    ctx.r4.u64 = 1;
    CallGuestAddress(ctx, base, kGuestSwapBracket, kReturnFromBracketOpen);
    // r3 is an argument register that a call may change, so the device is loaded again before each
    // call.
    ctx.r3.u64 = device;
    NativeSwap(ctx, base);
    ctx.r3.u64 = device;
    ctx.r4.u64 = 0;
    CallGuestAddress(ctx, base, kGuestSwapBracket, kReturnFromBracketClose);
  }
  std::uint8_t* flags = const_cast<std::uint8_t*>(reader.Bytes(flags_byte, 1));
  // An atomic OR, so that changes made to the byte's other bits at the same time are not lost.
  std::atomic_ref<std::uint8_t>(*flags).fetch_or(0x20);
  PopGuestFrame(ctx, kSwapFrame);
  LeaveGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGuestSwapRestoreRegisters));
}

// Expects the device in r3. An unsupported interval word throws before any lock is taken; later
// exceptions release the mutex and then the gate on the way out.
void NativeSwap(PPCContext& ctx, std::uint8_t* base) {
  LogNativeFirstUseEvents(g_swaps.fetch_add(1) + 1);
  const NativeWaitClock base_clock = BaseClock();
  const bool frame_times = FLAGS_qel_native_frame_times_storage_();
  // Decided once per swap, so that a row has all of its stamps or is not written.
  const bool trace = !FLAGS_qel_native_frame_trace_storage_().empty() && !ProcessFrameTrace().off();
  NativeFrameTraceSample row;
  const std::int64_t entry = frame_times || trace ? base_clock.now() : 0;
  row.entry_ns = entry;

  const GuestReader reader(base);
  const std::uint32_t device = ctx.r3.u32;
  row.device = device;
  const std::uint32_t mode = FenceGuestWord(reader, FenceGuestAddress(device, kDevicePresentIntervalWord));
  const std::uint32_t interval = NativeSwapInterval(mode);
  // Bits 23..29 in the guest's numbering (bit 0 the highest).
  const std::uint32_t phase_word = FenceGuestWord(reader, FenceGuestAddress(device, kDevicePhaseLimitWord));
  // Those are bits 8..2 counted from the lowest: a word of 0x190 gives 100. The value is only
  // logged.
  const std::uint32_t phase_limit = (phase_word >> 2) & 0x7F;
  Bridge& bridge = BridgeInstance();
  // The gate comes before the mutex; the timed call locks it and the unique_lock only adopts it,
  // so locking again here would deadlock.
  LockBridgeGateTimed(bridge.gate);
  const std::unique_lock gate(bridge.gate, std::adopt_lock);
  SwapMutex mutex(bridge.mutex);
  if (!bridge.device_ready.load(std::memory_order_acquire)) {
    throw std::runtime_error("native swap requires an initialized native device");
  }
  // This swap makes no call to such a callback, so a device that has one is refused before its
  // frame is submitted.
  if (FenceGuestWord(reader, FenceGuestAddress(device, kDeviceVblankCallbackWord)) != 0) {
    throw std::runtime_error("native swap has an unaudited vblank callback");
  }
  // Submitted ahead of both waits, so the GPU can work on the frame while the guest is held.
  if (bridge.scene_backend) SubmitSceneFrameLocked(bridge);
  if (trace) row.submitted_ns = base_clock.now();
  if (frame_times) RecordFrameTimes(bridge, entry);

  const NativeWaitClock clock = mutex.Releasing(base_clock);
  // An existing entry is left untouched. The reference is used across sleeps that release the
  // mutex: adding another device keeps it valid, erasing this entry would not.
  auto [found, created] = g_devices.try_emplace(device);
  NativeSwapDeviceState& state = found->second;
  if (created) state.pacer.Start(clock.now());
  HookTiming gpu_wait(kPhaseSwapGpuWait);
  WaitForCredits(bridge, state, clock);
  gpu_wait.Finish();
  if (trace) row.gpu_waited_ns = base_clock.now();

  HookTiming refresh_wait(kPhaseSwapRefreshWait);
  NativeSwapPacingWords words = ReadPacingWords(reader, device);
  // Open is called on its own line rather than inside the && below, so the gate sees the movie
  // counter on every swap, whatever the option says.
  const bool gate_open = g_movie_gate.Open(MovieFrameCounter().load(), MovieFrameFlag());
  const bool unlocked = gate_open && FLAGS_qel_native_unlock_framerate_storage_();
  // Drops the time slept in the credit wait, so that the detail line covers pacing alone.
  mutex.ResetTimes();
  const NativeSwapPaceResult paced = state.pacer.Pace(words, interval, unlocked, clock);
  // Stored only after the wait: guest memory keeps the entry values until then, and also when Pace
  // throws.
  WritePacingWords(reader, device, words);

  const std::uint64_t count = g_barriers.fetch_add(1) + 1;
  spdlog::logger& core = *kuv::GetLogger("core");
  if (FLAGS_qel_native_hook_timings_storage_() && count % 256 == 0) {
    core.info(
        "Native swap pacing detail: count={}, mode={}, interval={}, phase_limit={}, entry_phase={}, entry_ticks={}, "
        "entry_ack={}, exit_ticks={}, polls={}, sleep_ms={:.3f}, lock_ms={:.3f}",
        count, mode, interval, phase_limit, paced.entry_phase, paced.entry_ticks, paced.entry_acknowledged, words.ticks,
        paced.polls, static_cast<double>(mutex.sleep_ns()) / 1e6, static_cast<double>(mutex.lock_ns()) / 1e6);
  }
  // Logs swaps 1 to 4, then each power of two: 8, 16, 32.
  if (count < 5 || std::has_single_bit(count)) {
    core.info("Native swap barrier: count={}, interval={}, ticks={}, acknowledged={}", count, interval, words.ticks,
              words.acknowledged);
  }
  if (trace) {
    // Stamped before the row is gathered and written, so the trace's own cost stays out of it.
    row.end_ns = base_clock.now();
    WriteTraceRow(bridge, row);
  }
}

}  // namespace qel::native
