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

namespace qel::native {

struct Bridge;

// Guest address of the demo's present routine (r3 device).
inline constexpr std::uint32_t kDemoPresentAddress = 0x82151460;

// Installs the present override; false when the function table has no slot.
// UI thread, once the runtime exists; no lock.
bool InstallNativeDemoGpuSyncOverrides();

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
