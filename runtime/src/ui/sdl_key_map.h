#pragma once

#include <SDL3/SDL_keycode.h>
#include <SDL3/SDL_scancode.h>

namespace kuv::ui {

// The Windows virtual-key code of an SDL key: by its key code (the layout's
// meaning), else for letters, digits and the backtick by the key's position.
// 0 for keys without a code.
int SdlKeyToVirtualKey(SDL_Keycode key, SDL_Scancode scancode);

}  // namespace kuv::ui
