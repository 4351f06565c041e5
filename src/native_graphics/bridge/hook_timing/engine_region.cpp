/*
 * Measures engine regions on the calling thread and logs one summary line per window. A scope
 * makes its region's record the thread's current one, and hook timings that finish meanwhile add
 * their phases and guest waits to it. When the scope closes, it adds wall time, on-CPU time and
 * core samples, then reports and clears the window once enough calls and time have passed. A
 * separate probe times a fixed arithmetic loop and a memory chase, so that slow regions can be
 * compared with the speed of the core. Records belong to one thread and need no lock; the helper
 * count, the calibration sink and the platform override are shared atomics.
 */
#include "native_graphics/bridge/hook_timing/engine_region.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/hook_timing/processor_table.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kMxcsrFlushMask = 0x8040;  // flush-to-zero, denormals-are-zero
constexpr std::uint64_t kCalibrationEvery = 32;
constexpr std::uint64_t kLcgMultiplier = 0x5851F42D4C957F2D;
constexpr std::uint64_t kLcgIncrement = 0x14057B7EF767814F;
constexpr std::uint32_t kChaseLines = 262'144;
constexpr std::size_t kChaseEntries = 4'194'304;  // 16 MiB of 32-bit entries
constexpr int kAluRounds = 32'768;
constexpr int kChaseLoads = 2'048;
constexpr std::size_t kListedPhases = 8;

// The call counts live outside the records because a report clears the record. Kept here, they go
// on running and the one-in-32 calibration rhythm survives each window.
struct ProbeThreadState {
  std::array<EngineRegionRecord, kEngineRegionCount> records{};
  std::array<std::uint64_t, kEngineRegionCount> calls{};
  // Built on the first calibration, freed with the thread.
  std::vector<std::uint32_t> chase;
};

ProbeThreadState& ThisThreadProbe() {
  static kuv::thread::ThreadSlot<ProbeThreadState> state;
  return state.Get();
}

// Null selects the system platform. Only the pointer is kept, so an override must outlive every
// scope that may use it.
std::atomic<const RegionPlatform*> g_platform_override{nullptr};

spdlog::logger* CoreLogger() {
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(core);
}

}  // namespace

// Shuffles the line numbers with a fixed seed, so each thread gets the same table, then links each
// line to the next in shuffled order. Visiting lines in random order makes the next address hard
// for a hardware prefetcher to predict.
std::vector<std::uint32_t> BuildEngineRegionChaseTable() {
  std::vector<std::uint32_t> table;
  std::vector<std::uint32_t> order(kChaseLines);
  for (std::uint32_t i = 0; i < kChaseLines; ++i) order[i] = i;
  std::uint64_t s = 0x9E3779B97F4A7C15;
  for (std::uint32_t n = kChaseLines; n >= 2; --n) {
    s = s * kLcgMultiplier + kLcgIncrement;
    // Taking j from 0 to n - 1 lets an entry stay where it is. The result is still a single cycle,
    // because the links follow positions in the order and not the permutation itself.
    const auto j = static_cast<std::uint32_t>((s >> 33) % n);
    std::swap(order[n - 1], order[j]);
  }
  table.assign(kChaseEntries, 0);
  for (std::uint32_t i = 1; i <= kChaseLines; ++i) {
    // The modulo closes the ring: at i = 262,144 the last line links to order[0]. Entries that are
    // not multiples of 16 stay 0 and lie off the cycle.
    table[16u * order[i - 1]] = 16u * order[i % kChaseLines];
  }
  return table;
}

const char* EngineRegionName(std::uint8_t region) {
  switch (region) {
    case kEngineRegionDispatch:
      return "dispatch";
    case kEngineRegionTransition:
      return "transition";
    default:
      return "unknown";
  }
}

// Keeping the report time holds the interval between reports across windows; a zero there would
// count as never reported.
void EngineRegionRecord::ClearWindow() {
  const std::int64_t kept = last_report;
  *this = EngineRegionRecord{};
  last_report = kept;
}

EngineRegionRecord& ThisThreadEngineRegion(std::uint8_t region) {
  // Clamps the index, so region 7 yields the record of region 1 and not an access past the array.
  return ThisThreadProbe().records[std::min<std::size_t>(region, kEngineRegionCount - 1)];
}

void AddGuestWait(EngineRegionRecord& record, std::uint32_t key, double ms) {
  for (EngineRegionRecord::GuestWait& slot : record.waits) {
    // Slots fill from the front and are freed only by clearing the whole window, so a key already
    // in the table is met before the first free slot. With six keys stored, a seventh goes to the
    // "other" totals.
    if (slot.key == 0 || slot.key == key) {
      slot.key = key;
      slot.count += 1;
      slot.ms += ms;
      return;
    }
  }
  record.other_wait_count += 1;
  record.other_wait_ms += ms;
}

bool& IsEngineThread() {
  static kuv::thread::ThreadSlot<bool> engine;
  return engine.Get();
}

std::atomic<std::int32_t>& RunningRenderHelpers() {
  static std::atomic<std::int32_t> running{0};
  return running;
}

const RegionPlatform& CurrentRegionPlatform() {
  static const RegionPlatform system = SystemRegionPlatform();
  // Acquire pairs with the release store in the setter, so the function pointers written before
  // the override was set are visible here.
  const RegionPlatform* override_platform = g_platform_override.load(std::memory_order_acquire);
  return override_platform != nullptr ? *override_platform : system;
}

void SetRegionPlatformForTest(const RegionPlatform* platform) {
  g_platform_override.store(platform, std::memory_order_release);
}

EngineRegionScope::EngineRegionScope(std::uint8_t region, std::uint64_t steps, std::uint32_t expected_mxcsr) {
  // Leaving record_ null makes the destructor do nothing. The flag is read only here, so switching
  // it during a region cannot leave the thread's current region unrestored.
  if (!FLAGS_qel_native_hook_timings_storage_() || region >= kEngineRegionCount) return;
  const RegionPlatform& platform = CurrentRegionPlatform();
  HookThreadState& hooks = ThisThreadHookState();
  record_ = &ThisThreadEngineRegion(region);
  // Regions may nest: phases that finish inside the inner scope go to the inner record, and the
  // destructor puts the outer one back.
  previous_ = hooks.current_region;
  hooks.current_region = record_;
  region_ = region;
  steps_ = steps;
  if (((platform.mxcsr() ^ expected_mxcsr) & kMxcsrFlushMask) != 0) record_->mxcsr_stale += 1;
  if (RunningRenderHelpers().load(std::memory_order_relaxed) > 0) record_->helper_at_entry += 1;
  processor_ = platform.current_processor();
  // Core counts are samples, not calls: one at entry, one at exit, and one for each hook phase
  // finished in between.
  record_->cores[CoreClassOf(NativeProcessorTable(), processor_)] += 1;
  cycles_ = platform.thread_cycles();
  time_stamp_ = platform.time_stamp();
  // The clock is read last, so the lookups above stay out of the wall time.
  start_ = HookClockNow();
}

EngineRegionScope::~EngineRegionScope() {
  if (record_ == nullptr) return;
  const RegionPlatform& platform = CurrentRegionPlatform();
  ThisThreadHookState().current_region = previous_;
  const std::uint64_t cycles = platform.thread_cycles() - cycles_;
  const std::uint64_t stamps = platform.time_stamp() - time_stamp_;
  // Share of the interval the thread spent on a processor. For example, 3,000,000 cycles over
  // 4,000,000 stamps give 0.75, so 2 ms of wall time add 1.5 ms on-CPU. The cap covers a core that
  // counts cycles faster than the time stamp advances.
  const double fraction =
      stamps == 0 ? 1.0 : std::min(1.0, static_cast<double>(cycles) / static_cast<double>(stamps));
  const std::uint32_t processor = platform.current_processor();
  record_->cores[CoreClassOf(NativeProcessorTable(), processor)] += 1;
  // Compares only the two ends; a thread that moved away and came back is not counted.
  if (processor != processor_) record_->migrations += 1;
  if (RunningRenderHelpers().load(std::memory_order_relaxed) > 0) record_->helper_at_exit += 1;
  const std::int64_t end = HookClockNow();
  const double wall_ms = static_cast<double>(end - start_) / 1'000'000.0;
  record_->calls += 1;
  record_->steps += steps_;
  record_->wall_ms += wall_ms;
  record_->oncpu_ms += wall_ms * fraction;
  // The first report comes at the 256th call whatever the time. Later ones need 256 calls in the
  // window and five seconds since the last. The window is cleared even if the logger drops the
  // line.
  if (record_->calls >= kEngineRegionReportCalls &&
      (record_->last_report == 0 || end - record_->last_report >= kEngineRegionReportIntervalNs)) {
    ReportEngineRegion(region_, *record_);
    record_->ClearWindow();
    record_->last_report = end;
  }
}

std::atomic<std::uint64_t>& EngineRegionCalibrationSink() {
  static std::atomic<std::uint64_t> sink{0};
  return sink;
}

void ProbeEngineRegionCore(std::uint8_t region) {
  if (!FLAGS_qel_native_hook_timings_storage_() || region >= kEngineRegionCount) return;
  ProbeThreadState& probe = ThisThreadProbe();
  const std::uint64_t call = probe.calls[region]++;
  // The count before the increment is tested, so calls 0, 32, 64 and so on calibrate. The chase
  // table is built before the first clock reading and does not distort the result.
  if (call % kCalibrationEvery != 0) return;
  // The table lives in the thread's own state and goes with it.
  if (probe.chase.empty()) probe.chase = BuildEngineRegionChaseTable();

  const std::uint32_t core = CurrentCoreClass();
  const std::int64_t t0 = HookClockNow();
  std::uint64_t s = call + 1;
  // Each round needs the previous result, so the rounds cannot run in parallel.
  for (int i = 0; i < kAluRounds; ++i) s = s * kLcgMultiplier + kLcgIncrement;
  const std::int64_t t1 = HookClockNow();
  // The mask keeps a multiple of 16 below 4,194,304, which is a line on the cycle: 0x1234567
  // becomes 0x234560. Each load then gives the next index, so loads run one after another, and
  // 2,048 of them never meet the same line twice.
  std::uint32_t x = static_cast<std::uint32_t>(s >> 36) & 0x3FFFF0u;
  for (int i = 0; i < kChaseLoads; ++i) x = probe.chase[x];
  const std::int64_t t2 = HookClockNow();
  EngineRegionCalibrationSink().store(s + x, std::memory_order_relaxed);

  EngineRegionRecord& record = probe.records[region];
  record.calibration_runs += 1;
  record.calibration_cores[std::min<std::uint32_t>(core, kCoreUnknown)] += 1;
  record.calibration_alu_us += static_cast<double>(t1 - t0) / 1000.0;
  record.calibration_memory_us += static_cast<double>(t2 - t1) / 1000.0;
}

// Expects at least one call in the record, since the per-call figures divide by it.
std::string FormatEngineRegionLine(std::uint8_t region, const EngineRegionRecord& record) {
  const double calls = static_cast<double>(record.calls);

  // Up to eight phases by time, largest first; equal times keep phase order.
  std::vector<int> listed;
  for (int phase = 0; phase < kHookPhaseCount; ++phase) {
    if (record.phase_count[static_cast<std::size_t>(phase)] == 0) continue;
    const double ms = record.phase_ms[static_cast<std::size_t>(phase)];
    auto at = std::find_if(listed.begin(), listed.end(),
                           [&](int other) { return ms > record.phase_ms[static_cast<std::size_t>(other)]; });
    // A full list skips a phase no larger than its last entry; a larger one is inserted and the
    // ninth entry dropped.
    if (listed.size() == kListedPhases && at == listed.end()) continue;
    listed.insert(at, phase);
    if (listed.size() > kListedPhases) listed.pop_back();
  }
  std::string phases;
  for (const int phase : listed) {
    const double ms = record.phase_ms[static_cast<std::size_t>(phase)];
    const double count = static_cast<double>(record.phase_count[static_cast<std::size_t>(phase)]);
    // Prints time per call, occurrences per call and mean time per occurrence. With 256 calls, 512
    // occurrences and 128 ms this reads 0.500ms(2.0x250.00us). The trailing space separates
    // entries and also the "waits/call" label that follows.
    fmt::format_to(std::back_inserter(phases), "{}={:.3f}ms({:.1f}x{:.2f}us) ", HookPhaseName(phase), ms / calls,
                   count / calls, 1000.0 * ms / count);
  }

  std::string waits;
  for (const EngineRegionRecord::GuestWait& slot : record.waits) {
    if (slot.count == 0) continue;
    fmt::format_to(std::back_inserter(waits), "{:08X}={:.3f}ms({:.2f}x) ", static_cast<std::uint32_t>(slot.key),
                   slot.ms / calls, static_cast<double>(slot.count) / calls);
  }
  if (record.other_wait_count != 0) {
    fmt::format_to(std::back_inserter(waits), "other={:.3f}ms({:.2f}x) ", record.other_wait_ms / calls,
                   static_cast<double>(record.other_wait_count) / calls);
  }

  const double per_step = record.steps == 0 ? 0.0 : record.wall_ms / static_cast<double>(record.steps);
  const double oncpu = record.wall_ms > 0.0 ? 100.0 * record.oncpu_ms / record.wall_ms : 0.0;
  // Without a calibration in the window the sums are zero, and dividing by 1 prints 0.0.
  const double runs = record.calibration_runs == 0 ? 1.0 : static_cast<double>(record.calibration_runs);
  return fmt::format(
      "Native engine region probe: region={} calls={} steps={} wall_ms/call={:.3f} wall_ms/step={:.3f} "
      "oncpu={:.1f}% offcpu_ms/call={:.3f} cores[performance/lower/unknown]={}/{}/{} migrations={} "
      "helper_running[entry/exit]={}/{} mxcsr_stale={} calibration[n={} alu_us={:.1f} memory_us={:.1f} "
      "cores={}/{}/{}] phases/call: {}waits/call: {}",
      EngineRegionName(region), record.calls, record.steps, record.wall_ms / calls, per_step, oncpu,
      (record.wall_ms - record.oncpu_ms) / calls, record.cores[0], record.cores[1], record.cores[2],
      record.migrations, record.helper_at_entry, record.helper_at_exit, record.mxcsr_stale, record.calibration_runs,
      record.calibration_alu_us / runs, record.calibration_memory_us / runs, record.calibration_cores[0],
      record.calibration_cores[1], record.calibration_cores[2], phases, waits);
}

void ReportEngineRegion(std::uint8_t region, const EngineRegionRecord& record) {
  spdlog::logger* core = CoreLogger();
  // Checked first, so the line is not formatted when it would be dropped.
  if (core == nullptr || !core->should_log(spdlog::level::info)) return;
  core->log(spdlog::source_loc{"src/native_graphics/bridge/hook_timing/engine_region.cpp", 0,
                               "qel::native::ReportEngineRegion"},
            spdlog::level::info, "{}", FormatEngineRegionLine(region, record));
}

}  // namespace qel::native
