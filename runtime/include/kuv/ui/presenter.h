#pragma once

namespace kuv::ui {

// Puts frames into a window. Opaque to the UI layer, which only passes it
// along; a graphics back end provides the implementation.
class Presenter {
 public:
  virtual ~Presenter() = default;
};

}  // namespace kuv::ui
