#pragma once

// The controller read's fixed arithmetic: radial stick dead zones and the
// trigger threshold, and the button names of chords ("back+start").

#include <array>
#include <cstdint>
#include <string_view>

#include "input_hooks/pad_remap.h"

namespace qel {

struct PadButtonName {
  const char* name;
  std::uint16_t mask;
};
// a b x y start back lb rb ls rs up down left right; no triggers.
extern const std::array<PadButtonName, 14> kPadButtonNames;

// Fractions of full travel, each clamped to [0, 0.9]; 0 leaves that value
// exactly as read.
struct PadDeadZones {
  float left = 0.0f;
  float right = 0.0f;
  float trigger = 0.0f;
};

// From the options' percentages.
PadDeadZones PadDeadZonesFromPercent(std::int32_t left, std::int32_t right, std::int32_t trigger);
PadState ApplyPadDeadZones(const PadState& in, const PadDeadZones& zones);

// The OR of the '+'-joined button names when it has two or more bits; 0
// (no chord) for a single button, an unknown or an empty name.
std::uint16_t ParsePadChord(std::string_view text);
// The OR of the '+'-joined names, one is enough; 0 for an empty text or any
// unknown or empty name. Shared with the manual reload.
std::uint16_t ParsePadButtonList(std::string_view text);

}  // namespace qel
