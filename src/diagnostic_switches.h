#pragma once

// The diagnostic switches the engine step dispatch asks about on every
// call, kept together so that one test of two words tells that all are
// off: the options qel_native_loop_trace, qel_native_hook_sample_period,
// qel_native_hook_timings, qel_native_load_timings and qel_step_timing
// live here.

#include <cstdint>
#include <cstring>

namespace qel {

struct alignas(16) DiagnosticSwitches {
  std::int32_t loop_trace = 0;
  std::int32_t hook_sample_period = 0;
  bool hook_timings = false;
  bool load_timings = false;
  bool step_timing = false;
};
static_assert(sizeof(DiagnosticSwitches) == 16);

// Static and constant-initialised: its padding is zero and stays so.
inline constinit DiagnosticSwitches g_diagnostic_switches{};

// Every switch above at zero (a negative trace count counts as on). Any
// thread; the options are set at start-up.
inline bool DiagnosticSwitchesOff() noexcept {
  std::uint64_t words[2];
  std::memcpy(words, &g_diagnostic_switches, sizeof(words));
  return (words[0] | words[1]) == 0;
}

}  // namespace qel
