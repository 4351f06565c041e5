#pragma once

namespace kuv::system {

// What the runtime owns as its input system; kuv::input::InputSystem is the
// implementation, reached by casting.
class IInputSystem {
 public:
  virtual ~IInputSystem() = default;
};

}  // namespace kuv::system
