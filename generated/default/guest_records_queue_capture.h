#pragma once

// A second static source of the demo's scene queues: one LOD of two
// tinted instances in group 1, enqueued after the first source's LOD, so
// that they come last in the group. Each instance's list names its world
// (the source's own transform, at the "g_mWorld" registers) and a tint
// register the shader leaves unread (c8), as a title's tinted instances
// do: not world-only, so neither takes the transform route. With the
// geometry handoff deferred the first goes to the guest, whose steps
// complete the handoff; the second then takes the capture route. The
// source's world scales the group's quad three times about the scene
// camera's eye, which puts it behind that quad on the same pixels.

#include <cstdint>

#include "guest_records.h"
#include "guest_records_queue_worlds.h"
#include "guest_records_scene_queue.h"

namespace qel::demo {

inline constexpr std::uint32_t kQueueCaptureSourceAddress = 0x8202D900;
inline constexpr std::uint32_t kQueueCaptureLod = kQueueCaptureSourceAddress + 408;
inline constexpr std::uint32_t kQueueCaptureWorldAddress = kQueueCaptureSourceAddress + 224;
inline constexpr std::uint32_t kQueueCaptureInstancesAddress = kQueueCaptureSourceAddress + 0x240;
inline constexpr std::uint32_t kQueueCaptureInstanceCount = 2;
inline constexpr std::uint32_t kQueueCaptureEntriesAddress = kQueueCaptureInstancesAddress + 0x40;
inline constexpr std::uint32_t kQueueCaptureTintAddress = kQueueCaptureEntriesAddress + 0x20;
inline constexpr std::uint32_t kQueueCaptureDescriptorAddress = kQueueCaptureTintAddress + 0x10;
inline constexpr std::uint32_t kQueueCaptureRangeEnd = kQueueCaptureDescriptorAddress + 0x10;
inline constexpr std::uint32_t kQueueCaptureGroup = 1;
inline constexpr std::uint32_t kQueueCaptureTintRegister = 8;
inline constexpr float kQueueCaptureScale = 3.0f;

inline void WriteDemoQueueCaptureSource(const GuestPoker& poker) {
  poker.Zero(kQueueCaptureSourceAddress, kQueueCaptureRangeEnd - kQueueCaptureSourceAddress);
  const std::uint32_t source = kQueueCaptureSourceAddress;
  poker.U32(source + 404, 1);
  poker.U32(kQueueCaptureLod + 4, kQueueCaptureInstancesAddress);
  poker.U32(kQueueCaptureLod + 8, kQueueCaptureInstancesAddress + kQueueCaptureInstanceCount * kSceneQueueInstanceSize);
  poker.U32(kQueueCaptureLod + 28, kQueueCaptureDescriptorAddress);
  poker.U32(kQueueCaptureDescriptorAddress + 4, kQueueCaptureWorldAddress);
  for (std::uint32_t i = 0; i < 16; ++i) {
    poker.F32(kQueueCaptureWorldAddress + 4 * i, i == 15 ? 1.0f : (i % 5 == 0 ? kQueueCaptureScale : 0.0f));
  }
  for (std::uint32_t i = 0; i < 4; ++i) poker.F32(kQueueCaptureTintAddress + 4 * i, 1.0f);
  poker.U32(kQueueCaptureEntriesAddress, kQueueCaptureWorldAddress);
  poker.U32(kQueueCaptureEntriesAddress + 4, kQueueWorldRegister);
  poker.U32(kQueueCaptureEntriesAddress + 8, 4);
  poker.U32(kQueueCaptureEntriesAddress + 12, kQueueCaptureTintAddress);
  poker.U32(kQueueCaptureEntriesAddress + 16, kQueueCaptureTintRegister);
  poker.U32(kQueueCaptureEntriesAddress + 20, 1);
  for (std::uint32_t i = 0; i < kQueueCaptureInstanceCount; ++i) {
    const std::uint32_t instance = kQueueCaptureInstancesAddress + i * kSceneQueueInstanceSize;
    poker.U32(instance, instance);
    poker.U32(instance + 8, kSceneQueueAddresses[kQueueCaptureGroup]);
    poker.U32(instance + 16, kQueueCaptureEntriesAddress);
    poker.U32(instance + 20, kQueueCaptureEntriesAddress + 24);
  }
}

}  // namespace qel::demo
