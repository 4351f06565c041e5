#pragma once

// Override of the guest's fence producer (0x8213C788). With fence tracking
// on, the fence is captured in the device's native completion queue, the
// guest counters advance as the guest's would and no command word is
// written; with it off the guest routine runs, optionally watched by the
// fence probe (qel_native_fence_probe).

#include <cstdint>
#include <memory>
#include <set>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/bridge/guest_completion_words.h"

namespace qel::native {

struct Bridge;
class NativeCompletionQueue;
class OverrideCall;

inline constexpr std::uint32_t kGuestFenceProducer = 0x8213C788;
inline constexpr std::uint32_t kFenceCommandSize = 40;
inline constexpr std::uint64_t kDeviceCompletionCapacity = 4096;

// Device words of the producer.
inline constexpr std::uint32_t kDeviceRingCursorOffset = 0x28;
inline constexpr std::uint32_t kDeviceIssuedSequenceOffset = 0x2A1C;
inline constexpr std::uint32_t kDeviceProducedCursorOffset = 0x3298;
inline constexpr std::uint32_t kDeviceProducedEpochOffset = 0x329C;
inline constexpr std::uint32_t kDeviceEpochOffset = 0x34BC;

// The fence state kept with the bridge, under the bridge mutex: the device
// completion queues (keyed by device, as the completion words want them),
// the devices whose probe failed, and the productions and probes so far.
struct NativeFenceBridgeState {
  GuestCompletionWords completion_words;
  std::set<std::uint32_t> probe_disabled;
  std::uint64_t fence_producer_calls = 0;
  // The queue found last (a map node stays until it is erased); dropped
  // with the device's queue.
  std::uint32_t last_device = 0;
  NativeCompletionQueue* last_queue = nullptr;
};

// The process's fence state. Expects the bridge mutex.
NativeFenceBridgeState& NativeFenceStateLocked(Bridge& bridge);
// The device's queue, or null when it has produced no fence yet.
NativeCompletionQueue* FindDeviceCompletionQueueLocked(Bridge& bridge, std::uint32_t device);
// Finds or creates (MakeNativeCompletionQueue, capacity 4096) the device's queue.
NativeCompletionQueue& EnsureDeviceCompletionQueueLocked(Bridge& bridge, std::uint32_t device);
// Drops every device queue (before the scene back end goes).
void ReleaseNativeFenceQueuesLocked(Bridge& bridge);
// Drops the device's queue and its last written completion.
void DropDeviceCompletionQueueLocked(Bridge& bridge, std::uint32_t device);

// Over the scene back end's completion markers when it is "d3d12", else
// over the bridge's Direct3D 11 device and immediate context (Windows).
// Expects the bridge mutex.
NativeCompletionQueue MakeNativeCompletionQueue(Bridge& bridge, std::uint64_t capacity);

// The physical address the GPU sees for guest address `address`.
std::uint32_t FencePhysicalAddress(std::uint32_t address);

bool InstallNativeFenceProducerOverride();

// The native production (r3 device, r4 command space); takes the bridge
// mutex. Throws the capture's and the guest access's errors.
void ProduceNativeFence(OverrideCall& call);
// The guest production with the probe; absorbs every probe error.
void ProduceGuestFenceWithProbe(OverrideCall& call);

}  // namespace qel::native
