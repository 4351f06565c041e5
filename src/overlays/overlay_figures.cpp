/*
 * Turns the shared frame statistics and the precompile's counters into plain values, so that the
 * overlays only have to draw them. Both functions build a fresh result for each call and keep
 * nothing in between.
 */
#include "overlays/overlay_figures.h"

#include <algorithm>

namespace qel {

PerfFigures ComputePerfFigures(const FrameStats& stats, std::int32_t detail, bool gpu_timing_possible) {
  PerfFigures figures;
  const std::uint32_t written = stats.frame_count.load(std::memory_order_relaxed);
  const std::size_t n = std::min<std::size_t>(written, PerfFigures::kGraphFrames);
  constexpr std::size_t kRing = FrameStats::kFrameRing;
  for (std::size_t i = 0; i < n; ++i) {
    // The count names the next slot, so the oldest wanted frame lies n behind it. With 250 written
    // and n = 120, i = 0 reads slot 130 and i = 119 wraps to slot 9.
    const std::size_t slot = (static_cast<std::size_t>(written) - n + i) % kRing;
    figures.values[i] = stats.frame_ms[slot].load(std::memory_order_relaxed);
  }
  figures.count = n;
  const std::size_t k = std::min<std::size_t>(written, PerfFigures::kAverageFrames);
  double sum = 0.0;
  // Both n and k are capped by the same count and 60 is below 120, so n - k cannot go below 0.
  for (std::size_t i = n - k; i < n; ++i) {
    sum += figures.values[i];
    figures.worst_ms = std::max(figures.worst_ms, figures.values[i]);
  }
  // With no frame written k is 0, and the test avoids 0 / 0.
  figures.average_ms = written > 0 ? sum / static_cast<double>(k) : 0.0;
  figures.graph_max_ms = std::max({static_cast<float>(2.0 * figures.average_ms), 33.4f, figures.worst_ms});
  figures.shows_rate = figures.average_ms > 0.0;
  figures.shows_graph = detail > 0 && written >= 2;
  figures.shows_times = detail >= 2;
  figures.cpu_ms = stats.cpu_ms.load(std::memory_order_relaxed);
  figures.gpu_ms = stats.gpu_ms.load(std::memory_order_relaxed);
  if (stats.gpu_samples.load(std::memory_order_relaxed) != 0) {
    figures.gpu_line = PerfFigures::GpuLine::kTime;
  } else if (gpu_timing_possible && !stats.gpu_timing_unavailable.load(std::memory_order_relaxed)) {
    figures.gpu_line = PerfFigures::GpuLine::kHint;
  }
  return figures;
}

ShaderPrepFigures ComputeShaderPrepFigures(bool running, std::uint32_t total, std::uint32_t done) {
  ShaderPrepFigures figures;
  figures.shown = running && total > 0;
  figures.total = total;
  figures.done = done;
  figures.fraction = total > 0 ? std::min(1.0f, static_cast<float>(done) / static_cast<float>(total)) : 0.0f;
  return figures;
}

}  // namespace qel
