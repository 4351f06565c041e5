#pragma once

// The scene's audit of the owned render state: the render-state producers
// publish the words their setters wrote, and the audit compares the table
// with the live guest words of the scene manager's device.

#include <cstdint>

namespace qel::native {

// With qel_native_render_state_audit on: the ownership audit of the scene
// manager's device against its live guest words. Never throws.
void AuditSceneRenderState(std::uint8_t* base, std::uint32_t scene) noexcept;

}  // namespace qel::native
