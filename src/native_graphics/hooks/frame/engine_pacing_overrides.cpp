/*
 * Drives the engine's timing from a host clock through three overrides that share one locked
 * state. Setup starts the clock at the guest's current tick. The heartbeat turns elapsed ticks
 * into a number of steps, writes the guest's tick words and leaves a grant for the step code on
 * the same thread; the tick refresh rewrites the tick word in between. A menu pause is served
 * ahead of the heartbeat's own work and rebases the clock, so the held time does not turn into
 * ticks.
 */
#include "native_graphics/hooks/frame/engine_pacing_overrides.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "guest_state_hash.h"
#include "input_latency/input_latency.h"
#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "kuv/runtime/function_table.h"
#include "menu/guest_pause.h"
#include "native_graphics/bridge/guest_range_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/native_loop_trace.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/options/native_renderer_options.h"
#include "present_hook/frame_stats.h"

namespace qel::native {
namespace {

constexpr int kPhaseEngineWait = 10;
constexpr std::uint32_t kPacingDivisorOffset = 0x04;
constexpr std::uint32_t kPacingStampOffset = 0x08;
constexpr std::uint32_t kPacingArmedOffset = 0x10;
// Within the guest's heartbeat, after its performance-counter read.
constexpr std::uint32_t kReturnFromCounterRead = 0x821BEB14;
// A larger backlog is not trimmed to this limit but collapses to a single step, as the grant in
// PacedHeartbeat shows.
constexpr std::uint32_t kMaxGrantedSteps = 4;
constexpr std::uint32_t kMenuHoldSleepMs = 4;
constexpr int kLoggedHeartbeats = 3;

GuestOverride g_setup{"engine pacing setup", kPacingSetupAddress};
GuestOverride g_heartbeat{"engine heartbeat", kHeartbeatAddress};
GuestOverride g_tick_refresh{"engine tick refresh", kTickRefreshAddress};

// The pacing lock. Its holders are the engine thread's heartbeat, tick
// refresh and setup, so it is practically never contended: a flag taken
// with one exchange instead of a mutex's two locked operations and calls.
// A waiter spins briefly, then yields (a paced heartbeat sleeps holding it).
class PacingLock final {
 public:
  void lock() {
    if (!held_.exchange(true, std::memory_order_acquire)) [[likely]] return;
    for (int spins = 0;; ++spins) {
      // Waiters look with a plain load first, so they do not keep claiming the cache line for
      // writing while the lock is held.
      if (!held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire)) return;
      if (spins < 64) {
        _mm_pause();
      } else {
        std::this_thread::yield();
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// The other members are used under the lock, which is not recursive: a holder that calls something
// taking it again would wait forever.
struct EnginePacing {
  PacingLock lock;
  NativePacingClock clock;
  // The pacing object's divisor and the tick words, checked once per change
  // of their heaps' mappings; used under `lock`.
  GuestRangeCache ranges;
  // Counted since the last setup, so that only the first three heartbeats are logged.
  std::uint64_t heartbeats = 0;
  // What the tick refresh writes in deterministic mode, where the host clock is not consulted.
  std::uint64_t last_deterministic_tick = 0;
};
// Built at start-up, so that no call checks a guard.
EnginePacing g_pacing;
EnginePacing& Pacing() { return g_pacing; }

spdlog::logger* CoreLogger() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

std::int64_t Now() { return CurrentPacingTimeSource().now_ns(); }

// NativeGateEnabled(kHost) without its table walk: the option's storage,
// found once, then the feature-gate mask.
const bool& g_host_option = FLAGS_qel_native_host_storage_();
bool NativePath() {
  return g_host_option || (NativeFeatureGateMask() & NativeGateBit(NativeGate::kHost)) != 0;
}

// The sum is taken in 64 bits so that it cannot wrap. A field ending exactly at 4 GiB is accepted:
// object 0xFFFFFFF8 with offset 4 and width 4 passes, while offset 8 with width 8 throws.
std::uint32_t FieldAddress(std::uint32_t object, std::uint32_t offset, std::uint32_t width) {
  if (std::uint64_t{object} + offset + width > 0x1'0000'0000ull) {
    throw std::runtime_error("guest shader reference overflow");
  }
  return object + offset;
}

std::uint64_t ReadU64(const GuestReader& reader, std::uint32_t address) {
  return kuv::LoadBE64(reader.Bytes(address, 8));
}

void LogInfo(const char* format_text, auto&&... args) {
  if (spdlog::logger* core = CoreLogger()) core->info(fmt::runtime(format_text), args...);
}

void SetupBody(OverrideCall& call) {
  const GuestReader reader(call.base());
  PPCContext& ctx = call.ctx();
  const std::uint32_t object = ctx.r3.u32;
  const auto divisor = static_cast<std::int32_t>(ctx.r4.u32);
  if (divisor < 1) throw std::invalid_argument("invalid native pacing divisor");
  // All three targets are resolved before the first write, so a bad address throws while the guest
  // object is still unchanged.
  std::uint8_t* type = ResolveGuestWriteBytes(reader, FieldAddress(object, 0, 4), 4, 4);
  std::uint8_t* divisor_word = ResolveGuestWriteBytes(reader, FieldAddress(object, kPacingDivisorOffset, 4), 4, 4);
  std::uint8_t* armed = ResolveGuestWriteBytes(reader, FieldAddress(object, kPacingArmedOffset, 8), 8, 8);
  EnginePacing& pacing = Pacing();
  {
    std::lock_guard lock(pacing.lock);
    const std::uint64_t tick = ReadU64(reader, kEngineTickAddress);
    call.MarkGuestVisible();
    ExchangeGuestU32(type, kPacingObjectTypeWord);
    ExchangeGuestU32(divisor_word, static_cast<std::uint32_t>(divisor));
    ExchangeGuestU64(armed, 1);
    pacing.clock.start_ns = Now();
    pacing.clock.base_ticks = tick;
    pacing.clock.initialized = true;
    pacing.heartbeats = 0;
  }
  LogInfo("Native engine pacing: 60 Hz clock, divisor={}, no vblank callback registered", divisor);
}

// Notes the current tick and the fraction of the next one, sleeps until the request is withdrawn,
// then restarts the clock at that same position. The lock is released for the sleep and taken
// again for the rebase.
void HoldEngineForMenu() {
  EnginePacing& pacing = Pacing();
  std::uint64_t held = 0;
  float fraction = 0.0f;
  {
    std::lock_guard lock(pacing.lock);
    const std::int64_t now = Now();
    held = pacing.clock.Ticks(now);
    fraction = pacing.clock.TickFraction(now);
  }
  const std::int64_t t0 = Now();
  // The request may have been withdrawn since the caller looked; the clock and the counters then
  // stay untouched.
  if (!GuestPauseRequested.load()) return;
  GuestPauseActive.store(true);
  EngineHoldCount().fetch_add(1, std::memory_order_relaxed);
  while (GuestPauseRequested.load()) CurrentPacingTimeSource().sleep_ms(kMenuHoldSleepMs);
  GuestPauseActive.store(false);
  std::int64_t now = 0;
  {
    std::lock_guard lock(pacing.lock);
    now = Now();
    // Back-dates the start by the part of a tick that had already elapsed: at 60 Hz a fraction of
    // 0.5 puts it 8,333,333 ns before now, so the clock resumes at the held tick, again half gone.
    pacing.clock.start_ns =
        now - static_cast<std::int64_t>(std::trunc(static_cast<double>(fraction) * 1e9 / pacing.clock.rate_hz));
    pacing.clock.base_ticks = held;
    pacing.clock.initialized = true;
  }
  GetFrameStats().paused_ns.fetch_add(static_cast<std::uint64_t>(now - t0), std::memory_order_relaxed);
  LogInfo("Native engine pacing: paused by the settings menu for {} ms; resumed at tick {} (clock rebased, no "
          "catch-up)",
          (now - t0) / 1'000'000, held);
}

enum class PacingMode { paced, free_running, deterministic };

// The heartbeat after the menu hold; `from_loop`: called by the engine loop.
void PacedHeartbeat(OverrideCall& call, bool from_loop) {
  PPCContext& ctx = call.ctx();
  const std::uint32_t object = ctx.r3.u32;
  const GuestReader reader(call.base());
  PacingMode mode = PacingMode::paced;
  // Deterministic steps win over the unlocked frame rate. Free running applies only to the engine
  // loop's own call outside movie frames; a heartbeat from elsewhere stays paced.
  if (gate::DeterministicSteps()) {
    mode = PacingMode::deterministic;
  } else if (FLAGS_qel_native_unlock_framerate_storage_() && from_loop && !MovieFrameFlag().load()) {
    mode = PacingMode::free_running;
  }
  NativeEngineStepGrant& grant = ThisThreadEngineStepGrant();
  // Cleared ahead of the checks below, so a heartbeat that throws does not leave an earlier
  // iteration's grant for the step dispatch to take.
  grant = NativeEngineStepGrant{};
  EnginePacing& pacing = Pacing();
  std::unique_lock lock(pacing.lock);
  const auto divisor = static_cast<std::int32_t>(
      kuv::LoadBE32(pacing.ranges.Read(reader, FieldAddress(object, kPacingDivisorOffset, 4), 4)));
  const std::uint32_t stamp_address = FieldAddress(object, kPacingStampOffset, 8);

  const double rate = 60.0 * console::TimeScale();
  const std::int64_t entry = Now();
  // A changed time scale has to reach the clock before the position is read; a scale of 0.5 makes
  // the rate 30 ticks a second.
  if (rate != pacing.clock.rate_hz) pacing.clock.SetRate(entry, rate);
  // Both tick words in one checked stretch.
  std::uint8_t* tick_words = pacing.ranges.Write(reader, kEngineTickAddress, 16, 8);
  std::uint8_t* tick_word = tick_words;
  std::uint8_t* last_word = tick_words + (kEngineLastStepTickAddress - kEngineTickAddress);
  const std::uint64_t last = kuv::LoadBE64(last_word);
  std::int64_t reading = entry;
  std::uint64_t ticks = 0;
  NativeTickPosition position;
  if (mode == PacingMode::deterministic) {
    // Advances by exactly one step however much time has passed: last 100 and divisor 2 give tick
    // 102, and (102 - 100) / 2 is 1.
    ticks = last + static_cast<std::uint64_t>(static_cast<std::int64_t>(divisor));
  } else {
    position = pacing.clock.Position(reading);
    ticks = position.ticks;
  }
  // Must come before the division and the guest writes: zero would divide by zero, and a negative
  // value would turn into a huge unsigned step.
  if (divisor <= 0) throw std::invalid_argument("invalid native pacing divisor");
  if (mode == PacingMode::deterministic) pacing.last_deterministic_tick = ticks;
  const auto step_ticks = static_cast<std::uint64_t>(divisor);
  // Divisor 1 is the common case; a 64-bit division costs tens of cycles.
  std::uint64_t steps = step_ticks == 1 ? ticks - last : (ticks - last) / step_ticks;

  bool waited = false;
  const bool traced = FrameTraceOn();
  // Only paced mode waits for a step to fall due. Free running carries on with zero steps, so the
  // loop can turn over between ticks.
  if (mode == PacingMode::paced && steps == 0) {
    waited = true;
    do {
      CurrentPacingTimeSource().sleep_ms(1);
      reading = Now();
      ticks = pacing.clock.Ticks(reading);
      steps = (ticks - last) / step_ticks;
    } while (steps == 0);
  }
  if (waited) {
    const auto wait_ns = static_cast<std::uint64_t>(reading - entry);
    if (traced) FrameLoopTotals().engine_wait_ns.fetch_add(wait_ns, std::memory_order_relaxed);
    GetFrameStats().heartbeat_wait_ns.fetch_add(wait_ns, std::memory_order_relaxed);
  }

  call.MarkGuestVisible();
  StoreGuestU64Release(tick_word, ticks);
  // While free running with no step due, the last-step tick must stay put so that ticks add up.
  // With divisor 2 and last 100, tick 101 gives 0 steps and tick 102 gives 1; had 101 been stored,
  // the difference at 102 would again be 1 and no step would fall due.
  if (mode != PacingMode::free_running || steps != 0) StoreGuestU64Release(last_word, ticks);

  // Calls the guest's counter read with the stamp field's address in r3 and a return address
  // inside the guest's heartbeat. The caller's lr has to be put back afterwards; r3 is overwritten
  // with the result further down.
  const std::uint64_t return_address = ctx.lr;
  ctx.r3.u64 = stamp_address;
  ctx.lr = kReturnFromCounterRead;
  kuv::runtime::ResolveIndirectFunction(kPerformanceCounterReadAddress)(ctx, call.base());
  ctx.lr = return_address;

  // Up to four due steps are granted in full. A longer stall, say 5 or 200 steps, grants one, and
  // as the last-step word already holds the new tick, the rest are dropped.
  const auto granted = static_cast<std::uint32_t>(steps <= kMaxGrantedSteps ? steps : 1);
  float fraction = 0.0f;
  // After a wait the position taken on entry is out of date, so the fraction comes from the last
  // reading instead.
  if (mode != PacingMode::deterministic) fraction = waited ? pacing.clock.TickFraction(reading) : position.fraction;
  grant = NativeEngineStepGrant{mode == PacingMode::free_running, granted, ticks, fraction, divisor};
  latency::SetSimulationTick(ticks);
  // Free running reports 1 even when no step is due; the step dispatch then puts the granted
  // count, possibly 0, into r4 itself.
  const std::uint32_t result = mode == PacingMode::free_running ? 1 : granted;
  ctx.r3.u64 = result;
  // Its one writer, under the pacing lock: no locked add needed.
  std::atomic<std::uint64_t>& simulation_ticks = SimulationTickCounter();
  simulation_ticks.store(simulation_ticks.load(std::memory_order_relaxed) + granted, std::memory_order_relaxed);
  if (granted >= 2 && traced) FrameLoopTotals().engine_extra_steps.fetch_add(granted - 1, std::memory_order_relaxed);
  pacing.heartbeats += 1;
  if (pacing.heartbeats <= kLoggedHeartbeats) {
    LogInfo("Native engine pacing: tick={}, steps={}, result={}", ticks, steps, result);
  }
}

void HeartbeatBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  const bool from_loop = ctx.lr == kHeartbeatFromEngineLoop;
  // Has to finish before PacedHeartbeat, which takes the same lock and would otherwise count the
  // paused time as ticks owed.
  if (from_loop && GuestPauseRequested.load() && !MovieFrameFlag().load()) HoldEngineForMenu();
  // Opened only when one of them can record something.
  if (FrameLoopInstrumentsOff()) {
    PacedHeartbeat(call, from_loop);
    return;
  }
  const NativeLoopTrace trace("heartbeat", ctx.r3.u32, ctx.lr, 0);
  const HookTiming timing(kPhaseEngineWait);
  PacedHeartbeat(call, from_loop);
}

void TickRefreshBody(OverrideCall& call) {
  EnginePacing& pacing = Pacing();
  std::lock_guard lock(pacing.lock);
  const GuestReader reader(call.base());
  // Deterministic mode repeats the last heartbeat's tick, so no host time gets in between two
  // heartbeats.
  const std::uint64_t tick =
      gate::DeterministicSteps() ? pacing.last_deterministic_tick : pacing.clock.Ticks(Now());
  std::uint8_t* tick_word = ResolveGuestWriteBytes(reader, kEngineTickAddress, 8, 8);
  call.MarkGuestVisible();
  // Written before the guest routine is called, so that it runs with the fresh tick in place.
  ExchangeGuestU64(tick_word, tick);
  call.CallOriginal();
}

void PacingSetup(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_setup, ctx, base, [](OverrideCall& call) {
    if (NativePath()) {
      SetupBody(call);
    } else {
      call.CallOriginal();
    }
  });
}

void Heartbeat(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_heartbeat, ctx, base, [](OverrideCall& call) {
    if (NativePath()) {
      HeartbeatBody(call);
    } else {
      call.CallOriginal();
    }
  });
}

void TickRefresh(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_tick_refresh, ctx, base, [](OverrideCall& call) {
    if (NativePath()) {
      TickRefreshBody(call);
    } else {
      call.CallOriginal();
    }
  });
}

}  // namespace

bool InstallEnginePacingOverrides() {
  bool installed = InstallGuestOverride(g_setup, &PacingSetup);
  // The install call stands before the && so that an earlier failure does not skip it; the result
  // is true only if all three succeeded.
  installed = InstallGuestOverride(g_heartbeat, &Heartbeat) && installed;
  installed = InstallGuestOverride(g_tick_refresh, &TickRefresh) && installed;
  return installed;
}

NativePacingClock EnginePacingClockForTest() {
  std::lock_guard lock(Pacing().lock);
  return Pacing().clock;
}

void ResetEnginePacingForTest() {
  EnginePacing& pacing = Pacing();
  std::lock_guard lock(pacing.lock);
  pacing.clock = NativePacingClock{};
  pacing.heartbeats = 0;
  pacing.last_deterministic_tick = 0;
  // Drops the remembered range checks, so the next heartbeat checks its guest addresses afresh.
  pacing.ranges = GuestRangeCache{};
}

}  // namespace qel::native
