#include "settings/settings_row_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace qel {

std::int64_t SettingInteger(std::string_view text, std::int64_t if_empty) {
  if (text.empty()) return if_empty;
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  if (start < text.size() && text[start] == '+') ++start;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    return text.substr(start).starts_with('-') ? std::numeric_limits<std::int64_t>::min()
                                               : std::numeric_limits<std::int64_t>::max();
  }
  return error == std::errc{} ? value : 0;
}

std::int32_t SettingInt32(std::string_view text, std::int32_t if_empty) {
  const std::int64_t value = SettingInteger(text, if_empty);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

double SettingDouble(std::string_view text, double if_empty) {
  if (text.empty()) return if_empty;
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // Garbage shows the row's default rather than an edge of the range.
  if (end == copy.c_str() || !std::isfinite(value)) return if_empty;
  return value;
}

bool SettingIsOn(std::string_view text) { return text == "true" || text == "1"; }

const char* SettingBool(bool on) { return on ? "true" : "false"; }

std::string SettingFloatText(double value) { return fmt::format("{:f}", value); }

}  // namespace qel
