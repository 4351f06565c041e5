/*
 * Gathers timings from any thread in process-wide relaxed atomics and turns them into log lines by
 * subtracting an older reading from a newer one. Events and ticks take a reading of clock,
 * counters, engine CPU time and frames, log the change since their own baseline, then move that
 * baseline on. A load window keeps a third baseline, set when it opens and compared when it
 * closes. The baselines are plain fields guarded by the state's mutex; the counters, the window
 * flag and the tick deadline are atomics.
 */
#include "native_graphics/bridge/native_load_trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "native_graphics/bridge/hook_timing/load_trace_counters.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {

const std::array<const char*, kLoadTimingCategories> kLoadTimingCategoryNames = {
    "file.read",        "file.read_notify", "texture.snapshot",  "texture.guest",     "texture.lock_wait",
    "texture.create",   "shader.registration", "model.construct", "model.publish",    "model.retire",
    "pool.retire",      "resource.destroy", "preload.geometry",  "preload.material",  "guest.wait",
    "bridge.mutex_wait", "presenter.frame", "engine.transition", "map.load"};

namespace {

constexpr std::int64_t kTickPeriodNs = 250'000'000;
// The four offsets split one flat array into blocks of 19 entries, indexed by category.
// TextureCreate, category 5, has its calls at 5, engine time at 24, other threads' time at 43 and
// bytes at 62.
constexpr std::size_t kCalls = 0;
constexpr std::size_t kEngineNs = kLoadTimingCategories;
constexpr std::size_t kOtherNs = 2 * kLoadTimingCategories;
constexpr std::size_t kBytes = 3 * kLoadTimingCategories;

// The categories whose movement makes a tick outside a window worth a line.
constexpr LoadTimingCategory kWatched[] = {
    LoadTimingCategory::FileRead,           LoadTimingCategory::TextureGuest,   LoadTimingCategory::TextureCreate,
    LoadTimingCategory::ShaderRegistration, LoadTimingCategory::ModelConstruct, LoadTimingCategory::ModelRetire,
    LoadTimingCategory::ResourceDestroy,    LoadTimingCategory::MapLoad};

std::array<std::atomic<std::uint64_t>, 4 * kLoadTimingCategories>& Counters() {
  static std::array<std::atomic<std::uint64_t>, 4 * kLoadTimingCategories> counters{};
  return counters;
}

double Ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }
// Thread times come in 100-nanosecond units, so 50,000 units give 5.0 ms. A smaller later value
// yields 0 instead of a huge unsigned difference; that happens when a query fails and returns 0,
// or when another thread's handle has taken over with less time on it.
double CpuMs(std::uint64_t later, std::uint64_t earlier) {
  return later >= earlier ? static_cast<double>(later - earlier) / 1e4 : 0.0;
}

std::string ThreadIdText() {
  std::ostringstream text;
  text << std::this_thread::get_id();
  return text.str();
}

struct Reading {
  std::int64_t now = 0;
  LoadTimingSnapshot snapshot{};
  std::uint64_t cpu = 0;
  std::uint64_t frames = 0;
};

// The braces evaluate from left to right, so the time is taken before the counters. Other threads
// keep counting meanwhile, so the values are close together but not from one instant.
Reading Read(LoadTraceState& state) {
  return {state.clock.NowNs(), ReadLoadTimingSnapshot(), state.EngineCpuTime(),
          state.frames.load(std::memory_order_relaxed)};
}

// All baselines but the window's start at the same reading, which makes the first event report
// zero elapsed time and no category changes.
void SetBaselines(LoadTraceState& state, const Reading& reading) {
  state.started = true;
  state.first_event_ns = state.previous_event_ns = state.last_tick_ns = reading.now;
  state.previous_event_cpu = state.last_tick_cpu = reading.cpu;
  state.previous_event_snapshot = state.last_tick_snapshot = reading.snapshot;
  state.previous_event_frames = state.last_tick_frames = reading.frames;
}

// Needs the state's mutex for the plain fields. The deadline is atomic because ticks compare
// against it before they try the lock.
void MakeLastTick(LoadTraceState& state, const Reading& reading) {
  state.last_tick_ns = reading.now;
  state.last_tick_snapshot = reading.snapshot;
  state.last_tick_cpu = reading.cpu;
  state.last_tick_frames = reading.frames;
  state.next_tick_deadline.store(reading.now + kTickPeriodNs, std::memory_order_relaxed);
}

// Ranks natives by time gained since the window opened. The pairs hold time first and index
// second, so the descending sort puts the higher index first on equal times. A native whose time
// did not change is left out, even if it was called.
std::string TopNatives(const LoadTraceState& state) {
  std::vector<std::pair<std::uint64_t, std::size_t>> ranked;
  for (std::size_t i = 0; i < kLoadTraceNatives; ++i) {
    const std::uint64_t ns = state.native_ns[i].load(std::memory_order_relaxed);
    if (ns != state.window_native_ns[i]) ranked.emplace_back(ns - state.window_native_ns[i], i);
  }
  std::sort(ranked.begin(), ranked.end(), std::greater<>());
  std::string text;
  char item[96];
  for (std::size_t k = 0; k < ranked.size() && k < 10; ++k) {
    const std::size_t index = ranked[k].second;
    const std::uint64_t calls = state.native_calls[index].load(std::memory_order_relaxed) -
                                state.window_native_calls[index];
    std::snprintf(item, sizeof(item), "native%zu=%llu/%.1fms ", index, static_cast<unsigned long long>(calls),
                  static_cast<double>(ranked[k].first) / 1e6);
    text += item;
  }
  return text;
}

}  // namespace

// An unknown category is dropped before it can index past its block. Time goes to the engine or
// the other block depending on the calling thread, so the two can be added without counting a call
// twice.
void AddLoadTiming(LoadTimingCategory category, std::uint64_t nanoseconds, std::uint64_t bytes) {
  const auto index = static_cast<std::size_t>(category);
  if (index >= kLoadTimingCategories) return;
  auto& counters = Counters();
  counters[kCalls + index].fetch_add(1, std::memory_order_relaxed);
  counters[(IsEngineThread() ? kEngineNs : kOtherNs) + index].fetch_add(nanoseconds, std::memory_order_relaxed);
  if (bytes) counters[kBytes + index].fetch_add(bytes, std::memory_order_relaxed);
}

LoadTimingSnapshot ReadLoadTimingSnapshot() {
  LoadTimingSnapshot snapshot{};
  const auto& counters = Counters();
  for (std::size_t i = 0; i < snapshot.size(); ++i) snapshot[i] = counters[i].load(std::memory_order_relaxed);
  // The two wait categories are kept by the timed waits and locks.
  const LoadTraceCounters& waits = NativeLoadTraceCounters();
  // These two categories get their totals from the wait counters, added on top of whatever
  // AddLoadTiming recorded under the same numbers.
  const auto guest = static_cast<std::size_t>(LoadTimingCategory::GuestWait);
  const auto mutex = static_cast<std::size_t>(LoadTimingCategory::BridgeMutexWait);
  snapshot[kCalls + guest] += waits.guest_waits.load(std::memory_order_relaxed);
  snapshot[kEngineNs + guest] += waits.engine.guest_wait_ns.load(std::memory_order_relaxed);
  snapshot[kOtherNs + guest] += waits.other.guest_wait_ns.load(std::memory_order_relaxed);
  snapshot[kCalls + mutex] += waits.bridge_mutex_waits.load(std::memory_order_relaxed);
  snapshot[kEngineNs + mutex] += waits.engine.bridge_mutex_wait_ns.load(std::memory_order_relaxed);
  snapshot[kOtherNs + mutex] += waits.other.bridge_mutex_wait_ns.load(std::memory_order_relaxed);
  return snapshot;
}

std::string LoadTimingDeltaText(const LoadTimingSnapshot& older, const LoadTimingSnapshot& newer) {
  std::string text;
  char item[160];
  for (std::size_t i = 0; i < kLoadTimingCategories; ++i) {
    // The call count decides whether a category is shown. Three more file reads with 2,000,000 ns
    // on the engine thread, 500,000 ns elsewhere and 1,048,576 bytes print as
    // "file.read=3/2.0+0.5ms/1.00MB".
    const std::uint64_t calls = newer[kCalls + i] - older[kCalls + i];
    if (calls == 0) continue;
    const double engine_ms = static_cast<double>(newer[kEngineNs + i] - older[kEngineNs + i]) / 1e6;
    const double other_ms = static_cast<double>(newer[kOtherNs + i] - older[kOtherNs + i]) / 1e6;
    const std::uint64_t bytes = newer[kBytes + i] - older[kBytes + i];
    if (bytes) {
      std::snprintf(item, sizeof(item), "%s=%llu/%.1f+%.1fms/%.2fMB ", kLoadTimingCategoryNames[i],
                    static_cast<unsigned long long>(calls), engine_ms, other_ms,
                    static_cast<double>(bytes) / 1048576.0);
    } else {
      std::snprintf(item, sizeof(item), "%s=%llu/%.1f+%.1fms ", kLoadTimingCategoryNames[i],
                    static_cast<unsigned long long>(calls), engine_ms, other_ms);
    }
    text += item;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

void LoadTraceState::SetEngineThread(void* handle) {
  std::shared_ptr<EngineThreadHandle> next = handle ? std::make_shared<EngineThreadHandle>(handle, clock) : nullptr;
  // Declared outside the locked block so that the previous handle is closed after handle_mutex is
  // released.
  std::shared_ptr<EngineThreadHandle> old;
  {
    std::lock_guard lock(handle_mutex);
    old = std::exchange(engine_thread, std::move(next));
  }
  // `old` closes here unless a reader still holds it; then the reader closes it.
}

bool LoadTraceState::RegisterEngineThread() {
  // One flag per thread, whatever the trace state: the hook registers the
  // engine thread once.
  thread_local const LoadTraceState* registered = nullptr;
  // The pointer remembers the state this thread last registered with, so repeated calls on each
  // frame cost one comparison and do not duplicate the handle again.
  if (registered == this) return false;
  registered = this;
  SetEngineThread(clock.DuplicateCurrentThread());
  return true;
}

std::uint64_t LoadTraceState::EngineCpuTime() {
  // The copied reference keeps the handle open during the query, even if SetEngineThread replaces
  // it at that moment. The lock covers just the copy, not the system call. Without a handle the
  // time is 0.
  std::shared_ptr<EngineThreadHandle> held;
  {
    std::lock_guard lock(handle_mutex);
    held = engine_thread;
  }
  return held ? clock.ThreadCpuTime(held->get()) : 0;
}

void LoadTraceState::CountNative(std::uint32_t index, std::uint64_t nanoseconds) {
  // Indices beyond the table share the last slot: 5000 is counted under 2047, together with the
  // real native 2047.
  const std::size_t slot = std::min<std::size_t>(index, kLoadTraceNatives - 1);
  native_calls[slot].fetch_add(1, std::memory_order_relaxed);
  native_ns[slot].fetch_add(nanoseconds, std::memory_order_relaxed);
}

// Logs the event, then closes a window, then opens one, all from a single reading. An event with
// both flags set therefore ends the old window and starts the next at the same time, with no gap
// between them.
void LoadTraceEvent(LoadTraceState& state, std::string_view name, std::uint32_t detail, bool open_window,
                    bool close_window) {
  if (!FLAGS_qel_native_load_trace_storage_()) return;
  std::lock_guard lock(state.mutex);
  const Reading reading = Read(state);
  if (!state.started) SetBaselines(state, reading);
  // Sampled before the window changes, so the line shows the state the event met: an opening event
  // logs loading=false and a closing one loading=true.
  const bool window = state.window_open.load(std::memory_order_relaxed) != 0;
  const auto log = kuv::GetLogger("core");
  log->info(
      "Native load trace: event={} detail={:#x} thread={} t_ms={:.1f} dt_ms={:.1f} engine_cpu_ms={:.1f} "
      "presenter_frames={} loading={} | {}",
      name, detail, ThreadIdText(), Ms(reading.now - state.first_event_ns), Ms(reading.now - state.previous_event_ns),
      CpuMs(reading.cpu, state.previous_event_cpu), reading.frames - state.previous_event_frames, window,
      LoadTimingDeltaText(state.previous_event_snapshot, reading.snapshot));
  state.previous_event_ns = reading.now;
  state.previous_event_snapshot = reading.snapshot;
  state.previous_event_cpu = reading.cpu;
  state.previous_event_frames = reading.frames;

  if (close_window && window) {
    log->info("Native load trace: window closed by {} wall_ms={:.1f} engine_cpu_ms={:.1f} presenter_frames={} | {}",
              name, Ms(reading.now - state.window_opened_ns), CpuMs(reading.cpu, state.window_cpu),
              reading.frames - state.window_frames, LoadTimingDeltaText(state.window_snapshot, reading.snapshot));
    const std::string natives = TopNatives(state);
    if (!natives.empty()) {
      log->info("Native load trace: window script natives (mission dispatcher, inclusive) {}", natives);
    }
    state.window_open.store(0, std::memory_order_relaxed);
  }
  // The flag is loaded again because the close above may just have cleared it. An opening event
  // inside an open window leaves that window's baselines alone, so its summary still counts from
  // the first opening.
  if (open_window && state.window_open.load(std::memory_order_relaxed) == 0) {
    state.window_opened_ns = reading.now;
    state.window_snapshot = reading.snapshot;
    state.window_cpu = reading.cpu;
    state.window_frames = reading.frames;
    // Native totals are never reset; copying them here lets TopNatives subtract what was spent
    // before the window.
    for (std::size_t i = 0; i < kLoadTraceNatives; ++i) {
      state.window_native_calls[i] = state.native_calls[i].load(std::memory_order_relaxed);
      state.window_native_ns[i] = state.native_ns[i].load(std::memory_order_relaxed);
    }
    state.window_open.store(1, std::memory_order_relaxed);
  }
  // The event also restarts the tick period, so the next tick reports just what happened after
  // this line.
  MakeLastTick(state, reading);
}

// The checks run from cheap to costly: the option, the atomic deadline, then a lock attempt that
// gives up if an event or another tick holds the mutex. The skipped work is not lost, since the
// baseline stays put and a later tick covers the longer span.
void LoadTraceTick(LoadTraceState& state) {
  if (!FLAGS_qel_native_load_trace_storage_()) return;
  const std::int64_t now = state.clock.NowNs();
  if (now < state.next_tick_deadline.load(std::memory_order_relaxed)) return;
  std::unique_lock lock(state.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (!state.started) {
    SetBaselines(state, Read(state));
    return;
  }
  // Checked again under the lock, because another thread may have logged since the deadline was
  // read; its reading can even be later than `now`, which makes the difference negative and
  // returns too. This also holds back the tick after SetBaselines, which leaves the deadline
  // unchanged.
  if (now - state.last_tick_ns < kTickPeriodNs) return;
  const Reading reading = Read(state);
  const bool window = state.window_open.load(std::memory_order_relaxed) != 0;
  bool moved = false;
  for (const LoadTimingCategory category : kWatched) {
    const auto i = static_cast<std::size_t>(category);
    // Compares call counts alone, so added time or bytes without a new call do not trigger a line.
    moved |= reading.snapshot[kCalls + i] != state.last_tick_snapshot[kCalls + i];
  }
  if (window || moved) {
    kuv::GetLogger("core")->info(
        "Native load trace: tick t_ms={:.1f} span_ms={:.1f} engine_cpu_ms={:.1f} presenter_frames={} loading={} | {}",
        Ms(reading.now - state.first_event_ns), Ms(reading.now - state.last_tick_ns),
        CpuMs(reading.cpu, state.last_tick_cpu), reading.frames - state.last_tick_frames, window,
        LoadTimingDeltaText(state.last_tick_snapshot, reading.snapshot));
  }
  // Quiet ticks move the baseline as well, so a later line does not include idle periods before
  // it.
  MakeLastTick(state, reading);
}

LoadTraceState& NativeLoadTraceState() {
  static LoadTraceState state(SystemLoadTraceClock());
  return state;
}

}  // namespace qel::native
