/*
 * Turns the time between successive swaps into log lines about slow frames and periodic summaries.
 * A caller gathers counters and the costliest hook phases, then passes both to Record with the
 * swap's entry time. Record feeds the counters to a sampler and the frame time to a recorder, and
 * appends lines for spikes and finished reports. The time of the last swap and the spike counts
 * live in one process-wide object.
 */
#include "native_graphics/hooks/fences/native_swap_frame_times.h"

#include <algorithm>

#include <fmt/format.h>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/diagnostics/native_full_frame_declines.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/shaders/native_shader_cache.h"

namespace qel::native {
namespace {

// Phases that hold others: their time is already in the inner ones.
constexpr std::array<int, 3> kEnclosingPhases = {67, 97,
                                                 144};  // engine.render_helper, frame.native, load.resource.helper

}  // namespace

// Without a scene backend or resources the related counters read zero, so the set of names stays
// the same. Byte totals are cut to whole KiB: 1536 bytes show as 1.
NativeSwapCounters ReadSwapCountersLocked(Bridge& bridge) {
  const NativeBackendStatistics s =
      bridge.scene_backend ? bridge.scene_backend->Statistics() : NativeBackendStatistics{};
  const NativeShaderCacheStats shaders = ReadNativeShaderCacheStats();
  std::uint64_t mesh_builds = 0;
  if (bridge.resources) {
    const BridgeResources& resources = ResourcesLocked(bridge);
    mesh_builds = resources.indexed_mesh_cache.counters().builds + resources.immediate_mesh_cache.counters().builds;
  }
  return {{{"pipelines", s.pipelines},
           {"pipeline_waits", s.pipeline_waits},
           {"pipeline_content_hits", s.pipeline_content_hits},
           {"shader_compiles", shaders.compiled},
           {"shader_cache_hits", shaders.memory_hits + shaders.disk_hits},
           {"mesh_builds", mesh_builds},
           {"buffers", s.buffers},
           {"buffers_committed", s.buffers_committed},
           {"buffer_kb", s.buffer_bytes >> 10},
           {"textures", s.textures},
           {"texture_kb", s.texture_bytes >> 10},
           {"declines", NativeFullFrameDeclineCount()},
           {"post_fallbacks", NativeFullFramePostFallbackCount()},
           {"upload_stalls", s.upload_stalls},
           {"descriptor_stalls", s.descriptor_stalls},
           {"sampler_misses", s.sampler_table_misses},
           {"backend_frame_waits", s.frame_waits},
           {"frame_splits", bridge.frame_splits}}};
}

// Returns up to three phases, longest first, and empties the totals, so each call covers the time
// since the one before.
std::vector<NativeTopPhase> TakeTopHookPhases() {
  std::vector<NativeTopPhase> top;
  auto& totals = HookPhaseTotals();
  for (int phase = 0; phase < kHookPhaseCount; ++phase) {
    // The exchange comes before the filter, so enclosing phases are cleared too although they are
    // never listed.
    const std::uint64_t ns = totals[static_cast<std::size_t>(phase)].total_ns.exchange(0);
    if (ns == 0 || std::ranges::find(kEnclosingPhases, phase) != kEnclosingPhases.end()) continue;
    const NativeTopPhase candidate{HookPhaseName(phase), ns};
    if (top.size() < 3) {
      // Once three are held, the list is sorted and the last is the smallest. Totals of 5, 9, 2
      // and 7 give 9, 5, 2 and then 9, 7, 5. On a tie the earlier phase stays.
      top.push_back(candidate);
    } else if (ns > top.back().ns) {
      top.back() = candidate;
    } else {
      continue;
    }
    std::ranges::stable_sort(top, [](const NativeTopPhase& a, const NativeTopPhase& b) { return a.ns > b.ns; });
  }
  return top;
}

// Nanoseconds are printed as milliseconds, so 2500000 becomes 2.500. An empty list reads "none"
// with timings on and "off" without them.
std::string FormatTopPhases(std::span<const NativeTopPhase> phases, bool timings_on) {
  if (phases.empty()) return timings_on ? "none" : "off";
  std::string text;
  for (const NativeTopPhase& phase : phases) {
    if (!text.empty()) text += ',';
    text += fmt::format("{}:{:.3f}", phase.name, static_cast<double>(phase.ns) / 1e6);
  }
  return text;
}

NativeSwapFrameTimes::NativeSwapFrameTimes() : recorder_(NativeFrameTimeRecorder::Config{}) {}

void NativeSwapFrameTimes::Record(std::int64_t entry_ns, std::span<const NativeCounterDeltas::Counter> counters,
                                  std::span<const NativeTopPhase> phases, bool timings_on,
                                  std::vector<std::string>& lines) {
  sampler_.Sample(counters);
  // The first swap has no predecessor, so it only sets the starting time and yields no frame. Its
  // counters have already gone to the sampler.
  if (!started_) {
    started_ = true;
    last_ns_ = entry_ns;
    return;
  }
  const double frame_ms = static_cast<double>(entry_ns - last_ns_) / 1e6;
  last_ns_ = entry_ns;
  const NativeFrameTimeSample sample = recorder_.Add(frame_ms);
  if (sample.limit_spike || sample.median_spike) {
    // Counts spikes since the last report. Those beyond the limit get no line but are tallied for
    // the next summary.
    if (++spikes_ > kFrameSpikeLineLimit) {
      ++suppressed_;
    } else {
      const char* reason = sample.limit_spike && sample.median_spike ? "limit+median"
                           : sample.limit_spike                      ? "limit"
                                                                     : "median";
      lines.push_back(fmt::format("Native frame spike: frame={} ms={:.3f} median_ms={:.3f} reason={} {} top_phases={}",
                                  sample.frame_index, sample.frame_ms, sample.median_ms, reason, sampler_.Format(),
                                  FormatTopPhases(phases, timings_on)));
    }
  }
  NativeFrameTimeReport report;
  if (!recorder_.TakeReport(report, false)) return;
  lines.push_back(fmt::format(
      "Native frame times: frames={} span_ms={:.1f} p50_ms={:.3f} p90_ms={:.3f} p99_ms={:.3f} p99_9_ms={:.3f} "
      "max_ms={:.3f} mean_ms={:.3f} spikes={} suppressed_spikes={} hist={}",
      report.frames, report.span_ms, report.p50_ms, report.p90_ms, report.p99_ms, report.p99_9_ms, report.max_ms,
      report.mean_ms, report.spikes, suppressed_, FormatFrameTimeHistogram(report.histogram)));
  // Reset only once a report is written, which gives the next period its full allowance of spike
  // lines.
  spikes_ = 0;
  suppressed_ = 0;
}

// One object serves every bridge passed in. Its members are plain fields, so calls to Record must
// not overlap.
NativeSwapFrameTimes& SwapFrameTimesLocked(Bridge&) {
  static NativeSwapFrameTimes times;
  return times;
}

}  // namespace qel::native
