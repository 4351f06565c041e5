#pragma once

// Guest CPU workers woken without a GPU. On the console the signal command
// 0x8213C9F0 writes into a command buffer runs its callback 0x8214EBA0 on
// the CPUs of its mask once the GPU reaches it, which publishes the
// argument into the device and sets each CPU worker's kernel event. Here
// the override lets the guest cursor advance as before but writes no
// packet: it records the command's range in the device's native signal
// queue; the submission attaches a completion to it and
// PollNativeWorkerSignals delivers completed commands one at a time as the
// callback would. Native when qel_native_host or the host gate is on.
//
// Locks: the bridge mutex before the signal mutex (capture, collection);
// the runtime's global critical region before the signal mutex (delivery,
// opening a submission scope); never the bridge mutex with the region held.

#include <cstdint>
#include <functional>
#include <memory>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

struct Bridge;
class NativeSignalQueue;

inline constexpr std::uint32_t kSignalCommandAddress = 0x8213C9F0;
inline constexpr std::uint32_t kWorkerSignalCallback = 0x8214EBA0;
// The guest's register save and restore routines of the signal command's
// body, and where the save returns to.
inline constexpr std::uint32_t kGuestSignalSaveRegisters = 0x821E7F74;
inline constexpr std::uint32_t kGuestSignalRestoreRegisters = 0x821E7FC4;
inline constexpr std::uint32_t kSignalSaveReturn = 0x8213C9F8;
inline constexpr std::uint32_t kWorkerBusyOffset = 0x2A74;
inline constexpr std::uint32_t kWorkerArgumentOffset = 0x2A94;
inline constexpr std::uint32_t kWorkerEventsOffset = 0x2BDC;
inline constexpr std::uint32_t kWorkerEventStride = 56;
inline constexpr std::uint32_t kWorkerSlots = 6;
// Holds the address of the word that holds the current guest device.
inline constexpr std::uint32_t kCurrentDeviceGlobal = 0x82000720;

struct NativeSignalCommand {
  std::uint32_t callback = 0;
  std::uint32_t argument = 0;
  std::uint32_t cpu_mask = 0;
};

struct NativeCpuSignalHandoff {
  std::uint32_t callback = 0;
  std::uint32_t argument = 0;
  std::uint32_t cpu_mask = 0;
  bool pending = false;
  std::uint32_t remaining_cpus = 0;
};

struct NativeWorkerSignalState {
  std::uint64_t submission_depth = 0;
  NativeCpuSignalHandoff handoff;
};

// "invalid native CPU signal handoff" when one is pending, the callback is
// 0 or the mask is outside 1..63.
void ValidateCpuSignalHandoff(NativeCpuSignalHandoff& handoff, const NativeSignalCommand& command);

// The packet-free host form of 0x8213C9F0: the guest registers as the
// routine leaves them (r3 the new cursor), nothing written.
void RunGuestBody8213C9F0(PPCContext& ctx, std::uint8_t* base);

// Collects and delivers at most one worker signal of `device`; returns
// without either while a submission scope is open or the worker has not
// consumed the previous argument. Guest thread.
void PollNativeWorkerSignals(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, bool allow_flush);

// Attaches a completion to the captured signals inside the range; the
// number of signals submitted. Takes the bridge mutex and the signal mutex.
std::uint64_t SubmitNativeWorkerSignalsForTest(std::uint32_t device, std::uint32_t begin, std::uint32_t bytes);
// The same with the bridge mutex already held.
std::uint64_t SubmitNativeWorkerSignalsLocked(Bridge& bridge, std::uint32_t device, std::uint32_t begin,
                                              std::uint32_t bytes);

// Holds delivery on `device` back while a submission is under way.
class NativeSignalSubmissionScope final {
 public:
  // "native signal submission depth exhausted".
  explicit NativeSignalSubmissionScope(std::uint32_t device);
  // A missing record or a depth of 0 (a reset in between) is logged.
  ~NativeSignalSubmissionScope();
  NativeSignalSubmissionScope(const NativeSignalSubmissionScope&) = delete;
  NativeSignalSubmissionScope& operator=(const NativeSignalSubmissionScope&) = delete;

 private:
  std::uint32_t device_;
};

// What the worker's signal service waits on: signals of `device`
// submitted and not yet delivered (the queue holds fewer captured signals
// than pending ones), a pending hand-off, and the queue's pending count and
// the deliveries so far, which change whenever anything moves. Takes the
// bridge mutex, then the signal mutex.
struct NativeWorkerSignalsInFlight {
  bool submitted = false;
  bool handoff = false;
  std::uint64_t captured = 0;
  std::uint64_t pending = 0;
  std::uint64_t deliveries = 0;
};
NativeWorkerSignalsInFlight QueryNativeWorkerSignalsInFlight(std::uint32_t device);

// The device reset's retirement of the device's signals: "native reset
// attempted to discard undelivered worker signal" while a hand-off is
// pending, "... pending worker signals" while the queue holds any (both
// leave everything in place), and "native reset attempted during a worker
// signal submission" while a submission scope is open (its callbacks may
// still capture); otherwise drops the queue. The record
// survives. Expects the bridge mutex; takes the signal mutex.
void RetireNativeWorkerSignalsLocked(Bridge& bridge, std::uint32_t device);

// The device reset: drops the device's signal queue. Expects the bridge
// mutex.
void DestroyNativeSignalQueueLocked(Bridge& bridge, std::uint32_t device);

// How a device's queue is made (capacity 4096): by default on the scene
// back end's completions ("d3d12") or the bridge's Direct3D 11 context.
// Tests put a queue on fake completions. Null restores the default.
using NativeSignalQueueFactory = std::function<std::unique_ptr<NativeSignalQueue>(Bridge&)>;
void SetNativeSignalQueueFactoryForTest(NativeSignalQueueFactory factory);

// For tests: the device's record (a copy, or a default one) and the
// queue's counts (0 without a queue); ResetNativeWorkerSignalsForTest
// drops every record and queue and restarts the failure log count.
NativeWorkerSignalState NativeWorkerSignalStateForTest(std::uint32_t device);
std::uint64_t NativeSignalQueueCountForTest(std::uint32_t device);
void ResetNativeWorkerSignalsForTest();

bool InstallNativeWorkerSignalOverrides();

}  // namespace qel::native
