#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// The messages of a failed start and of a stopped renderer.
inline constexpr std::string_view kCouldNotStartTitle = "QELVANE could not start";
inline constexpr std::string_view kRendererStoppedTitle = "QELVANE - the renderer stopped";
// Starts with two line breaks.
extern const std::string_view kGpuHint;

// No exception text: the presentation step answered false.
std::string PresentationFailedMessage(std::optional<std::string_view> exception_text);
std::string RuntimeFailedMessage(const std::filesystem::path& game_folder);
std::string RuntimeExceptionMessage(std::string_view exception_text);
std::string RendererStoppedMessage(std::string_view reason);

}  // namespace qel
