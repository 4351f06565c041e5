#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/console_service.h"
#include "kuv/ui/imgui_drawer.h"

namespace qel::console {

// The developer console's window: a panel along the top of the game window
// showing the service's output and an input line whose commands go to the
// service. Hidden until made visible. UI thread only.
class ConsoleDialog final : public kuv::ui::ImGuiDialog {
 public:
  static constexpr std::size_t kInputBytes = 1024;

  ConsoleDialog(kuv::ui::ImGuiDrawer* drawer, std::function<void(bool)> visibility_changed,
                std::function<float()> window_pixel_height);
  ~ConsoleDialog() override;

  bool visible() const { return visible_; }
  // No effect when unchanged; otherwise the input line gets the focus on the
  // next frame and the visibility callback runs once.
  void SetVisible(bool visible);

 protected:
  void OnDraw(ImGuiIO& io) override;

 private:
  float UiScale(const ImGuiIO& io) const;
  void DrawOutput(float input_height);
  void DrawInput();

  std::function<void(bool)> visibility_changed_;
  std::function<float()> window_pixel_height_;
  bool visible_ = false;
  bool focus_request_ = false;
  bool follow_newest_ = true;
  char input_[kInputBytes] = {};
  std::string hint_;
  std::int32_t completion_cycle_ = 0;
  std::vector<ScrollbackLine> lines_;
  std::uint64_t seen_generation_ = 0;
  std::uint64_t drawn_generation_ = 0;
};

// The program's console window; null before it is created and after it is
// destroyed. UI thread only.
ConsoleDialog* ProgramConsoleDialog();
void SetProgramConsoleDialog(ConsoleDialog* dialog);

}  // namespace qel::console
