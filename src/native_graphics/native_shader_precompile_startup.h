#pragma once

// The process's shader precompile, started by bridge start-up for the game
// folder (installed into it during static initialisation).

#include "native_graphics/shaders/native_shader_precompiler.h"

namespace qel::native {

// A locked copy of the process pass's status. Any thread.
NativeShaderPrecompileStatus ShaderPrecompileStatus();
// Stops and joins the process pass (the bridge's shutdown does too).
void StopShaderPrecompile();

}  // namespace qel::native
