#pragma once

#include <functional>

#include "kuv/ui/imgui_drawer.h"

namespace qel {

// The frame-rate overlay in the top-left corner, drawn while qel_show_fps
// is on. Owned by the ImGui drawer.
class PerfOverlay : public kuv::ui::ImGuiDialog {
 public:
  PerfOverlay(kuv::ui::ImGuiDrawer* drawer, std::function<float()> window_pixel_height);
  ~PerfOverlay() override;

 protected:
  void OnDraw(ImGuiIO& io) override;
  // Forgets the program's pointer to this overlay.
  void OnClose() override;

  // Multiplies the overlays' sizes: 1 up to a 1080-pixel window, more above.
  float UiScale() const;

 private:
  std::function<float()> window_pixel_height_;
};

// Shows the progress of shader preparation while there is any; none is
// reported yet, so it draws nothing.
class ShaderPrepOverlay final : public PerfOverlay {
 public:
  using PerfOverlay::PerfOverlay;

 protected:
  void OnDraw(ImGuiIO& io) override;
  void OnClose() override;
};

// The program's performance overlay; null when there is none. UI thread.
PerfOverlay* ProgramPerfOverlay();
void SetProgramPerfOverlay(PerfOverlay* overlay);

}  // namespace qel
