/*
 * Shapes stick and trigger readings by the dead-zone options and turns '+'-joined button names
 * into bit masks. Percentages become fractions first, and ApplyPadDeadZones then works on a copy
 * of the pad state. Values past a zone are rescaled, so output starts at 0 at its edge and still
 * reaches full travel. The functions share no changing state and can run on several threads at
 * once.
 */
#include "input_hooks/pad_filters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

namespace qel {

// Names must be lower case, because ButtonMask lowers the token before comparing.
const std::array<PadButtonName, 14> kPadButtonNames = {{
    {"a", 0x1000},
    {"b", 0x2000},
    {"x", 0x4000},
    {"y", 0x8000},
    {"start", 0x0010},
    {"back", 0x0020},
    {"lb", 0x0100},
    {"rb", 0x0200},
    {"ls", 0x0040},
    {"rs", 0x0080},
    {"up", 0x0001},
    {"down", 0x0002},
    {"left", 0x0004},
    {"right", 0x0008},
}};

namespace {

// Staying below 1 keeps the divisors 1 - d and 255 - cut above zero.
constexpr float kMaxZone = 0.9f;

float ZoneOf(std::int32_t percent) {
  return std::clamp(static_cast<float>(percent) / 100.0f, 0.0f, kMaxZone);
}

// Nearest integer, halves away from zero.
float Rounded(float value) { return std::round(value); }

void ApplyStick(std::int16_t& x, std::int16_t& y, float zone) {
  if (zone <= 0.0f) return;
  // -32768 is raised to -32767, so that both ends of the axis map to exactly -1 and 1.
  const float vx = static_cast<float>(std::max<std::int16_t>(x, -32767)) / 32767.0f;
  const float vy = static_cast<float>(std::max<std::int16_t>(y, -32767)) / 32767.0f;
  const float magnitude = std::sqrt(vx * vx + vy * vy);
  const float d = std::min(zone, kMaxZone);
  // The zone is a circle over both axes, not a limit on each one. As d is above 0 here, a centred
  // stick returns at this point and the division by magnitude below cannot meet 0.
  if (magnitude <= d) {
    x = 0;
    y = 0;
    return;
  }
  // Keeps the direction and changes the length. In a corner, (1, 1) has length 1.41; the new
  // length is capped at 1, so each axis ends near 0.71.
  const float scale = std::min(1.0f, (magnitude - d) / (1.0f - d)) / magnitude;
  x = static_cast<std::int16_t>(Rounded(std::clamp(vx * scale, -1.0f, 1.0f) * 32767.0f));
  y = static_cast<std::int16_t>(Rounded(std::clamp(vy * scale, -1.0f, 1.0f) * 32767.0f));
}

void ApplyTrigger(std::uint8_t& value, float threshold) {
  if (threshold <= 0.0f) return;
  const float cut = std::min(threshold, kMaxZone) * 255.0f;
  const float x = static_cast<float>(value);
  if (x <= cut) {
    value = 0;
    return;
  }
  value = static_cast<std::uint8_t>(std::clamp(Rounded((x - cut) * 255.0f / (255.0f - cut)), 0.0f, 255.0f));
}

std::uint16_t ButtonMask(std::string_view token) {
  std::string lower(token);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const PadButtonName& button : kPadButtonNames) {
    if (lower == button.name) return button.mask;
  }
  // No mask in the table is 0, so 0 can stand for an unknown name. Spaces are not trimmed: "back +
  // start" fails.
  return 0;
}

}  // namespace

PadDeadZones PadDeadZonesFromPercent(std::int32_t left, std::int32_t right, std::int32_t trigger) {
  return {ZoneOf(left), ZoneOf(right), ZoneOf(trigger)};
}

PadState ApplyPadDeadZones(const PadState& in, const PadDeadZones& zones) {
  PadState out = in;
  ApplyStick(out.left_x, out.left_y, zones.left);
  ApplyStick(out.right_x, out.right_y, zones.right);
  ApplyTrigger(out.left_trigger, zones.trigger);
  ApplyTrigger(out.right_trigger, zones.trigger);
  return out;
}

std::uint16_t ParsePadButtonList(std::string_view text) {
  if (text.empty()) return 0;
  std::uint16_t mask = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::uint16_t button = ButtonMask(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    // One bad name voids the whole list, and so does a trailing '+', which leaves an empty last
    // token.
    if (button == 0) return 0;
    mask |= button;
    if (plus == std::string_view::npos) return mask;
    start = plus + 1;
  }
}

std::uint16_t ParsePadChord(std::string_view text) {
  const std::uint16_t mask = ParsePadButtonList(text);
  // Counts distinct bits, so "a+a" is one button and no chord.
  return std::popcount(mask) >= 2 ? mask : 0;
}

}  // namespace qel
