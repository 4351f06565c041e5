#pragma once

// The keyboard and mouse as the window last reported them: held keys (by
// Windows virtual-key code), the three mouse buttons, the mouse motion not
// yet taken by the merge, and whether the game accepts input now. Written
// by the UI thread's window events, drained by the guest's merge; one
// mutex guards all of it.

#include <array>
#include <cstdint>
#include <mutex>

namespace qel::kbm {

inline constexpr std::uint32_t kKeyCount = 256;
inline constexpr std::uint32_t kMouseButtonCount = 3;
inline constexpr std::uint8_t kShiftKey = 0x10;
inline constexpr std::uint8_t kCtrlKey = 0x11;
inline constexpr std::uint8_t kAltKey = 0x12;

struct KbmSnapshot {
  std::array<std::uint8_t, kKeyCount> keys{};
  std::array<std::uint8_t, kMouseButtonCount> buttons{};
  float mouse_dx = 0.0f;
  float mouse_dy = 0.0f;
  bool focused = false;
};

// Codes outside 0..255 are ignored. A press of a key that was up is an
// input mark for the latency measurement.
void SetKey(int code, std::uint8_t down);
// 0 left, 1 right, 2 middle; others are ignored.
void SetMouseButton(std::uint32_t index, std::uint8_t down);
// Adds to the motion not yet drained; motion is an input mark.
void AddMouseDelta(float dx, float dy);
void ClearInput();
// Losing focus lets go of everything first.
void SetFocus(bool focused);

// A copy of the state; the motion is taken (zeroed).
KbmSnapshot Drain();
// Only the motion, and only while focused (zero otherwise); taken.
bool TakeMouseDeltaIfFocused(float& dx, float& dy);
// A copy without taking anything, for tests and the driver.
KbmSnapshot Peek();

// For tests: everything up, no motion, not focused.
void ResetKbmStateForTest();

}  // namespace qel::kbm
