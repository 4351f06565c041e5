#pragma once

#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {

// The buffer hooks' gate, read at every call.
inline bool BufferHooksGateOn() {
  return FLAGS_qel_native_shader_bridge_storage_() || NativeGateEnabled(NativeGate::kShaderBridge);
}

}  // namespace qel::native
