#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace qel {

// The system font folder: "Fonts" under the folder named by WINDIR (given
// here as that variable's value, null when unset), else under C:\Windows.
std::filesystem::path ConsoleFontFolder(const char* windir);

// Monospaced system fonts for the console, in order of preference.
inline constexpr std::array<std::string_view, 3> kConsoleFontFiles = {"consola.ttf", "CascadiaMono.ttf", "lucon.ttf"};

}  // namespace qel
