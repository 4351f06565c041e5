#pragma once

// How the settings pages read and write option texts. Portable.

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// A plain decimal reading: the leading number, 0 when there is none;
// `if_empty` for an empty text.
std::int64_t SettingInteger(std::string_view text, std::int64_t if_empty = 0);
std::int32_t SettingInt32(std::string_view text, std::int32_t if_empty = 0);
// A floating-point reading; `if_empty` for an empty or unparsable text.
double SettingDouble(std::string_view text, double if_empty);
// "true" or "1".
bool SettingIsOn(std::string_view text);
// "true" or "false".
const char* SettingBool(bool on);
// A value written by a row: "%f".
std::string SettingFloatText(double value);

}  // namespace qel
