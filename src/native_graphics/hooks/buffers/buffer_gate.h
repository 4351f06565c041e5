#pragma once

#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {

// The buffer hooks' gate, read at every call.
inline bool BufferHooksGateOn() {
  return NativeGateEnabled(NativeGate::kShaderBridge);
}

}  // namespace qel::native
