#pragma once

// The static world pass's material bind: its bind request (a published
// program, the pass's targets, render state and pixel fetch constants)
// handed to the scene material bind. Under the bridge mutex.

#include "native_graphics/bridge/scene/native_static_world_draw.h"

namespace qel::native {

NativeStaticBoundMaterial BindNativeStaticWorldMaterial(const NativeStaticBindRequest& request);

// The hooks BuildNativeStaticWorldDraw takes, with the bind above.
NativeStaticWorldHooks NativeStaticWorldBindHooks();

}  // namespace qel::native
