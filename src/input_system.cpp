#include "input_system.h"

#include "kuv/input/input_system.h"
#include "scripted_input/scripted_input_driver.h"
#include "scripted_input/scripted_input_setup.h"

namespace qel {

std::unique_ptr<kuv::system::IInputSystem> CreateInputSystem(bool flag) {
  std::unique_ptr<kuv::input::InputSystem> system = kuv::input::CreateDefaultInputSystem(flag);
  // The keyboard-and-mouse driver is added here, before the scripted pad.
  AddScriptedInput(*system, ScriptedInputEnvironment::FromProcess(), ScriptedInputSources::Process());
  return system;
}

}  // namespace qel
