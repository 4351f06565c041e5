#pragma once

// The demo title's CPU worker data, shared with the tests: the worker's
// counters and command list, and the state blocks its state-copy command
// moves. In the range 0x82023400-0x82023800.

#include <cstdint>

namespace qel::demo {

// Counters: set to 1 once the serving slots are written, loop runs that
// claimed the worker, job calls, state applications, runs per CPU (2), the
// stop word and the ended count.
inline constexpr std::uint32_t kDemoGpuWorkerCountersAddress = 0x82023400;
inline constexpr std::uint32_t kDemoGpuWorkerCountersSize = 0x2C;
inline constexpr std::uint32_t kGpuWorkerReadyOffset = 0x00;
inline constexpr std::uint32_t kGpuWorkerRunsOffset = 0x04;
inline constexpr std::uint32_t kGpuWorkerJobCallsOffset = 0x08;
inline constexpr std::uint32_t kGpuWorkerStateAppliesOffset = 0x0C;
inline constexpr std::uint32_t kGpuWorkerCpuRunsOffset = 0x10;  // 2 x u32
// Set when the title ends; each worker thread adds 1 to the ended count as
// it leaves.
inline constexpr std::uint32_t kGpuWorkerStopOffset = 0x18;
inline constexpr std::uint32_t kGpuWorkerEndedOffset = 0x1C;
// Calls of the worker's own wait (0x8214E328), of the guest's range
// submission (0x8213C410) and of its worker wait (0x8214E5B8) that ran
// as the guest's.
inline constexpr std::uint32_t kGpuWorkerEventWaitsOffset = 0x20;
inline constexpr std::uint32_t kGpuWorkerRangeSubmitsOffset = 0x24;
inline constexpr std::uint32_t kGpuWorkerWorkerWaitsOffset = 0x28;

// The command list every run goes through: a job of two calls with one
// data word, the worker's wait (top byte 0x81), a command of top byte 0x83
// with one payload word, a range submission (0x82) of the one range below,
// a worker wait (0x8A), a state copy and the end.
inline constexpr std::uint32_t kDemoGpuWorkerListAddress = 0x82023440;
inline constexpr std::uint32_t kDemoGpuWorkerListSize = 0x40;
// The range command sits at this offset of the list; the demo's frame
// submission makes it a range every 64th frame and a skipped command of the
// same size (top byte 0x84, its one payload word) otherwise, since each
// range also submits the open scene frame.
inline constexpr std::uint32_t kGpuWorkerRangeSlotOffset = 0x1C;
inline constexpr std::uint32_t kGpuWorkerRangeCommand = 0x82000001;
inline constexpr std::uint32_t kGpuWorkerRangeSkipped = 0x84000001;
inline constexpr std::uint32_t kGpuWorkerRangeEvery = 64;
// The range command's array: one range {words, address}, empty, so the
// submission moves the ring's write index and submits no captured work.
inline constexpr std::uint32_t kDemoGpuWorkerRangesAddress = 0x82023480;
inline constexpr std::uint32_t kDemoGpuWorkerRangesSize = 8;
inline constexpr std::uint32_t kDemoGpuWorkerStateSourceAddress = 0x82023500;
inline constexpr std::uint32_t kDemoGpuWorkerStateDestinationAddress = 0x82023600;
inline constexpr std::uint32_t kDemoGpuWorkerStateSize = 248;

// Guest routines.
inline constexpr std::uint32_t kGuestWorkerLoop = 0x8214E8E0;
inline constexpr std::uint32_t kGuestWorkerCommands = 0x8214E640;
inline constexpr std::uint32_t kGuestWorkerStateApply = 0x8214E488;
inline constexpr std::uint32_t kDemoGpuWorkerJob = 0x821A8C00;
inline constexpr std::uint32_t kGuestWorkerEventWait = 0x8214E328;
inline constexpr std::uint32_t kGuestSubmitRanges = 0x8213C410;
inline constexpr std::uint32_t kGuestWorkerFenceWait = 0x8214E5B8;

// Device words of the worker (the worker record sits at device + 0x2A3C).
inline constexpr std::uint32_t kDeviceGpuWorkerOffset = 0x2A3C;
inline constexpr std::uint32_t kDeviceGpuWorkerSlotsOffset = 0x2BBC;
inline constexpr std::uint32_t kGpuWorkerSlotStride = 56;
inline constexpr std::uint32_t kGpuWorkerSlotEventOffset = 0x20;
inline constexpr std::uint32_t kGpuWorkerServedCpus = 2;

}  // namespace qel::demo
