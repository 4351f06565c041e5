#pragma once

// What the performance and shader-preparation overlays show, from the
// frame statistics and the precompile status. Portable.

#include <array>
#include <cstddef>
#include <cstdint>

#include "present_hook/frame_stats.h"

namespace qel {

struct PerfFigures {
  static constexpr std::size_t kGraphFrames = 120;
  static constexpr std::size_t kAverageFrames = 60;

  // The last `count` frame times, oldest first; the rest are 0.
  std::array<float, kGraphFrames> values{};
  std::size_t count = 0;
  // Over the last 60 frames; 0 before the first frame.
  double average_ms = 0.0;
  float worst_ms = 0.0f;
  // The graph's range: 0 to the largest of twice the average, 33.4 ms and the worst.
  float graph_max_ms = 0.0f;
  // The rate line, else "Waiting for frames".
  bool shows_rate = false;
  // Detail 1 and at least two frames: the graph and the worst line.
  bool shows_graph = false;
  // Detail 2: the CPU and GPU lines.
  bool shows_times = false;
  float cpu_ms = 0.0f;
  float gpu_ms = 0.0f;
  // The GPU part of the times line: none where GPU timing cannot work (no
  // Direct3D 12 scene back end, or one without timestamps), the time once
  // measured, else the hint to turn timing on.
  enum class GpuLine { kNone, kTime, kHint };
  GpuLine gpu_line = GpuLine::kNone;
};

// `gpu_timing_possible`: the scene back end is one that can time the GPU.
PerfFigures ComputePerfFigures(const FrameStats& stats, std::int32_t detail, bool gpu_timing_possible);

struct ShaderPrepFigures {
  bool shown = false;
  float fraction = 0.0f;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
};

// Shown only while the precompile runs and has work.
ShaderPrepFigures ComputeShaderPrepFigures(bool running, std::uint32_t total, std::uint32_t done);

}  // namespace qel
