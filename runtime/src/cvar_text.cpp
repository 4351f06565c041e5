#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>

#include "kuv/cvar_define.h"

namespace kuv::cvar {

bool ParseBoolText(std::string_view text) { return text == "true" || text == "1" || text == "yes"; }

bool IsBoolSpelling(std::string_view text) { return ParseBoolText(text) || text == "false" || text == "0"; }

std::optional<std::int32_t> ParseInt32Text(std::string_view text) {
  std::size_t pos = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++pos;
  // One past INT32_MAX is the magnitude of INT32_MIN.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  std::size_t digits = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
    magnitude = magnitude * 10 + (text[pos] - '0');
    if (magnitude > kLimit) return std::nullopt;
  }
  // "7x" or "1e99" is no whole number, not 7 or 1.
  if (digits == 0 || pos != text.size()) return std::nullopt;
  if (!negative && magnitude == kLimit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// An optional '-', digits, an optional '.' with digits and an optional
// exponent: no blanks, no '+' in front, no hexadecimal, no digit groups.
bool IsPlainDecimal(std::string_view text) {
  std::size_t pos = 0;
  const auto digits = [&] {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    return pos > start;
  };
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (!digits()) return false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (!digits()) return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (!digits()) return false;
  }
  return pos == text.size();
}

std::optional<double> ParseDoubleText(std::string_view text) {
  if (!IsPlainDecimal(text)) return std::nullopt;
  const std::string owned(text);  // strtod needs the terminating zero
  char* end = nullptr;
  const double value = std::strtod(owned.c_str(), &end);
  if (end == owned.c_str() || end != owned.c_str() + owned.size()) return std::nullopt;
  // No setting means anything at infinity or NaN; 1e999 overflows to infinity.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::string FormatBool(bool value) { return value ? "true" : "false"; }

std::string FormatInt32(std::int32_t value) { return std::to_string(value); }

std::string FormatDouble(double value) {
  const int length = std::snprintf(nullptr, 0, "%f", value);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "%f", value);
  return text;
}

StringValue::StringValue(std::string_view initial)
    : value_(std::make_shared<const std::string>(initial)), empty_(initial.empty()) {}

void StringValue::Set(std::string_view text) {
  const bool empty = text.empty();
  auto value = std::make_shared<const std::string>(text);
  std::lock_guard lock(set_mutex_);
  value_.store(std::move(value), std::memory_order_release);
  empty_.store(empty, std::memory_order_release);
}

}  // namespace kuv::cvar
