/*
 * Shared ImGui colours of the settings dialog, as red, green, blue and alpha from 0 to 1; they are
 * opaque, and translucent uses change a copy.
 */
#pragma once

#include <imgui.h>

namespace qel {

inline constexpr ImVec4 kSettingsAccent(0.235f, 0.878f, 0.627f, 1.0f);
inline constexpr ImVec4 kSettingsWarning(1.0f, 0.56f, 0.18f, 1.0f);
inline constexpr ImVec4 kSettingsStatusGrey(0.56f, 0.64f, 0.605f, 1.0f);
inline constexpr ImVec4 kSettingsError(1.0f, 0.38f, 0.32f, 1.0f);
inline constexpr ImVec4 kSettingsSidebarBg(0.031f, 0.047f, 0.041f, 1.0f);
inline constexpr ImVec4 kSettingsText(0.90f, 0.935f, 0.915f, 1.0f);
inline constexpr ImVec4 kSettingsHeadingRule(0.165f, 0.239f, 0.208f, 1.0f);

}  // namespace qel
