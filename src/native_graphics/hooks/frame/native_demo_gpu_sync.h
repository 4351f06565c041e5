#pragma once

// Until the fence and frame hooks and the full-frame host exist, the demo
// frame drives the GPU synchronisation models as they will: each frame
// pushes a completion and waits for the frame two back, is timed as a span
// (middle before its last pass) and in pass timings; each present is
// bracketed by present profiling, and the signal command the demo's present
// writes into its guest command buffer is captured, submitted with the
// present and, once completed, delivered to its guest routine.
//
// The frame functions expect the bridge mutex held and never throw: a
// failure is logged once and that part of the frame goes untimed.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

struct Bridge;

// Around each guest present (the present hook calls them; guest thread,
// they take the bridge mutex): before it, the present's profiling begins;
// after it, the profiling ends, the present's signal command is submitted
// and the completed signals are delivered to their guest routines, with the
// bridge mutex released.
void DemoPresentBegin() noexcept;
void DemoPresentEnd(PPCContext& ctx, std::uint8_t* base);

// Before the frame's first pass.
void DemoGpuFrameBeginLocked(Bridge& bridge) noexcept;
// Before the frame's last pass.
void DemoGpuFrameLastPassLocked(Bridge& bridge) noexcept;
// After the last pass, before the submission.
void DemoGpuFrameEndLocked(Bridge& bridge) noexcept;
// After the submission.
void DemoGpuFrameSubmittedLocked(Bridge& bridge) noexcept;

// Drops the queues and timers (before the scene back end goes).
void ReleaseDemoGpuSyncLocked(Bridge& bridge) noexcept;

}  // namespace qel::native
