#pragma once

// The demo title's CPU worker: its two worker threads serve the submission
// device's worker. Each polls its CPU's event every millisecond and runs the
// worker loop when the signal delivery set it, until the title ends.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// Writes the serving slots and the worker's command list. After the
// submission device's reset.
void StartDemoGpuWorker(PPCContext& ctx, std::uint8_t* base);
// Asks the worker threads to stop and waits (at most 2 s) until the
// started ones have left, so none is inside the worker loop while the
// title's devices go away.
void StopDemoGpuWorker(PPCContext& ctx, std::uint8_t* base);
// Makes the list's range command a range (true) or a skipped command.
void SetDemoGpuWorkerRange(std::uint8_t* base, bool range);
// The worker thread's loop, r3 = the thread's own slot (its CPU at + 4).
void RunDemoGpuWorkerThread(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo
