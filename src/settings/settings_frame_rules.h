#pragma once

// The settings dialog's rules that need no drawing: sections, the pad
// shortcuts, the footer's count text, the keep-display confirmation and the
// video mode of a window size. Portable.

#include <cstdint>
#include <functional>
#include <string>

#include "settings/setting_value.h"

namespace qel {

enum class SettingsSection : std::int32_t {
  kDisplay = 0,
  kGraphics = 1,
  kPerformance = 2,
  kControls = 3,
  kAudio = 4,
  kAdvanced = 5,
};
inline constexpr std::int32_t kSettingsSectionCount = 6;

// Buttons newly pressed in this frame's pad poll.
struct SettingsPadPresses {
  bool start = false;
  bool b = false;
  bool lb = false;
  bool rb = false;
};

struct SettingsShortcut {
  bool close = false;
  std::int32_t section = 0;
  // Set when the section changed: the new page's first row takes focus.
  bool focus_first_row = false;
};

// Start closes; B closes unless a popup is open or an item is active; LB
// goes one section back, RB (with or without LB) one forward, wrapping.
// `blocked` (a key or pad capture runs, or the keep-display confirmation
// shows): nothing happens.
SettingsShortcut ApplySettingsPadShortcuts(std::int32_t section, const SettingsPadPresses& pressed,
                                           bool popup_or_item_active, bool blocked);

// "Restart to apply 1 change", "Restart to apply 2 changes".
std::string PendingChangesText(int count);

// The keep-display confirmation: a display change shows it for 10 s; Keep
// ends it, Revert or the timeout runs the revert of the first of chained
// changes. Times are seconds of the caller's clock, read once a frame. The
// countdown is real time, but one frame counts at most a quarter second:
// a frame that took longer (the resize itself, a loaded machine) cannot eat
// the 10 s before the user could answer, so it lasts at least 40 frames.
class KeepDisplayPrompt {
 public:
  static constexpr double kSeconds = 10.0;
  static constexpr double kMostPerFrame = 0.25;

  // While one shows, the first revert stays and the new one is dropped;
  // the 10 s start again.
  void Begin(std::string message, std::function<void()> revert, double now);
  void Keep();
  // Runs the revert when one is set. Also the dialog's close while showing.
  void Revert();
  // Once a frame: counts the time since the last call (at most
  // kMostPerFrame) and reverts when 10 s are counted; true when it did.
  bool Expire(double now);

  bool active() const { return active_; }
  const std::string& message() const { return message_; }
  // Whole seconds left at `now`, rounded up, never below 0.
  int SecondsLeft(double now) const;

 private:
  // The time this frame adds to the countdown.
  double FrameSeconds(double now) const;

  bool active_ = false;
  double counted_ = 0.0;
  double last_ = 0.0;
  std::string message_;
  std::function<void()> revert_;
};

// The 16:9 video mode the game renders at for a window size: the size
// itself when it is 16:9, else 16:9 at its height from 720 up, else
// 1280 x 720.
WindowSize VideoModeForWindow(int width, int height);

}  // namespace qel
