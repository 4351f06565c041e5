#pragma once

// The capture route of a queued object: its parameters copied to the
// device and patched into the group's vertex shader bindings, its
// material captured from the live bindings (the group's retained
// material reused when nothing but the matrices changed), its world the
// published one where the object has a published instance, and its
// instance resolved in the retained store.

#include <cstdint>

#include "native_graphics/hooks/draw/native_queued_instance_append.h"

namespace qel::native {

// The direct step's capture seam (NativeQueuedCapture). Bridge gate and
// mutex held; false leaves the object to the next step, refusals throw.
bool CaptureQueuedSceneInstance(NativeQueuedGroupCall& call, std::uint32_t object, NativeQueuedCaptureResult& result);

struct NativeQueuedCaptureCounters {
  std::uint64_t captures = 0;
  // Of those, the ones that kept the group's retained material.
  std::uint64_t reused = 0;
  // Of those, the ones whose world came from the object's published instance.
  std::uint64_t published_worlds = 0;
};
NativeQueuedCaptureCounters QueuedCaptureCountersForTest();

}  // namespace qel::native
