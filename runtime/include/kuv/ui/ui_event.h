#pragma once

// Events a window hands to its listeners. Plain data, no platform types.

#include <cstdint>

namespace kuv::ui {

class Window;

struct UIEvent {
  // The window the event comes from; null for events made up by tests.
  Window* window = nullptr;
};

struct MouseEvent : UIEvent {
  // 1 left, 2 right, 3 middle, 4 and 5 the side buttons; 0 for moves and wheels.
  int button = 0;
  // Client position in pixels.
  std::int32_t x = 0;
  std::int32_t y = 0;
  // Motion since the previous move; in relative-pointer mode the only motion.
  float dx = 0.0f;
  float dy = 0.0f;
  // Wheel steps, positive away from the user and to the right.
  float wheel_x = 0.0f;
  float wheel_y = 0.0f;
  bool handled = false;
};

struct TouchEvent : UIEvent {
  enum class Action : int { kDown = 0, kMove = 1, kUp = 2 };
  Action action = Action::kDown;
  std::uint64_t finger = 0;
  // Client position in pixels.
  float x = 0.0f;
  float y = 0.0f;
  bool handled = false;
};

}  // namespace kuv::ui
