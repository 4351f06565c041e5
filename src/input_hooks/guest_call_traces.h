#pragma once

// Thin wrappers of the guest's sign-in, profile, content and notification
// calls: each runs the guest routine unchanged and, with qel_trace_input,
// logs its first arguments and result for its first 30 logged calls.

#include <cstdint>

namespace qel::input {

inline constexpr std::uint32_t kTraceLimit = 30;
inline constexpr std::uint32_t kTracedRoutines[8] = {0x8212EA50, 0x8212EA58, 0x821FAF78, 0x821FB068,
                                                     0x8212EA48, 0x823E4F88, 0x82178568, 0x820A6B10};

bool InstallGuestCallTraces();

// For tests: the calls each wrapper counted, and counts as at start.
std::uint32_t TraceCountForTest(std::uint32_t address);
void ResetGuestCallTracesForTest();

}  // namespace qel::input
