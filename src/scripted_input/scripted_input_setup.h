#pragma once

// Adds the scripted pad to an input system when the environment asks for
// one. Start-up (the input-system factory), before any poll.

#include <filesystem>
#include <optional>

namespace kuv::input {
class InputSystem;
}

namespace qel {

struct ScriptedInputSources;

struct ScriptedInputEnvironment {
  // QEL_INPUT_SCRIPT and QEL_INPUT_SCRIPT_RELOAD; unset is nullopt.
  std::optional<std::filesystem::path::string_type> script;
  std::optional<std::filesystem::path::string_type> reload;
  static ScriptedInputEnvironment FromProcess();
};

// With a non-empty script: a scripted driver and the shared assignment, so
// that every device (the scripted pad among them) serves player 1. Returns
// whether it added the driver.
bool AddScriptedInput(kuv::input::InputSystem& system, const ScriptedInputEnvironment& environment,
                      const ScriptedInputSources& sources);

}  // namespace qel
