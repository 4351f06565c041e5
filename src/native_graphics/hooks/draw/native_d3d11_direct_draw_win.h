#pragma once

// The Direct3D 11 side of the draw hooks' direct path over the bridge's
// device and immediate context. Windows only; under the bridge mutex.

#include <memory>

#include "native_graphics/backend/d3d11/native_d3d11_direct_draw.h"

namespace qel::native {

struct Bridge;

// Null while the bridge has no Direct3D 11 device and context.
std::unique_ptr<NativeD3D11DirectDraw> MakeNativeD3D11DirectDraw(Bridge& bridge);

}  // namespace qel::native
