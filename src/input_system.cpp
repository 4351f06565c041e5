#include "input_system.h"

#include "kuv/input/input_system.h"
#include "native_kbm_driver/native_kbm_driver.h"

namespace qel {

std::unique_ptr<kuv::system::IInputSystem> CreateInputSystem(bool flag) {
  std::unique_ptr<kuv::input::InputSystem> system = kuv::input::CreateDefaultInputSystem(flag);
  // After the pads: with one connected it stays player 1's device.
  system->AddDriver(std::make_unique<NativeKbmDriver>());
  return system;
}

}  // namespace qel
