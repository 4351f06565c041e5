#pragma once

// Two sides of a target timed in one run: blocks of `block_size` runs of
// each side in every iteration, taking turns to go first, so that both see
// the same load. Gives the two sides' nanoseconds per run, over all blocks
// and over each side's fastest block (which a loaded machine's preemptions
// miss most often).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace qel::bench {

struct PairedTimes {
  double first_ns = 0;
  double second_ns = 0;
  double first_best_ns = 0;
  double second_best_ns = 0;
};

// As below, with prepare() run untimed before every block (a block that
// consumes what it works on gets it back there).
template <typename First, typename Second, typename Prepare>
PairedTimes PairedBlocks(benchmark::State& state, int block_size, First&& first, Second&& second, Prepare&& prepare) {
  using Clock = std::chrono::steady_clock;
  Clock::duration a{};
  Clock::duration b{};
  Clock::duration a_best = Clock::duration::max();
  Clock::duration b_best = Clock::duration::max();
  const auto block = [block_size, &prepare](auto& run) {
    prepare();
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

template <typename First, typename Second>
PairedTimes PairedBlocks(benchmark::State& state, int block_size, First&& first, Second&& second) {
  return PairedBlocks(state, block_size, std::forward<First>(first), std::forward<Second>(second), [] {});
}

}  // namespace qel::bench
