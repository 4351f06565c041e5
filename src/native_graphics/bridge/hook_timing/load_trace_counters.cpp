/*
 * Keeps the process-wide wait counters in a function-local static and picks the engine or other
 * block by the calling thread's marker.
 */
#include "native_graphics/bridge/hook_timing/load_trace_counters.h"

#include "native_graphics/bridge/hook_timing/engine_region.h"

namespace qel::native {

LoadTraceCounters& NativeLoadTraceCounters() {
  static LoadTraceCounters counters;
  return counters;
}

LoadTraceWaitTotals& ThisThreadLoadTraceTotals() {
  LoadTraceCounters& counters = NativeLoadTraceCounters();
  return IsEngineThread() ? counters.engine : counters.other;
}

}  // namespace qel::native
