#pragma once

#include <memory>

namespace kuv::system {
class IInputSystem;
}

namespace qel {

// The runtime's default input system with the program's input drivers.
std::unique_ptr<kuv::system::IInputSystem> CreateInputSystem(bool flag);

}  // namespace qel
