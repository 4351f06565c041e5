/*
 * Converts SDL's base path from UTF-8 and returns nothing when SDL has none.
 */
#include "program_base_folder.h"
#include "utf8_path.h"

#include <SDL3/SDL.h>

namespace qel {

std::optional<std::filesystem::path> ProgramBaseFolder() {
  const char* base = SDL_GetBasePath();  // owned by SDL
  if (!base) return std::nullopt;
  return PathFromUtf8(base);
}

}  // namespace qel
