/*
 * Turns two environment texts into a scripted driver on the given input system, or leaves that
 * system untouched when no script is named.
 */
#include "scripted_input/scripted_input_setup.h"

#include <memory>

#include "kuv/input/input_system.h"
#include "native_graphics/cache/native_cache_platform.h"
#include "scripted_input/scripted_input_driver.h"

namespace qel {

ScriptedInputEnvironment ScriptedInputEnvironment::FromProcess() {
  return {native::NativeEnvironmentText("QEL_INPUT_SCRIPT"), native::NativeEnvironmentText("QEL_INPUT_SCRIPT_RELOAD")};
}

bool AddScriptedInput(kuv::input::InputSystem& system, const ScriptedInputEnvironment& environment,
                      const ScriptedInputSources& sources) {
  if (!environment.script || environment.script->empty()) return false;
  // The comparison is exact: "1" turns the reload on, while "true" or "01" leaves it off. Going
  // through path gives the literal the platform's native character type.
  const bool reload = environment.reload && *environment.reload == std::filesystem::path("1").native();
  system.AddDriver(std::make_unique<ScriptedInputDriver>(std::filesystem::path(*environment.script), reload, sources));
  system.SetDeviceAssignment(std::make_unique<kuv::input::SharedAssignment>());
  return true;
}

}  // namespace qel
