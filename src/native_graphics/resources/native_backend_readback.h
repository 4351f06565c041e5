#pragma once

// Diagnostic read-backs through any back end's read-back operations. The
// caller names the DXGI format (28 or 10): back-end objects do not report
// theirs. The driving thread, outside a frame (the back end refuses inside).

#include <array>
#include <cstdint>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
// ReadBackRenderTargetPixels and the BMP encoder live with the presentation
// captures that use them too.
#include "native_graphics/presentation/native_backend_readback.h"

namespace qel::native {

std::array<float, 4> ReadBackendDiagnosticPixel(NativeRenderBackend& backend, const NativeBackendTexture& texture,
                                                std::uint32_t format, std::uint32_t x, std::uint32_t y);

// The whole image as a diagnostic BMP.
std::vector<std::uint8_t> ReadBackTexturePixels(NativeRenderBackend& backend, const NativeBackendTexture& texture,
                                                std::uint32_t format);

}  // namespace qel::native
