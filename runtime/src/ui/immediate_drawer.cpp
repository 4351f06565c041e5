/*
 * Keeps the draw context that is current between Begin and End, along with the attached presenter.
 * ScissorToRenderTarget relies on Begin having run, since it needs both the target size and the
 * coordinate size to turn a draw's scissor into target pixels.
 */
#include "kuv/ui/immediate_drawer.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace kuv::ui {

void ImmediateDrawer::Begin(UIDrawContext& context, float coordinate_width, float coordinate_height) {
  draw_context_ = &context;
  coordinate_width_ = coordinate_width;
  coordinate_height_ = coordinate_height;
}

void ImmediateDrawer::End() { draw_context_ = nullptr; }

void ImmediateDrawer::SetPresenter(Presenter* presenter) {
  if (presenter == presenter_) return;
  // The leave hook runs while presenter_ still holds the old presenter, the enter hook once it
  // holds the new one.
  if (presenter_) OnLeavePresenter();
  presenter_ = presenter;
  if (presenter_) OnEnterPresenter();
}

bool ImmediateDrawer::ScissorToRenderTarget(const ImmediateDraw& draw, std::int32_t& left, std::int32_t& top,
                                            std::uint32_t& width, std::uint32_t& height) const {
  if (!draw_context_) return false;
  const double target_width = draw_context_->width();
  const double target_height = draw_context_->height();
  if (target_width <= 0.0 || target_height <= 0.0) return false;
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = target_width;
  double y1 = target_height;
  if (draw.scissor) {
    if (!(coordinate_width_ > 0.0f) || !(coordinate_height_ > 0.0f)) return false;
    for (const float edge : {draw.scissor_left, draw.scissor_top, draw.scissor_right, draw.scissor_bottom}) {
      if (!std::isfinite(edge)) return false;
    }
    // A 1920 pixel target over 1280 units gives a scale of 1.5: edges 10.5 and 21 become 15.75 and
    // 31.5, so left is 15 and width is 32 - 15 = 17.
    const double scale_x = target_width / coordinate_width_;
    const double scale_y = target_height / coordinate_height_;
    // Whole pixels that the rectangle touches.
    x0 = std::max(0.0, std::floor(draw.scissor_left * scale_x));
    y0 = std::max(0.0, std::floor(draw.scissor_top * scale_y));
    x1 = std::min(target_width, std::ceil(draw.scissor_right * scale_x));
    y1 = std::min(target_height, std::ceil(draw.scissor_bottom * scale_y));
    // A rectangle wholly outside the target is empty after clamping and ends here.
    if (!(x1 > x0) || !(y1 > y0)) return false;
  }
  left = static_cast<std::int32_t>(x0);
  top = static_cast<std::int32_t>(y0);
  width = static_cast<std::uint32_t>(x1 - x0);
  height = static_cast<std::uint32_t>(y1 - y0);
  return true;
}

}  // namespace kuv::ui
