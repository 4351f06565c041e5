/*
 * Translates an SDL key into a Windows virtual-key code in two stages. The key code is tried
 * first, through contiguous ranges and then a table; if that yields 0, the scancode is tried
 * instead. Zero is thus both the signal to go on to the second stage and the final answer for an
 * unmapped key, so a table row that mapped to 0 would count as no match.
 */
#include "sdl_key_map.h"

#include <array>

#include "kuv/ui/virtual_key.h"

namespace kuv::ui {
namespace {

// One table row, for a key outside the ranges that ByKeyCode computes.
struct KeyMapping {
  SDL_Keycode key;
  int virtual_key;
};

// Left and right modifiers both give the generic code, as WM_KEYDOWN does.
constexpr std::array kKeyMappings = {
    KeyMapping{SDLK_BACKSPACE, vk::kBackspace},
    KeyMapping{SDLK_TAB, vk::kTab},
    KeyMapping{SDLK_RETURN, vk::kReturn},
    KeyMapping{SDLK_KP_ENTER, vk::kReturn},
    KeyMapping{SDLK_LSHIFT, vk::kShift},
    KeyMapping{SDLK_RSHIFT, vk::kShift},
    KeyMapping{SDLK_LCTRL, vk::kControl},
    KeyMapping{SDLK_RCTRL, vk::kControl},
    KeyMapping{SDLK_LALT, vk::kAlt},
    KeyMapping{SDLK_RALT, vk::kAlt},
    KeyMapping{SDLK_PAUSE, vk::kPause},
    KeyMapping{SDLK_CAPSLOCK, vk::kCapsLock},
    KeyMapping{SDLK_ESCAPE, vk::kEscape},
    KeyMapping{SDLK_SPACE, vk::kSpace},
    KeyMapping{SDLK_PAGEUP, vk::kPageUp},
    KeyMapping{SDLK_PAGEDOWN, vk::kPageDown},
    KeyMapping{SDLK_END, vk::kEnd},
    KeyMapping{SDLK_HOME, vk::kHome},
    KeyMapping{SDLK_LEFT, vk::kLeft},
    KeyMapping{SDLK_UP, vk::kUp},
    KeyMapping{SDLK_RIGHT, vk::kRight},
    KeyMapping{SDLK_DOWN, vk::kDown},
    KeyMapping{SDLK_PRINTSCREEN, vk::kPrintScreen},
    KeyMapping{SDLK_INSERT, vk::kInsert},
    KeyMapping{SDLK_DELETE, vk::kDelete},
    KeyMapping{SDLK_LGUI, vk::kLeftWindows},
    KeyMapping{SDLK_RGUI, vk::kRightWindows},
    KeyMapping{SDLK_APPLICATION, vk::kApps},
    KeyMapping{SDLK_KP_0, vk::kNumpad0},
    KeyMapping{SDLK_KP_1, vk::kNumpad0 + 1},
    KeyMapping{SDLK_KP_2, vk::kNumpad0 + 2},
    KeyMapping{SDLK_KP_3, vk::kNumpad0 + 3},
    KeyMapping{SDLK_KP_4, vk::kNumpad0 + 4},
    KeyMapping{SDLK_KP_5, vk::kNumpad0 + 5},
    KeyMapping{SDLK_KP_6, vk::kNumpad0 + 6},
    KeyMapping{SDLK_KP_7, vk::kNumpad0 + 7},
    KeyMapping{SDLK_KP_8, vk::kNumpad0 + 8},
    KeyMapping{SDLK_KP_9, vk::kNumpad0 + 9},
    KeyMapping{SDLK_KP_MULTIPLY, vk::kMultiply},
    KeyMapping{SDLK_KP_PLUS, vk::kAdd},
    KeyMapping{SDLK_KP_MINUS, vk::kSubtract},
    KeyMapping{SDLK_KP_PERIOD, vk::kDecimal},
    KeyMapping{SDLK_KP_DIVIDE, vk::kDivide},
    KeyMapping{SDLK_NUMLOCKCLEAR, vk::kNumLock},
    KeyMapping{SDLK_SCROLLLOCK, vk::kScrollLock},
    KeyMapping{SDLK_SEMICOLON, vk::kSemicolon},
    KeyMapping{SDLK_EQUALS, vk::kEquals},
    KeyMapping{SDLK_COMMA, vk::kComma},
    KeyMapping{SDLK_MINUS, vk::kMinus},
    KeyMapping{SDLK_PERIOD, vk::kPeriod},
    KeyMapping{SDLK_SLASH, vk::kSlash},
    KeyMapping{SDLK_GRAVE, vk::kBacktick},
    KeyMapping{SDLK_LEFTBRACKET, vk::kLeftBracket},
    KeyMapping{SDLK_BACKSLASH, vk::kBackslash},
    KeyMapping{SDLK_RIGHTBRACKET, vk::kRightBracket},
    KeyMapping{SDLK_APOSTROPHE, vk::kApostrophe},
};

int ByKeyCode(SDL_Keycode key) {
  // The offset carries over because both sides number the letters without gaps: SDLK_C is 2 above
  // SDLK_A and gives kA + 2.
  if (key >= SDLK_A && key <= SDLK_Z) return vk::kA + static_cast<int>(key - SDLK_A);
  if (key >= SDLK_0 && key <= SDLK_9) return vk::k0 + static_cast<int>(key - SDLK_0);
  // SDL numbers F1-F12 and F13-F24 in two runs.
  if (key >= SDLK_F1 && key <= SDLK_F12) return vk::F(1 + static_cast<int>(key - SDLK_F1));
  // SDLK_F14 is 1 above SDLK_F13, which gives vk::F(14).
  if (key >= SDLK_F13 && key <= SDLK_F24) return vk::F(13 + static_cast<int>(key - SDLK_F13));
  // The first match wins, so a second row for the same SDL key would have no effect.
  for (const KeyMapping& mapping : kKeyMappings) {
    if (mapping.key == key) return mapping.virtual_key;
  }
  return 0;
}

// Layouts whose letters are not Latin still bind by position.
int ByPosition(SDL_Scancode scancode) {
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return vk::kA + (scancode - SDL_SCANCODE_A);
  // Scancodes run from 1 to 9 and then to 0, unlike the characters, so 0 has its own test below.
  // The key at position 3 gives k0 + 1 + 2.
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return vk::k0 + 1 + (scancode - SDL_SCANCODE_1);
  if (scancode == SDL_SCANCODE_0) return vk::k0;
  if (scancode == SDL_SCANCODE_GRAVE) return vk::kBacktick;
  return 0;
}

}  // namespace

int SdlKeyToVirtualKey(SDL_Keycode key, SDL_Scancode scancode) {
  // On a Russian layout the key at the A position has a Cyrillic key code, which ByKeyCode does
  // not know, so its position makes it kA. A Latin layout that moves the letter A still gives kA
  // at the new place, because the key code is asked first.
  const int by_key = ByKeyCode(key);
  return by_key != 0 ? by_key : ByPosition(scancode);
}

}  // namespace kuv::ui
