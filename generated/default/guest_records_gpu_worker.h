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
inline constexpr std::uint32_t kDemoGpuWorkerCountersSize = 0x20;
inline constexpr std::uint32_t kGpuWorkerReadyOffset = 0x00;
inline constexpr std::uint32_t kGpuWorkerRunsOffset = 0x04;
inline constexpr std::uint32_t kGpuWorkerJobCallsOffset = 0x08;
inline constexpr std::uint32_t kGpuWorkerStateAppliesOffset = 0x0C;
inline constexpr std::uint32_t kGpuWorkerCpuRunsOffset = 0x10;  // 2 x u32
// Set when the title ends; each worker thread adds 1 to the ended count as
// it leaves.
inline constexpr std::uint32_t kGpuWorkerStopOffset = 0x18;
inline constexpr std::uint32_t kGpuWorkerEndedOffset = 0x1C;

// The command list every run goes through: a job of two calls with one
// data word, a command of top byte 0x83 with one payload word, a state copy
// and the end.
inline constexpr std::uint32_t kDemoGpuWorkerListAddress = 0x82023440;
inline constexpr std::uint32_t kDemoGpuWorkerListSize = 0x30;
inline constexpr std::uint32_t kDemoGpuWorkerStateSourceAddress = 0x82023500;
inline constexpr std::uint32_t kDemoGpuWorkerStateDestinationAddress = 0x82023600;
inline constexpr std::uint32_t kDemoGpuWorkerStateSize = 248;

// Guest routines.
inline constexpr std::uint32_t kGuestWorkerLoop = 0x8214E8E0;
inline constexpr std::uint32_t kGuestWorkerCommands = 0x8214E640;
inline constexpr std::uint32_t kGuestWorkerStateApply = 0x8214E488;
inline constexpr std::uint32_t kDemoGpuWorkerJob = 0x821A8C00;

// Device words of the worker (the worker record sits at device + 0x2A3C).
inline constexpr std::uint32_t kDeviceGpuWorkerOffset = 0x2A3C;
inline constexpr std::uint32_t kDeviceGpuWorkerSlotsOffset = 0x2BBC;
inline constexpr std::uint32_t kGpuWorkerSlotStride = 56;
inline constexpr std::uint32_t kGpuWorkerSlotEventOffset = 0x20;
inline constexpr std::uint32_t kGpuWorkerServedCpus = 2;

}  // namespace qel::demo
