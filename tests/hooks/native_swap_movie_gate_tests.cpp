/*
 * Steps a NativeMovieGate through scripted swaps and checks its answer and the movie-frame flag
 * after each one. The gate remembers the counter and how often it has repeated, so the steps of a
 * case share one gate and each case starts with a new one. The gate stays closed while the flag is
 * up, until the eighth repeat of a counter opens it and clears the flag.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "native_graphics/hooks/fences/native_swap_movie_gate.h"

namespace qel::native {
namespace {

// One swap each: the movie-frame counter and flag as the swap finds them,
// and what the gate answers and leaves in the flag.
struct Step {
  std::uint64_t counter;
  bool flag_before;
  bool open;
  bool flag_after;
};

TEST(NativeMovieGateTest, AMovieHoldsTheGateUntilEightSwapsWithoutANewFrame) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  std::vector<Step> after_movie = {{1, true, false, true}};
  // The first step brings the new frame, these seven repeat its counter, and the push after the
  // loop is the eighth repeat.
  for (int repeat = 1; repeat < 8; ++repeat) after_movie.push_back({1, true, false, true});
  after_movie.push_back({1, true, true, false});
  after_movie.push_back({1, false, true, false});
  const Case cases[] = {
      {"no movie", {{0, false, true, false}, {0, false, true, false}}},
      {"a new frame with its flag up closes", {{1, true, false, true}, {2, true, false, true}, {3, true, false, true}}},
      {"a new frame whose flag was already taken opens", {{1, false, true, false}}},
      {"the 8th swap without a new frame clears the flag and opens", after_movie},
      {"a new frame restarts the repeats",
       {{1, true, false, true},
        {1, true, false, true},
        {1, true, false, true},
        {2, true, false, true},
        {2, true, false, true}}},
      {"a cleared flag resets the repeats", {{1, true, false, true}, {1, true, false, true}, {1, false, true, false}}},
  };
  for (const Case& c : cases) {
    NativeMovieGate gate;
    std::atomic<bool> flag{false};
    int swap = 0;
    for (const Step& step : c.steps) {
      flag = step.flag_before;
      EXPECT_EQ(gate.Open(step.counter, flag), step.open) << c.name << ", swap " << swap;
      EXPECT_EQ(flag.load(), step.flag_after) << c.name << ", swap " << swap;
      ++swap;
    }
  }
}

}  // namespace
}  // namespace qel::native
