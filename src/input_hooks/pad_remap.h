#pragma once

// One player's controller remap: which pad input drives each target input,
// unbound inputs, swapped sticks, inverted axes and the manual-reload
// button, and its text form "target=source,...,swap_sticks,invert_lx" kept
// in qel_pad_remap_p1 and qel_pad_remap_p2. Pure functions.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// The gamepad part of the guest's XINPUT_STATE, host byte order.
struct PadState {
  std::uint16_t buttons = 0;
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;
  std::int16_t left_x = 0;
  std::int16_t left_y = 0;
  std::int16_t right_x = 0;
  std::int16_t right_y = 0;
  bool operator==(const PadState&) const = default;
};

struct PadSlot {
  const char* name;
  const char* label;
  // 0 for the two triggers.
  std::uint16_t mask;
};

inline constexpr int kLeftTriggerSlot = 6;
inline constexpr int kRightTriggerSlot = 7;
inline constexpr std::uint8_t kUnbound = 0xFF;
// A trigger as a source reads as pressed from this value on.
inline constexpr std::uint8_t kTriggerPressed = 30;

extern const std::array<PadSlot, 16> kPadSlots;

struct PadRemap {
  // Per target slot: the source slot 0..15 or kUnbound.
  std::array<std::uint8_t, 16> source = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::uint8_t reload_source = kUnbound;
  std::uint8_t swap_sticks = 0;
  std::uint8_t invert_lx = 0;
  std::uint8_t invert_ly = 0;
  std::uint8_t invert_rx = 0;
  std::uint8_t invert_ry = 0;
  bool operator==(const PadRemap&) const = default;
};
static_assert(sizeof(PadRemap) == 22);

struct RemappedPad {
  PadState state;
  bool reload_pressed = false;
};

// Whether slot 0..15 is held (a trigger from kTriggerPressed on); false for
// any other slot.
bool PadSlotPressed(const PadState& in, std::uint8_t slot);

// Never fails: malformed items are ignored, later items override earlier.
PadRemap ParsePadRemap(std::string_view text);
// The identity record gives the empty text; parsing the result gives the
// record back.
std::string FormatPadRemap(const PadRemap& remap);
RemappedPad ApplyPadRemap(const PadState& in, const PadRemap& remap);

}  // namespace qel
