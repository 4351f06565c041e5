#pragma once

// When the resource hooks act: the shader-bridge gate, the render-state
// gate and whether the bridge's start-up has run.

#include "native_graphics/native_bridge.h"

namespace qel::native {

// qel_native_shader_bridge or the shader_bridge bit of the feature-gate mask.
bool ShaderBridgeGateOpen();
// qel_native_render_state_audit or qel_native_owned_render_state, and the
// shader-bridge gate.
bool RenderStateGateOpen();
// The shader bridge's start-up created the device state.
bool NativeBridgeInitialized(const Bridge& bridge);

}  // namespace qel::native
