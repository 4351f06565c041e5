#pragma once

// The override of the guest's scene queue routine (0x821D96D8, r3 the
// queue of one static-world group): with the queued path off the guest
// routine runs; with it on, the group's objects, taken from the thread's
// native scene queue or the guest's list, are set up and appended as
// native instances where they can be and take the guest's own per-object
// steps where not, and the group is recorded through the scene back end.
//
// Nothing the guest's data or the back end causes leaves into the guest:
// before the first object the native list goes back into the guest queue
// and the translated routine runs; after it, the objects not yet recorded
// take the guest's steps and the queue is emptied as the guest's routine
// empties it. No object is drawn twice.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestSceneQueueRoutine = 0x821D96D8;
inline constexpr std::uint32_t kSceneQueueStackFrame = 128;
inline constexpr std::uint64_t kSceneQueueNodeLimit = 1'048'576;

void sub_821D96D8(PPCContext& ctx, std::uint8_t* base);
bool InstallSceneQueueOverride();

struct NativeSceneQueueCounters {
  std::uint64_t instances = 0;
  std::uint64_t groups = 0;
  std::uint64_t fallback_batches = 0;
  std::uint64_t inherited_passes = 0;
  // Groups a failure handed back to the guest, before and after the first
  // object.
  std::uint64_t guest_groups = 0;
  std::uint64_t guest_remainders = 0;
};
// Updated under the bridge locks on the drawing thread.
NativeSceneQueueCounters& SceneQueueCounters();
void ResetSceneQueueCountersForTest();

}  // namespace qel::native
