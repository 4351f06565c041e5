#include "native_graphics/resources/native_dds_bridge_texture.h"

#include <stdexcept>

namespace qel::native {

NativeBridgeTexture CreateNativeDdsTexture(NativeRenderBackend&, NativeByteSpan) {
  // Until the DDS decoder is part of the build no file can be read.
  throw std::runtime_error("native DDS textures are unavailable: this build has no DDS decoder");
}

}  // namespace qel::native
