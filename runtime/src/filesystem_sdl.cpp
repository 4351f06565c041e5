/*
 * Turns SDL's base path and home folder into filesystem paths, each falling back to the current
 * directory when SDL returns null.
 */
#include "kuv/filesystem.h"

#include <string_view>

#include <SDL3/SDL.h>

#include "kuv/utf8_path.h"

namespace kuv::filesystem {

std::filesystem::path GetExecutableFolder() {
  const char* base = SDL_GetBasePath();  // owned by SDL
  return base ? PathFromUtf8(base) : std::filesystem::current_path();
}

std::filesystem::path GetUserFolder() {
  const char* home = SDL_GetUserFolder(SDL_FOLDER_HOME);  // owned by SDL
  return home ? PathFromUtf8(home) : std::filesystem::current_path();
}

}  // namespace kuv::filesystem
