#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qel::native {

// Start-up services of the native renderer, called by the application
// class. The renderer's own issues fill them in.

// Turns qel_native_renderer into the feature-gate mask; once per run.
void ResolveNativeRendererPreset();
// The mask for these option texts, logged as the start-up logs it; stores
// nothing.
std::uint32_t ResolveAndLogNativeRendererPreset(std::string_view preset_text, std::string_view scene_backend);
// Prepares the shader bridge; called with an empty folder before the game
// is known and again with the game folder once the runtime exists.
void InitializeGuestShaderBridge(const std::filesystem::path& game_folder);

}  // namespace qel::native
