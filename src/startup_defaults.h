#pragma once

#include <filesystem>
#include <string>

namespace qel {

// True when the folder's entry "default.xex" exists and is a regular file
// (links followed). Errors other than "not found" throw.
bool IsGameFolder(const std::filesystem::path& folder);
// Why the folder is no game folder, as the log and the setup say it ("it
// does not exist", ...); empty when it is one. Never throws.
std::string WhyNotGameFolder(const std::filesystem::path& folder);
// The sub-folder "game" of the user-data root; also what first-run setup proposes.
std::filesystem::path DefaultGameFolder(const std::filesystem::path& user_data_root);
// fullscreen = true exactly for qel_display_mode "borderless".
void FullscreenFromDisplayMode();
// A 16:9 guest video mode for a window size, into video_mode_width/height.
void SetVideoModeFromWindowSize(int width, int height);
// present_letterbox and the video mode from qel_aspect and the window size.
void ApplyDisplayDefaults();

}  // namespace qel
