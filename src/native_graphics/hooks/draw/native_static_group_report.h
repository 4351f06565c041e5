#pragma once

// The line each execution of a static group reports, by the queued path or
// the static world pass.

#include <cstdint>

#include "native_graphics/materials/native_static_group_tracker.h"

namespace qel::native {

// "Native static group execution: ..." for the first four occurrences of
// the group with its boundary mask, then at powers of two, and always for a
// group that did not complete. Counted per group and mask: one count shared
// by the groups would let the order of their executions (which a loaded
// machine shifts) decide whose lines appear. Never throws; a mask out of
// range is not reported. Any thread.
void ReportNativeStaticGroupExecution(std::uint32_t group, const NativeStaticGroupTracker& tracker);

// For tests: the reports' counts emptied.
void ResetNativeStaticGroupReportsForTest();

}  // namespace qel::native
