#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qel {

// Changes made in the settings dialog and not yet applied, by option name.
using StagedSettings = std::map<std::string, std::string>;

struct WindowSize {
  int width = 0;
  int height = 0;
};

// The option's value as text: the staged value when there is one, else the
// registry's current value (empty for an unknown name).
std::string ReadSettingValue(std::string_view name, const StagedSettings& staged = {});

// window_width x window_height when both are above 0, else the video mode
// (1280 x 720 when its values are empty).
WindowSize ConfiguredWindowSize(const StagedSettings& staged = {});

}  // namespace qel
