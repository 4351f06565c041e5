#pragma once

// Stands in for the hooked model pass until it exists: the mesh drawn with
// the guest's current material also asks the model passes' program cache
// for that material's program, as the pass will for every material it
// draws, and the cache's counters are logged. Under the bridge mutex.

#include <cstdint>

namespace qel::native {

struct Bridge;
class GuestReader;

void HookedModelPassStandInLocked(Bridge& bridge, const GuestReader& reader, std::uint32_t material);

}  // namespace qel::native
