#pragma once

// The demo title's static-group producer: until the scene's own source
// hooks exist, the override of the demo's producer routine appends the
// groups it names to the between-frame step's stand-in sources, with their
// buffer, declaration, shader and material registrations, so that the
// static preloads have something to load.

#include <cstdint>

namespace qel::native {

class GuestReader;
class StaticGeometryStandIn;
class StaticMaterialStandIn;

inline constexpr std::uint32_t kDemoStaticGroupsProducerAddress = 0x821A8910;
inline constexpr std::uint32_t kDemoStaticGroupLimit = 64;

// Appends `count` groups of the demo's 0x280-byte group blocks from
// `first`. Throws std::runtime_error for a bad count or record, adding
// nothing then.
void AppendDemoStaticGroups(const GuestReader& reader, std::uint32_t first, std::uint32_t count,
                            StaticGeometryStandIn& geometry, StaticMaterialStandIn& materials);

// Installs it; false (logged by the installer) when it has no slot.
bool InstallDemoStaticGroupsProducer();

}  // namespace qel::native
