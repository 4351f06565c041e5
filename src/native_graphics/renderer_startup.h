#pragma once

#include <filesystem>

#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {

// Start-up services of the native renderer, called by the application
// class. The renderer's own issues fill them in.

// ResolveNativeRendererPreset comes with the renderer options.

// Prepares the shader bridge; called with an empty folder before the game
// is known and again with the game folder once the runtime exists.
void InitializeGuestShaderBridge(const std::filesystem::path& game_folder);

}  // namespace qel::native
