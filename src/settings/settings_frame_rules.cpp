/*
 * Holds the dialog's decisions as plain functions of their arguments, plus one small countdown
 * object. The caller supplies the clock, and the countdown moves only when Expire is called, so
 * that call is needed once per frame while a prompt shows.
 */
#include "settings/settings_frame_rules.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace qel {

SettingsShortcut ApplySettingsPadShortcuts(std::int32_t section, const SettingsPadPresses& pressed,
                                           bool popup_or_item_active, bool blocked) {
  SettingsShortcut result;
  result.section = section;
  if (blocked) return result;
  result.close = pressed.start || (pressed.b && !popup_or_item_active);
  if (pressed.rb || pressed.lb) {
    // Adding 7 or 5 is one step forward or back modulo 6 without a negative remainder: from 0, LB
    // gives 5; from 5, RB gives 12 % 6 = 0.
    const std::int32_t step = pressed.rb ? 7 : 5;
    const std::int32_t from = section < 0 ? 0 : section;
    result.section = (from + step) % kSettingsSectionCount;
    result.focus_first_row = true;
  }
  return result;
}

std::string PendingChangesText(int count) {
  return fmt::format("Restart to apply {}{}", count, count == 1 ? " change" : " changes");
}

void KeepDisplayPrompt::Begin(std::string message, std::function<void()> revert, double now) {
  if (!active_) revert_ = std::move(revert);
  message_ = std::move(message);
  active_ = true;
  counted_ = 0.0;
  last_ = now;
}

void KeepDisplayPrompt::Keep() {
  active_ = false;
  revert_ = nullptr;
}

void KeepDisplayPrompt::Revert() {
  active_ = false;
  // Emptied before the call, so the revert runs once even if it leads back into this object.
  std::function<void()> revert = std::exchange(revert_, nullptr);
  if (revert) revert();
}

// A clock that steps backwards adds nothing.
double KeepDisplayPrompt::FrameSeconds(double now) const { return std::clamp(now - last_, 0.0, kMostPerFrame); }

bool KeepDisplayPrompt::Expire(double now) {
  if (!active_) return false;
  counted_ += FrameSeconds(now);
  last_ = now;
  if (counted_ < kSeconds) return false;
  Revert();
  return true;
}

int KeepDisplayPrompt::SecondsLeft(double now) const {
  if (!active_) return 0;
  const double left = std::ceil(kSeconds - counted_ - FrameSeconds(now));
  return left > 0.0 ? static_cast<int>(left) : 0;
}

WindowSize VideoModeForWindow(int width, int height) {
  const std::int64_t w = width;
  const std::int64_t h = height;
  if (w * 9 == h * 16) return {width, height};
  // 3440 x 1440 becomes 2560 x 1440. The division truncates, so 1366 x 768 becomes 1365 x 768.
  if (height >= 720) return {static_cast<int>(16 * h / 9), height};
  return {1280, 720};
}

}  // namespace qel
