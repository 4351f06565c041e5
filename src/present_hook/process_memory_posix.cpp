/*
 * Reports no figures, so LogProcessMemory writes no line here.
 */
#include "present_hook/process_memory.h"

namespace qel {

std::optional<ProcessMemory> QueryProcessMemory() { return std::nullopt; }

}  // namespace qel
