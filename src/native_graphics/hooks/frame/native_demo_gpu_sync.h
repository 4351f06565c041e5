#pragma once

// Until the fence and frame hooks and the full-frame host exist, the demo
// frame drives the GPU synchronisation models as they will: each frame
// pushes a completion and waits for the frame two back, and the signal
// command the demo's present writes into its guest command buffer is
// captured, submitted with the present and, once completed, delivered to
// its guest routine. GPU timing is the full frame's pass timings and the
// scene's GPU span alone.
//
// The frame functions expect the bridge mutex held and never throw: a
// failure is logged once.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

struct Bridge;

// After each guest present (the present hook calls it; guest thread, it
// takes the bridge mutex): the present's signal command is submitted and
// the completed signals are delivered to their guest routines, with the
// bridge mutex released.
void DemoPresentEnd(PPCContext& ctx, std::uint8_t* base);

// Before the frame's first pass.
void DemoGpuFrameBeginLocked(Bridge& bridge) noexcept;
// After the submission.
void DemoGpuFrameSubmittedLocked(Bridge& bridge) noexcept;

// Drops the queues and timers (before the scene back end goes).
void ReleaseDemoGpuSyncLocked(Bridge& bridge) noexcept;

}  // namespace qel::native
