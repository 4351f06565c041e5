#pragma once

// The override of the guest's static LOD enqueue (0x821BEE68, r3 a LOD
// record of a scene source): while the thread collects native scene
// queues, every instance of the LOD goes to its group's native queue and
// the guest routine does not run; otherwise, or when a group cannot take
// it, every pending native entry goes back into the guest's queues, the
// native queue stops collecting and the guest routine runs.
//
// The guest routine's result (r3) is the number of instances it linked;
// the native path gives the same number, the size of the LOD's part list.

#include <cstdint>
#include <span>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/scene/native_scene_sources.h"

namespace qel::native {

class GuestReader;
class NativeSceneQueueRegistry;

inline constexpr std::uint32_t kGuestLodEnqueue = 0x821BEE68;

struct NativeLodParts {
  std::span<const NativeScenePart> parts;
  bool found = false;
};
// A LOD record of a registered source: source +408/+452/+496 (LODs 0 to 2
// of a LOD source) or +396 (the fixed source's block, its LOD 0).
NativeLodParts LookupLodParts(const NativeSceneSources::Publication& sources, std::uint32_t record);

// Every entry into its group's guest queue (groups in ascending address
// order, each entry to the front in append order); the registry is left
// empty and no longer collects.
void WriteBackNativeSceneQueue(NativeSceneQueueRegistry& queues, const GuestReader& reader);

void sub_821BEE68(PPCContext& ctx, std::uint8_t* base);
bool InstallLodEnqueueOverride();

}  // namespace qel::native
