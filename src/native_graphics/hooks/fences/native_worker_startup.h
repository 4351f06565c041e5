#pragma once

// The guest GPU device's worker start-up and default state without the GPU:
// host copies of the worker initialisation (0x8214EE50) and the device
// defaults (0x8214EFF8) keep every CPU-side effect (worker fields and
// events, one guest thread per requested CPU with its priority, the default
// state words) and leave out the set-up packets and their flush. Portable;
// the kernel calls come in through NativeWorkerThreadApi so tests can fake
// them.

#include <cstdint>
#include <functional>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestWorkerInitialization = 0x8214EE50;
inline constexpr std::uint32_t kGuestDeviceDefaults = 0x8214EFF8;
inline constexpr std::uint32_t kGuestWorkerThreadStart = 0x8214EAD0;
// The guest's register save and restore routines of the two bodies' frames.
inline constexpr std::uint32_t kGuestWorkerSaveRegisters = 0x821E7F5C;
inline constexpr std::uint32_t kGuestWorkerRestoreRegisters = 0x821E7FAC;
inline constexpr std::uint32_t kGuestDefaultsSaveRegisters = 0x821E7F74;
inline constexpr std::uint32_t kGuestDefaultsRestoreRegisters = 0x821E7FC4;

// Device words of the worker.
inline constexpr std::uint32_t kDeviceWorkerRecordOffset = 0x2A3C;
inline constexpr std::uint32_t kDeviceWorkerWordOffset = 0x2A40;
inline constexpr std::uint32_t kDeviceWorkerRingMaskOffset = 0x2A48;
inline constexpr std::uint32_t kDevicePendingLockOffset = 0x2A78;
inline constexpr std::uint32_t kDeviceWorkerEventOffset = 0x2A7C;
inline constexpr std::uint32_t kDeviceWorkerStateOffset = 0x2A9C;
inline constexpr std::uint32_t kDeviceWindowBaseOffset = 0x2AAC;
inline constexpr std::uint32_t kDeviceLastStartedCpuOffset = 0x2BB8;
inline constexpr std::uint32_t kDeviceWorkerSlotsOffset = 0x2BBC;
inline constexpr std::uint32_t kDeviceTrackedRangeOffset = 0x2D18;
inline constexpr std::uint32_t kDeviceRingMaskOffset = 0x34A8;
inline constexpr std::uint32_t kDeviceWorkerFlagsOffset = 0x4FC0;

inline constexpr std::uint32_t kWorkerSlotSize = 56;
inline constexpr std::uint32_t kWorkerCpus = 6;
inline constexpr std::uint32_t kWorkerWindowBase = 0x7F100000;
inline constexpr std::uint32_t kWorkerWindowSize = 0x8000;
inline constexpr std::uint32_t kWorkerThreadPriority = 17;
inline constexpr std::uint32_t kWorkerSkipFlag = 0x100;
inline constexpr std::uint64_t kTrackedRangeEmpty = 0xFFFFFFFFull;

// The kernel's thread calls, made on a copy of the guest context with the
// arguments in r3 to r9 and the guest's return address in lr; the status
// comes back in r3.
struct NativeWorkerThreadApi {
  std::function<void(PPCContext&, std::uint8_t*)> create_thread;
  std::function<void(PPCContext&, std::uint8_t*)> set_base_priority;
};
// ExCreateThread and KeSetBasePriorityThread of the running kernel;
// "guest kernel export ... missing" when there is none.
NativeWorkerThreadApi KernelWorkerThreadApi();

// r3 = device; r3 = 1, or 0 when a thread creation failed.
void RunGuestBody8214EE50(PPCContext& ctx, std::uint8_t* base, const NativeWorkerThreadApi& api);
void RunGuestBody8214EE50(PPCContext& ctx, std::uint8_t* base);
// r3 = device, kept.
void RunGuestBody8214EFF8(PPCContext& ctx, std::uint8_t* base);

// Both overrides; false when one has no table slot. UI thread.
bool InstallNativeWorkerStartupOverrides();

}  // namespace qel::native
