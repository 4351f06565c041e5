#pragma once

// Overrides of the guest's render-state setters: each runs the guest setter,
// then publishes the words it owns into the owned render-state table. The
// scene's audit compares the table with the live guest words.

#include <cstdint>

struct PPCContext;

namespace qel::native {

// One setter per owned field, in field order (the demo title has these).
inline constexpr std::uint32_t kRenderStateSetterAddresses[6] = {0x82134F58, 0x82135530, 0x82134EB8,
                                                                 0x82134F18, 0x82135B08, 0x82137978};

// False when a setter has no slot in the function table.
bool InstallRenderStateSetterOverrides();

// With qel_native_render_state_audit on: the ownership audit of the scene
// manager's device against its live guest words. Never throws.
void AuditSceneRenderState(std::uint8_t* base, std::uint32_t scene) noexcept;

}  // namespace qel::native
