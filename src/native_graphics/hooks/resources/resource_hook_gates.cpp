/*
 * Decides whether the resource hooks act; the render-state gate needs the shader-bridge gate as
 * well as one of its own two options.
 */
#include "native_graphics/hooks/resources/resource_hook_gates.h"

#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {

bool ShaderBridgeGateOpen() {
  // The gate's own option counts as its bit.
  return NativeGateEnabled(NativeGate::kShaderBridge);
}

bool RenderStateGateOpen() {
  return (FLAGS_qel_native_render_state_audit_storage_() || FLAGS_qel_native_owned_render_state_storage_()) &&
         ShaderBridgeGateOpen();
}

// The acquire load keeps later reads in this thread from moving ahead of the flag.
bool NativeBridgeInitialized(const Bridge& bridge) { return bridge.device_ready.load(std::memory_order_acquire); }

}  // namespace qel::native
