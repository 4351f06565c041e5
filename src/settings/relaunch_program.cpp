#include "settings/relaunch_program.h"

#include <SDL3/SDL.h>

#include <string>

namespace qel {

bool RelaunchProgram() {
  const char* base = SDL_GetBasePath();
  if (base == nullptr) return false;
  const std::string executable = std::string(base) + "qelvane.exe";

  const SDL_PropertiesID properties = SDL_CreateProperties();
  if (properties == 0) return false;
  const char* args[] = {executable.c_str(), nullptr};
  SDL_SetPointerProperty(properties, SDL_PROP_PROCESS_CREATE_ARGS_POINTER, args);
  SDL_SetNumberProperty(properties, SDL_PROP_PROCESS_CREATE_STDIN_NUMBER, SDL_PROCESS_STDIO_NULL);
  SDL_SetNumberProperty(properties, SDL_PROP_PROCESS_CREATE_STDOUT_NUMBER, SDL_PROCESS_STDIO_NULL);
  SDL_SetNumberProperty(properties, SDL_PROP_PROCESS_CREATE_STDERR_NUMBER, SDL_PROCESS_STDIO_NULL);
  SDL_SetBooleanProperty(properties, SDL_PROP_PROCESS_CREATE_BACKGROUND_BOOLEAN, true);
  SDL_Process* process = SDL_CreateProcessWithProperties(properties);
  SDL_DestroyProperties(properties);
  if (process == nullptr) return false;
  // The new process runs on its own; only the handle goes.
  SDL_DestroyProcess(process);
  return true;
}

}  // namespace qel
