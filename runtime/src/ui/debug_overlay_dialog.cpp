#include "kuv/ui/debug_overlay_dialog.h"

#include <imgui.h>

namespace kuv::ui {

DebugOverlayDialog::DebugOverlayDialog(ImGuiDrawer* drawer, std::function<FrameStats()> frame_stats_provider)
    : ImGuiDialog(drawer), provider_(std::move(frame_stats_provider)) {}

void DebugOverlayDialog::OnDraw(ImGuiIO& io) {
  const float scale = imgui_drawer() ? imgui_drawer()->ui_style().scale : 1.0f;
  const float alpha = imgui_drawer() ? imgui_drawer()->ui_style().overlay_alpha : 0.85f;
  ImGui::SetNextWindowPos(ImVec2(10.0f * scale, 10.0f * scale), ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(alpha);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                      ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs;
  if (ImGui::Begin("##kuv_debug_overlay", nullptr, kFlags)) {
    if (provider_) {
      const FrameStats stats = provider_();
      ImGui::Text("Frame rate: %.1f fps", stats.fps);
      ImGui::Text("Frame time: %.2f ms", stats.frame_time_ms);
      ImGui::Text("CPU: %.2f ms  GPU: %.2f ms", stats.cpu_time_ms, stats.gpu_time_ms);
      ImGui::Text("Frames: %llu", static_cast<unsigned long long>(stats.frame_count));
      ImGui::Separator();
    }
    ImGui::Text("UI: %.1f fps", static_cast<double>(io.Framerate));
  }
  ImGui::End();
}

}  // namespace kuv::ui
