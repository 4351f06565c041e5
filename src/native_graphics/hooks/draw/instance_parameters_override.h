#pragma once

// The override of the guest's per-object instance setup (0x821D9600, r3
// object, r4 device): the translated routine runs, then the object's
// per-instance vertex constants are mirrored into the host constant
// buffers of the active vertex shader, so the native draw that follows
// sees what the guest draw sees. Optionally counts which draws belong to
// native scene sources, hashes the instance layout for the batch audit and
// traces how the instance values change between scene frames.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

class GuestReader;
struct Bridge;

inline constexpr std::uint32_t kGuestInstanceSetup = 0x821D9600;

void sub_821D9600(PPCContext& ctx, std::uint8_t* base);
bool InstallInstanceParametersOverride();

// Gate and bridge mutex held. Patches the object's instance constants
// into the active vertex shader's bindings; throws on bad guest data.
void ApplyNativeInstanceParametersLocked(Bridge& bridge, const GuestReader& reader, std::uint32_t object,
                                         std::uint32_t device);

// The vertex shader last set on each guest device, as the shader setter
// overrides publish it (FindPublishedVertexShaderBinding reads it). Bridge
// mutex held. The guest's setter leaves it in the device block at +0x3084.
inline constexpr std::uint32_t kNativeDeviceVertexShaderOffset = 0x3084;
void PublishNativeVertexShaderBindingLocked(std::uint32_t device, std::uint32_t shader);
void WithdrawNativeVertexShaderBindingLockedForTest(std::uint32_t device);

struct NativeInstanceCounters {
  std::uint64_t mapped_draws = 0;
  std::uint64_t unmapped_draws = 0;
  std::uint64_t errors = 0;
  std::uint64_t patches = 0;
  // FNV-1a over the last list's (register, count) words.
  std::uint64_t batch_layout_hash = 0;
};
// Bridge mutex held.
NativeInstanceCounters& NativeInstanceCountersLocked();
void ResetNativeInstanceStateForTest();

}  // namespace qel::native
