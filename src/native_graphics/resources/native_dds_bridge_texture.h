#pragma once

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/resources/native_bridge_texture.h"

namespace qel::native {

// A texture made from the bytes of a DDS file, all its subresources
// uploaded at creation. Throws the decoder's refusals, or
// "native DDS texture creation failed".
NativeBridgeTexture CreateNativeDdsTexture(NativeRenderBackend& backend, NativeByteSpan file);

}  // namespace qel::native
