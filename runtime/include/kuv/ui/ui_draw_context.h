#pragma once

#include <cstdint>

namespace kuv::ui {

class Presenter;

// The target of one UI pass: its size in pixels, and the presenter drawing
// it when there is one.
class UIDrawContext {
 public:
  UIDrawContext(Presenter* presenter, std::uint32_t width, std::uint32_t height)
      : presenter_(presenter), width_(width), height_(height) {}
  virtual ~UIDrawContext() = default;

  Presenter* presenter() const { return presenter_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  Presenter* presenter_;
  std::uint32_t width_;
  std::uint32_t height_;
};

// What an application builds for the target it draws its overlays into.
class AppUIDrawContext final : public UIDrawContext {
 public:
  using UIDrawContext::UIDrawContext;
};

}  // namespace kuv::ui
