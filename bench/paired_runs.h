#pragma once

// Several sides of a comparison timed in one run: every iteration runs each
// side once, starting at a different side each time, so that all sides see
// the same load. A side times its own run (its untimed set-up stays out) and
// returns the seconds. Gives each side's median, which a loaded machine's
// preemptions move least.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace qel::bench {

inline double MedianOf(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
  return values[middle];
}

// Medians in seconds, in the order of `sides`. The iteration's manual time
// is the sum of its runs.
inline std::vector<double> PairedRuns(benchmark::State& state, const std::vector<std::function<double()>>& sides) {
  std::vector<std::vector<double>> times(sides.size());
  std::size_t first = 0;
  for (auto _ : state) {
    double total = 0.0;
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t side = (first + k) % sides.size();
      const double seconds = sides[side]();
      times[side].push_back(seconds);
      total += seconds;
    }
    state.SetIterationTime(total);
    first = (first + 1) % sides.size();
  }
  std::vector<double> medians;
  medians.reserve(sides.size());
  for (std::vector<double>& side : times) medians.push_back(MedianOf(std::move(side)));
  return medians;
}

}  // namespace qel::bench
