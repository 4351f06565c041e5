#pragma once

// The demo title's GPU workers: at start it gives a worker device of its own
// (from the guest heap) two CPUs and starts them through the worker
// initialisation, then writes the device defaults.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

inline constexpr std::uint32_t kGuestWorkerInitialization = 0x8214EE50;
inline constexpr std::uint32_t kGuestDeviceDefaults = 0x8214EFF8;
inline constexpr std::uint32_t kGuestWorkerThreadBody = 0x8214EAD0;
inline constexpr std::uint32_t kDemoWorkerCpuFlags = 0x03000000;
inline constexpr std::uint32_t kDemoWorkerDeviceSize = 0x5000;

// Worker record: the allocation's base and size words, the worker device,
// the initialisation's result, one start word per CPU, and the calls of the
// register save and restore routines 0x821E7F5C, 0x821E7F74, 0x821E7FAC and
// 0x821E7FC4.
inline constexpr std::uint32_t kDemoWorkerRecordAddress = 0x8201F100;
inline constexpr std::uint32_t kDemoWorkerRecordSize = 0x30;
inline constexpr std::uint32_t kWorkerAllocationOffset = 0x00;
inline constexpr std::uint32_t kWorkerDeviceOffset = 0x08;
inline constexpr std::uint32_t kWorkerResultOffset = 0x0C;
inline constexpr std::uint32_t kWorkerStartsOffset = 0x10;  // 6 x u32
inline constexpr std::uint32_t kWorkerRegisterSavesOffset = 0x28;
inline constexpr std::uint32_t kWorkerRegisterRestoresOffset = 0x2C;

void StartDemoWorkers(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo
