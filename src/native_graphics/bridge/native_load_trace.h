#pragma once

// The loading-screen trace: aggregated log lines per load event and per
// 250 ms tick with wall time, the engine thread's CPU time, frames drawn and
// the change of nineteen load-timing categories; a window from a load's start
// to play resuming gets a summary and its ten most expensive script natives.
// Events lock the trace; ticks only try, so a frame never waits for it.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qel::native {

inline constexpr std::size_t kLoadTimingCategories = 19;
inline constexpr std::size_t kLoadTraceNatives = 2048;

extern const std::array<const char*, kLoadTimingCategories> kLoadTimingCategoryNames;

// Category numbers the hooks report under.
enum class LoadTimingCategory : std::uint32_t {
  FileRead = 0,
  FileReadNotify,
  TextureSnapshot,
  TextureGuest,
  TextureLockWait,
  TextureCreate,
  ShaderRegistration,
  ModelConstruct,
  ModelPublish,
  ModelRetire,
  PoolRetire,
  ResourceDestroy,
  PreloadGeometry,
  PreloadMaterial,
  GuestWait,        // kept by the timed guest waits (LoadTraceCounters)
  BridgeMutexWait,  // kept by the timed bridge locks (LoadTraceCounters)
  PresenterFrame,
  EngineTransition,
  MapLoad,
};

// Calls, engine-thread nanoseconds, other-thread nanoseconds and bytes,
// each category in that order (calls of all first, then the times, ...).
using LoadTimingSnapshot = std::array<std::uint64_t, 4 * kLoadTimingCategories>;

// Adds one timed call of a category on the calling thread.
void AddLoadTiming(LoadTimingCategory category, std::uint64_t nanoseconds, std::uint64_t bytes = 0);
LoadTimingSnapshot ReadLoadTimingSnapshot();

// "name=calls/engine+otherms " per category whose calls changed, with
// "/x.xxMB" when the bytes changed too; the final space removed.
std::string LoadTimingDeltaText(const LoadTimingSnapshot& older, const LoadTimingSnapshot& newer);

// The clock and thread-time seam: the performance counter and the thread's
// kernel plus user time on Windows; tests put their own in.
class LoadTraceClock {
 public:
  virtual ~LoadTraceClock() = default;
  virtual std::int64_t NowNs() = 0;
  // 100-nanosecond units; 0 when the query fails.
  virtual std::uint64_t ThreadCpuTime(void* thread_handle) = 0;
  virtual void CloseThreadHandle(void* thread_handle) = 0;
  // A handle of the calling thread that may only query it (Windows: a
  // duplicate with limited query access, not inheritable); null when there
  // is none.
  virtual void* DuplicateCurrentThread() { return nullptr; }
};
LoadTraceClock& SystemLoadTraceClock();

// A thread handle that is closed when its last holder lets it go, so a tick
// reading CPU times never queries a handle the engine-step hook has closed.
class EngineThreadHandle final {
 public:
  EngineThreadHandle(void* handle, LoadTraceClock& clock) : handle_(handle), clock_(clock) {}
  ~EngineThreadHandle() { clock_.CloseThreadHandle(handle_); }
  EngineThreadHandle(const EngineThreadHandle&) = delete;
  EngineThreadHandle& operator=(const EngineThreadHandle&) = delete;
  void* get() const { return handle_; }

 private:
  void* handle_;
  LoadTraceClock& clock_;
};

struct LoadTraceState {
  explicit LoadTraceState(LoadTraceClock& clock) : clock(clock) {}

  LoadTraceClock& clock;
  std::mutex mutex;
  std::atomic<std::uint8_t> window_open{0};
  std::atomic<std::int64_t> next_tick_deadline{0};
  // Exchanged and copied under its own small lock; see EngineThreadHandle.
  std::mutex handle_mutex;
  std::shared_ptr<EngineThreadHandle> engine_thread;
  std::int64_t first_event_ns = 0;
  std::int64_t previous_event_ns = 0;
  std::int64_t last_tick_ns = 0;
  std::int64_t window_opened_ns = 0;
  LoadTimingSnapshot previous_event_snapshot{};
  LoadTimingSnapshot last_tick_snapshot{};
  LoadTimingSnapshot window_snapshot{};
  std::uint64_t previous_event_cpu = 0;
  std::uint64_t last_tick_cpu = 0;
  std::uint64_t window_cpu = 0;
  std::atomic<std::uint64_t> frames{0};
  std::uint64_t previous_event_frames = 0;
  std::uint64_t last_tick_frames = 0;
  std::uint64_t window_frames = 0;
  bool started = false;
  std::array<std::atomic<std::uint64_t>, kLoadTraceNatives> native_calls{};
  std::array<std::atomic<std::uint64_t>, kLoadTraceNatives> native_ns{};
  std::array<std::uint64_t, kLoadTraceNatives> window_native_calls{};
  std::array<std::uint64_t, kLoadTraceNatives> window_native_ns{};

  // The engine-step hook's handle; the old one closes when no reader holds it.
  void SetEngineThread(void* handle);
  std::uint64_t EngineCpuTime();
  void CountNative(std::uint32_t index, std::uint64_t nanoseconds);
  // The between-frame step's registration: the first call on a thread
  // publishes that thread's handle (replacing and, once unread, closing
  // the previous one); later calls on the same thread do nothing. True
  // when it published.
  bool RegisterEngineThread();
};

// The process-wide trace on the system clock, made on first use.
LoadTraceState& NativeLoadTraceState();

// Both do nothing while qel_native_load_trace is off.
void LoadTraceEvent(LoadTraceState& state, std::string_view name, std::uint32_t detail, bool open_window,
                    bool close_window);
void LoadTraceTick(LoadTraceState& state);

}  // namespace qel::native
