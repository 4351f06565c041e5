#include "input_system.h"

#include "kuv/input/input_system.h"

namespace qel {

std::unique_ptr<kuv::system::IInputSystem> CreateInputSystem(bool flag) {
  return kuv::input::CreateDefaultInputSystem(flag);
}

}  // namespace qel
