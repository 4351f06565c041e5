#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// The messages of a failed start and of a stopped renderer.
inline constexpr std::string_view kCouldNotStartTitle = "QELVANE could not start";
inline constexpr std::string_view kRendererStoppedTitle = "QELVANE - the renderer stopped";
inline constexpr std::string_view kGameStoppedTitle = "QELVANE - the game stopped";
// Each starts with two line breaks. The GPU hint names Direct3D 12; the
// Direct3D 11 road's names the API it needs.
extern const std::string_view kGpuHint;
extern const std::string_view kD3D11GpuHint;
// In place of a GPU hint when the window itself could not be made.
extern const std::string_view kDisplayHint;
// The GPU hint for the scene back end the run chose.
std::string_view GpuHintFor(std::string_view scene_backend);

// No exception text: the presentation step answered false.
std::string PresentationFailedMessage(std::optional<std::string_view> exception_text, std::string_view hint = kGpuHint);
// The window could not be made, for `reason`.
std::string WindowFailedMessage(std::string_view reason);
std::string RuntimeFailedMessage(const std::filesystem::path& game_folder);
std::string RuntimeExceptionMessage(std::string_view exception_text);
std::string RendererStoppedMessage(std::string_view reason, std::string_view hint = kGpuHint);

// The scene back ends the program can start with, in the order the help names them.
inline constexpr std::string_view kKnownSceneBackends[] = {"d3d12", "d3d12-warp", "d3d11"};
// The refusal of a scene back-end name that is none of them; none for a known name.
std::optional<std::string> UnknownSceneBackendMessage(std::string_view name);

}  // namespace qel
