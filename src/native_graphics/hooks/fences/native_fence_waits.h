#pragma once

// The guest's GPU waits without a GPU. The wait step (0x82139688) copies the
// device's newest native completion into the guest fence block, watches
// for progress and sleeps 1 ms; a wait that makes no progress for
// qel_native_wait_stall_ms fails instead of inventing a completion. The
// ring waits (0x8213BC48, 0x8213BCE0) and the worker wait (0x8214E5B8) run
// their loops natively around that step under a native fence record. A
// failing step ends its record, so a later begin of that key still works.
// Native when qel_native_host or the host gate is on.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestWaitStep = 0x82139688;
inline constexpr std::uint32_t kGuestRingPositionWait = 0x8213BC48;
inline constexpr std::uint32_t kGuestRingDrainWait = 0x8213BCE0;
inline constexpr std::uint32_t kGuestWorkerWait = 0x8214E5B8;

// Device and guest words of the waits.
inline constexpr std::uint32_t kDeviceOwnerThreadOffset = 0x2A08;
inline constexpr std::uint32_t kDeviceFlagsOffset = 0x2A39;
inline constexpr std::uint32_t kDeviceOwnerBusyOffset = 0x2A70;
inline constexpr std::uint32_t kDeviceWorkerSlotsOffset = 0x2BC4;
inline constexpr std::uint32_t kWorkerSlotStride = 56;
inline constexpr std::uint32_t kFenceBlockPositionOffset = 4;
inline constexpr std::uint32_t kFenceBlockDrainOffset = 0x3C;
inline constexpr std::uint32_t kThreadIdOffset = 0x14C;
// Bit 1 of the device flags: the final flush wait ran; waits fail after it.
inline constexpr std::uint8_t kDeviceFinalWaitFlag = 0x02;
inline constexpr std::uint32_t kNativeWaitFrame = 144;

enum class NativeAllocatorWait { position, drain };

// One wait step (r3 record, r13, LR). Throws "invalid native wait stall
// deadline", "native GPU/worker wait made no progress", "native wait
// encountered device failure" and the record errors.
void RunNativeWaitStep(PPCContext& ctx, std::uint8_t* base);

// The limit qel_native_wait_stall_ms gives, in ms; throws the deadline text
// outside 1..600000.
std::int64_t NativeWaitStallLimitMs();

// The ring waits' shared body on the caller's context.
void RunNativeAllocatorWait(PPCContext& ctx, std::uint8_t* base, NativeAllocatorWait variant);
void RunNativeWorkerWait(PPCContext& ctx, std::uint8_t* base);

// Pending tests of the ring waits, on the words as read.
bool RingPositionPending(std::uint32_t read_position, std::uint32_t position, std::uint32_t epoch);
bool RingDrainPending(std::uint32_t read_position, std::uint32_t start, std::uint32_t target);

// Opens a record through the table's begin routine, ends it through the
// end routine; a throw in between drops it instead.
class NativeWaitRecord final {
 public:
  NativeWaitRecord(PPCContext& copy, std::uint8_t* base, std::uint32_t record, std::uint32_t device, std::uint32_t kind,
                   std::uint32_t begin_return, std::uint32_t end_return);
  ~NativeWaitRecord();
  NativeWaitRecord(const NativeWaitRecord&) = delete;
  NativeWaitRecord& operator=(const NativeWaitRecord&) = delete;

  // The step on the copy; false when it left 0 in r3.
  bool Step(std::uint32_t step_return);
  void End();

 private:
  PPCContext& copy_;
  std::uint8_t* base_;
  std::uint32_t record_;
  std::uint32_t end_return_;
  bool open_ = true;
};

bool InstallNativeFenceWaitOverrides();

}  // namespace qel::native
