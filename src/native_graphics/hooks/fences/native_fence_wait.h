#pragma once

// The guest's wait for a fence sequence (0x8213C928). With the host gate
// open the wait runs natively: the pending run is flushed first when the
// target is the fence the next submission produces, then the native wait
// step loops under a fence record. Independently of the gate, the fence
// probe (qel_native_fence_probe) afterwards compares the guest's words with
// the device's native completions, and with qel_native_validate_wait also
// waits up to 2 s on the host for the target; it never writes a guest word
// and a failure switches it off for the device.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestFenceWait = 0x8213C928;
inline constexpr std::uint32_t kFenceWaitFlushReturn = 0x8213C97C;

// Whether target `target` is still ahead of completed `completed`, seen from
// issued `issued` (wrap-around safe).
inline bool FenceTargetPending(std::uint32_t issued, std::uint32_t target, std::uint32_t completed) {
  return target != 0 && issued - target < issued - completed;
}

// The wait part, gate open (r3 device, r4 target, r5 kind); throws.
void RunNativeFenceWait(PPCContext& ctx, std::uint8_t* base);
// The probe part; absorbs every error.
void ProbeNativeFenceWait(std::uint8_t* base, std::uint32_t device, std::uint32_t target);

struct NativeFenceProbeCounts {
  std::uint64_t probe_waits = 0;
  std::uint64_t probe_native_pending_waits = 0;
  std::uint64_t validated_waits = 0;
};
NativeFenceProbeCounts NativeFenceProbeCountsForTest();
void ResetNativeFenceProbeForTest();

bool InstallNativeFenceWaitOverride();

}  // namespace qel::native
