#pragma once

// A player's controller remap as the settings screen reads and writes it,
// and the capture that assigns the next pressed controller button to one of
// its 17 slots. Portable.

#include <cstdint>

#include "input_hooks/pad_remap.h"

namespace qel {

class SettingsPadNavigator;

inline constexpr int kPadRemapSlots = 17;
inline constexpr int kReloadRemapSlot = 16;
// A capture with no new press ends after this long.
inline constexpr double kPadCaptureSeconds = 8.0;

// Player 0 reads qel_pad_remap_p1, player 1 qel_pad_remap_p2 (live values).
PadRemap LoadPadRemap(int player);
// Applied at once; the registry's answer is not checked.
void StorePadRemap(int player, const PadRemap& remap);

// Slots 0..15 are the game's buttons, 16 the extra Reload action.
std::uint8_t& PadRemapSlot(PadRemap& remap, int slot);
std::uint8_t PadRemapSlot(const PadRemap& remap, int slot);

// Gives `slot` the physical button `button`; another slot that held it gets
// the slot's previous button, so the two swap.
void AssignPadRemapSlot(PadRemap& remap, int slot, std::uint8_t button);

// One frame of a running capture (`slot` >= 0) for `player`, started at
// ImGui time `start` with the kPadSlots rows `held` down (they count only
// once let go). A new press completes it: the player's record is loaded,
// the slot assigned, the record stored, the navigator told to ignore what
// is held; `slot` becomes -1. No new press for more than 8 s ends it with
// nothing stored.
void StepPadCapture(std::int32_t& slot, std::int32_t player, double start, std::uint32_t& held,
                    const PadState& state, double now, SettingsPadNavigator& navigator);

// Whole seconds left of a capture, counting down from 8 to 0.
int PadCaptureSecondsLeft(double start, double now);

}  // namespace qel
