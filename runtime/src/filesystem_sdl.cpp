#include "kuv/filesystem.h"

#include <string_view>

#include <SDL3/SDL.h>

namespace kuv::filesystem {
namespace {

std::filesystem::path FromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

std::filesystem::path GetExecutableFolder() {
  const char* base = SDL_GetBasePath();  // owned by SDL
  return base ? FromUtf8(base) : std::filesystem::current_path();
}

std::filesystem::path GetUserFolder() {
  const char* home = SDL_GetUserFolder(SDL_FOLDER_HOME);  // owned by SDL
  return home ? FromUtf8(home) : std::filesystem::current_path();
}

}  // namespace kuv::filesystem
