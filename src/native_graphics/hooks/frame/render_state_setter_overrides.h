#pragma once

// Overrides of the guest's render-state setters: each runs the guest setter,
// then publishes the words it owns into the owned render-state table. The
// scene's audit compares the table with the live guest words.

#include <array>
#include <cstdint>

struct PPCContext;

namespace qel::native {

// The render-state producers' setters, by the field they own (blend, depth,
// raster, alpha, write mask, scissor). The 39th producer, the device
// defaults (0x8214EFF8), publishes through its own override.
inline constexpr std::array<std::uint32_t, 38> kRenderStateSetterAddresses = {
    0x82134F58, 0x82134FE8, 0x82135078, 0x82135108, 0x82135198, 0x82135208, 0x82135278, 0x821352E8,  // 0
    0x82135530, 0x82135578, 0x821355A8, 0x821355E8, 0x82135630, 0x82135670, 0x821356A0, 0x821356E0,  // 1
    0x82135720, 0x82135750, 0x82135780, 0x821357C0, 0x82135800, 0x82137CB8,                          // 1
    0x82134EB8, 0x82134EE8, 0x82135948, 0x82135A10, 0x82135AB8, 0x82136478,                          // 2
    0x82134F18, 0x821353E8, 0x821364C8, 0x821364F8,                                                  // 3
    0x82135B08, 0x82135B40, 0x82135B78, 0x82135BB0, 0x82137988,                                      // 4
    0x82137978,                                                                                      // 5
};
inline constexpr std::size_t kRenderStateProducers = kRenderStateSetterAddresses.size() + 1;

// Each through the one boundary and its one-owner check; logs how many
// stand in the table. False when a setter has no slot or another owner.
bool InstallRenderStateSetterOverrides();

// With qel_native_render_state_audit on: the ownership audit of the scene
// manager's device against its live guest words. Never throws.
void AuditSceneRenderState(std::uint8_t* base, std::uint32_t scene) noexcept;

}  // namespace qel::native
