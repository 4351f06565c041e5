#pragma once

#include <cstdint>
#include <functional>

#include "kuv/ui/imgui_drawer.h"

namespace kuv::ui {

// What the debug overlay shows of the guest's frames.
struct FrameStats {
  double fps = 0.0;
  double frame_time_ms = 0.0;
  double cpu_time_ms = 0.0;
  double gpu_time_ms = 0.0;
  std::uint64_t frame_count = 0;
};

// A small corner overlay with frame statistics; without a provider it shows
// the UI's own frame rate only.
class DebugOverlayDialog final : public ImGuiDialog {
 public:
  DebugOverlayDialog(ImGuiDrawer* drawer, std::function<FrameStats()> frame_stats_provider);
  void SetFrameStatsProvider(std::function<FrameStats()> provider) { provider_ = std::move(provider); }

 protected:
  void OnDraw(ImGuiIO& io) override;

 private:
  std::function<FrameStats()> provider_;
};

}  // namespace kuv::ui
