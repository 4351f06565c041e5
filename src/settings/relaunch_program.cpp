/*
 * Starts a second copy of the program through SDL's process properties and lets go of it. Failures
 * before or during creation return false; this process keeps running either way, and ending it is
 * left to the caller.
 */
#include "settings/relaunch_program.h"

#include <SDL3/SDL.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/utf8_path.h"
#include "settings/relaunch_arguments.h"

namespace qel {

bool RelaunchProgram(const std::vector<std::string>& arguments,
                     const std::set<std::string, std::less<>>& changed_on_screen) {
  const char* base = SDL_GetBasePath();
  if (base == nullptr) return false;
  // SDL's base path ends with a separator, so the name is appended directly. The text is UTF-8,
  // hence the conversion before the file check.
  const std::string executable = std::string(base) + "qelvane.exe";
  std::error_code error;
  if (!std::filesystem::is_regular_file(kuv::PathFromUtf8(executable), error)) {
    // The file check does not touch SDL's error text, so it is set here for the caller to read.
    SDL_SetError("%s is missing", executable.c_str());
    return false;
  }
  const std::vector<std::string> command = RelaunchArguments(executable, arguments, changed_on_screen);

  const SDL_PropertiesID properties = SDL_CreateProperties();
  if (properties == 0) return false;
  // These pointers borrow from command, which must stay unchanged and alive until the process is
  // created. The closing null marks the end of the list for SDL.
  std::vector<const char*> args;
  for (const std::string& argument : command) args.push_back(argument.c_str());
  args.push_back(nullptr);
  SDL_SetPointerProperty(properties, SDL_PROP_PROCESS_CREATE_ARGS_POINTER, args.data());
  SDL_SetNumberProperty(properties, SDL_PROP_PROCESS_CREATE_STDIN_NUMBER, SDL_PROCESS_STDIO_NULL);
  SDL_SetNumberProperty(properties, SDL_PROP_PROCESS_CREATE_STDOUT_NUMBER, SDL_PROCESS_STDIO_NULL);
  SDL_SetNumberProperty(properties, SDL_PROP_PROCESS_CREATE_STDERR_NUMBER, SDL_PROCESS_STDIO_NULL);
  SDL_SetBooleanProperty(properties, SDL_PROP_PROCESS_CREATE_BACKGROUND_BOOLEAN, true);
  SDL_Process* process = SDL_CreateProcessWithProperties(properties);
  SDL_DestroyProperties(properties);
  if (process == nullptr) return false;
  // The new process runs on its own; only the handle goes.
  SDL_DestroyProcess(process);
  kuv::GetLogger("core")->info("QELVANE: restarting as {}", fmt::join(command, " "));
  return true;
}

}  // namespace qel
