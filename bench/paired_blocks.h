#pragma once

// Two sides of a target timed in one run: blocks of `block_size` runs of
// each side in every iteration, taking turns to go first, so that both see
// the same load. Gives the two sides' nanoseconds per run, over all blocks
// and over each side's fastest block (which a loaded machine's preemptions
// miss most often).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace qel::bench {

struct PairedTimes {
  double first_ns = 0;
  double second_ns = 0;
  double first_best_ns = 0;
  double second_best_ns = 0;
};

template <typename First, typename Second>
PairedTimes PairedBlocks(benchmark::State& state, int block_size, First&& first, Second&& second) {
  using Clock = std::chrono::steady_clock;
  Clock::duration a{};
  Clock::duration b{};
  Clock::duration a_best = Clock::duration::max();
  Clock::duration b_best = Clock::duration::max();
  const auto block = [block_size](auto& run) {
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < block_size; ++i) run();
    return Clock::now() - begin;
  };
  bool first_first = true;
  for (auto _ : state) {
    Clock::duration first_time{};
    Clock::duration second_time{};
    if (first_first) {
      first_time = block(first);
      second_time = block(second);
    } else {
      second_time = block(second);
      first_time = block(first);
    }
    a += first_time;
    b += second_time;
    a_best = std::min(a_best, first_time);
    b_best = std::min(b_best, second_time);
    first_first = !first_first;
  }
  const auto ns = [](Clock::duration time, double runs) {
    return std::chrono::duration<double, std::nano>(time).count() / runs;
  };
  const double runs = static_cast<double>(state.iterations()) * block_size;
  return {ns(a, runs), ns(b, runs), ns(a_best, block_size), ns(b_best, block_size)};
}

}  // namespace qel::bench
