/*
 * Turns a new controller press into a stored remap entry. StepPadCapture works once per frame on
 * state its caller owns: when a press arrives it loads the player's record from a text setting,
 * has AssignPadRemapSlot edit that copy, and writes the whole record back. Slot, start time and
 * held mask belong together and must be set as one when a capture starts.
 */
#include "settings/settings_pad_capture.h"

#include <bit>

#include "kuv/cvar.h"
#include "settings/pending_settings.h"
#include "settings/settings_pad_navigator.h"

namespace qel {
namespace {

const char* RemapOption(int player) { return player == 1 ? "qel_pad_remap_p2" : "qel_pad_remap_p1"; }

}  // namespace

PadRemap LoadPadRemap(int player) { return ParsePadRemap(kuv::cvar::GetFlagByName(RemapOption(player))); }

void StorePadRemap(int player, const PadRemap& remap) {
  // As the user's change: closing the dialog saves it.
  ApplySettingNow(RemapOption(player), FormatPadRemap(remap));
}

std::uint8_t& PadRemapSlot(PadRemap& remap, int slot) {
  return slot == kReloadRemapSlot ? remap.reload_source : remap.source[static_cast<std::size_t>(slot)];
}

std::uint8_t PadRemapSlot(const PadRemap& remap, int slot) {
  return slot == kReloadRemapSlot ? remap.reload_source : remap.source[static_cast<std::size_t>(slot)];
}

void AssignPadRemapSlot(PadRemap& remap, int slot, std::uint8_t button) {
  // PadRemapSlot indexes the array unchecked, so a slot out of range has to stop here.
  if (slot < 0 || slot >= kPadRemapSlots) return;
  const std::uint8_t old = PadRemapSlot(remap, slot);
  if (button != old) {
    for (int other = 0; other < kPadRemapSlots; ++other) {
      if (other != slot && PadRemapSlot(remap, other) == button) PadRemapSlot(remap, other) = old;
    }
  }
  PadRemapSlot(remap, slot) = button;
}

void StepPadCapture(std::int32_t& slot, std::int32_t player, double start, std::uint32_t& held,
                    const PadState& state, double now, SettingsPadNavigator& navigator) {
  if (slot < 0) return;
  const std::uint32_t down = HeldPadSlots(state);
  // With held 0b0001 and down 0b0011 the new press is 0b0010, row 1; of several presses in one
  // frame the lowest row wins.
  const std::uint32_t new_presses = down & ~held;
  held &= down;
  if (new_presses == 0) {
    if (now - start > kPadCaptureSeconds) slot = -1;
    return;
  }
  const auto button = static_cast<std::uint8_t>(std::countr_zero(new_presses));
  PadRemap record = LoadPadRemap(player);
  AssignPadRemapSlot(record, slot, button);
  StorePadRemap(player, record);
  slot = -1;
  navigator.SuppressHeld();
}

int PadCaptureSecondsLeft(double start, double now) {
  // The 0.99 nearly rounds up before the cast truncates: 0.5 s in, 8.49 shows 8; at 8 s, 0.99
  // shows 0.
  const double left = start - now + kPadCaptureSeconds + 0.99;
  return left <= 0.0 ? 0 : static_cast<int>(left);
}

}  // namespace qel
