#pragma once

#include <functional>

#include "kuv/ui/imgui_drawer.h"
#include "overlays/overlay_figures.h"

namespace qel {

// The performance overlay in the top-left corner while qel_show_fps is on:
// frame rate and time, with qel_perf_overlay_detail 1 a frame-time graph
// and the worst frame, with 2 the CPU and GPU times. Never takes input.
// Owned by the ImGui drawer.
class PerfOverlay : public kuv::ui::ImGuiDialog {
 public:
  PerfOverlay(kuv::ui::ImGuiDrawer* drawer, std::function<float()> window_pixel_height);
  ~PerfOverlay() override;

 protected:
  void OnDraw(ImGuiIO& io) override;
  // Forgets the program's pointer to this overlay.
  void OnClose() override;

 private:
  std::function<float()> window_pixel_height_;
};

// The progress of the first-run shader precompile in the bottom-right
// corner while it runs and has work. `status` gives this frame's figures.
class ShaderPrepOverlay final : public kuv::ui::ImGuiDialog {
 public:
  ShaderPrepOverlay(kuv::ui::ImGuiDrawer* drawer, std::function<float()> window_pixel_height,
                    std::function<ShaderPrepFigures()> status);

 protected:
  void OnDraw(ImGuiIO& io) override;

 private:
  std::function<float()> window_pixel_height_;
  std::function<ShaderPrepFigures()> status_;
};

// The program's performance overlay; null when there is none. UI thread.
PerfOverlay* ProgramPerfOverlayForTest();
void SetProgramPerfOverlay(PerfOverlay* overlay);

}  // namespace qel
