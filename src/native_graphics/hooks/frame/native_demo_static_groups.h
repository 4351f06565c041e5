#pragma once

// The demo title's static-group producer. The scene sources already hold
// the demo's static group (the scene world's source names it) and the
// model buffer hooks track its buffer objects; the override of the demo's
// producer routine registers the group's declaration with the bridge's
// registry and names the group's material in the material preload's group
// descriptors.

#include <cstdint>

#include "native_graphics/resources/native_declaration.h"

namespace qel::native {

class GuestReader;
class NativeStaticMaterialScene;

inline constexpr std::uint32_t kDemoStaticGroupsProducerAddress = 0x821A8910;
inline constexpr std::uint32_t kDemoStaticGroupLimit = 64;

struct DemoStaticGroupTargets {
  NativeDeclarationRegistry* declarations = nullptr;
  NativeStaticMaterialScene* materials = nullptr;
};

// Registers `count` of the demo's 0x280-byte group blocks from `first`
// (+0: the scene group the block describes, +4: the declaration's byte
// count). Throws std::runtime_error for a bad count or record, registering
// nothing then. Repeating it changes nothing. Bridge mutex held.
void RegisterDemoStaticGroups(const GuestReader& reader, std::uint32_t first, std::uint32_t count,
                              const DemoStaticGroupTargets& targets);

// Installs it; false (logged by the installer) when it has no slot.
bool InstallDemoStaticGroupsProducer();

}  // namespace qel::native
