#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "kuv/ui/imgui_drawer.h"

namespace kuv {
class LogCaptureSink;
}

namespace kuv::ui {

// The runtime's log console: the records of a LogCaptureSink, filtered by
// level and text. New records are copied once, under the sink's ring lock.
class ConsoleDialog final : public ImGuiDialog {
 public:
  ConsoleDialog(ImGuiDrawer* drawer, std::shared_ptr<LogCaptureSink> sink);
  ~ConsoleDialog() override;

  // Copies the records captured since the last call; the dialog does this
  // every frame.
  void Refresh();
  std::size_t line_count() const { return lines_.size(); }

  // The lines wrap at the window's edge, so every line shows whole; only
  // those in view are drawn. `top` and `bottom` bound the view, in the
  // list's own coordinates; answers the list's height. Used by OnDraw
  // inside the list's child window; a test calls it in a window of its own.
  float DrawWrappedLines(float top, float bottom);

 protected:
  void OnDraw(ImGuiIO& io) override;

 private:
  struct Line {
    int level = 0;
    std::string logger;
    std::string text;
    // The line's wrapped height with spacing, at `wrapped_at` wide.
    float height = 0.0f;
    float wrapped_at = -1.0f;
  };
  bool Shown(const Line& line) const;

  std::shared_ptr<LogCaptureSink> sink_;
  std::deque<Line> lines_;
  // The sink's `total` at the last copy.
  std::uint64_t seen_total_ = 0;
  int minimum_level_ = 0;
  std::array<char, 128> filter_{};
  bool follow_newest_ = true;
};

}  // namespace kuv::ui
