/*
 * Fills ProcessMemory from two Windows queries on the current process.
 */
#include <windows.h>
// After windows.h.
#include <psapi.h>

#include "present_hook/process_memory.h"

namespace qel {

std::optional<ProcessMemory> QueryProcessMemory() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof(counters);
  HANDLE process = GetCurrentProcess();
  // The size tells Windows that the longer EX layout is meant, which is the one with PrivateUsage.
  if (!K32GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters))) {
    return std::nullopt;
  }
  // Stays 0 if the handle query fails; the memory figures are still returned.
  DWORD handles = 0;
  GetProcessHandleCount(process, &handles);
  return ProcessMemory{.private_bytes = counters.PrivateUsage,
                       .working_set = counters.WorkingSetSize,
                       .peak_working_set = counters.PeakWorkingSetSize,
                       .pagefile = counters.PagefileUsage,
                       .handles = handles};
}

}  // namespace qel
