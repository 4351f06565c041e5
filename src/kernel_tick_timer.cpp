#include "kernel_tick_timer.h"

namespace qel {

// The runtime's own clock serves the guest until the tick thread exists.
void StartKernelTickTimer(kuv::Runtime*) {}
void StopKernelTickTimer() {}

}  // namespace qel
