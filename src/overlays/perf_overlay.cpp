#include "overlays/perf_overlay.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "app_options.h"

namespace qel {

namespace {

PerfOverlay* program_perf_overlay = nullptr;

}  // namespace

PerfOverlay* ProgramPerfOverlay() { return program_perf_overlay; }
void SetProgramPerfOverlay(PerfOverlay* overlay) { program_perf_overlay = overlay; }

PerfOverlay::PerfOverlay(kuv::ui::ImGuiDrawer* drawer, std::function<float()> window_pixel_height)
    : ImGuiDialog(drawer), window_pixel_height_(std::move(window_pixel_height)) {}

// The drawer deletes its dialogs without closing them: the pointer must not
// outlive the overlay either way.
PerfOverlay::~PerfOverlay() {
  if (program_perf_overlay == this) program_perf_overlay = nullptr;
}

void PerfOverlay::OnClose() {
  if (program_perf_overlay == this) program_perf_overlay = nullptr;
}

float PerfOverlay::UiScale() const {
  const float pixels = window_pixel_height_ ? window_pixel_height_() : 0.0f;
  return pixels > 0.0f ? std::clamp(pixels / 1080.0f, 1.0f, 4.0f) : 1.0f;
}

void PerfOverlay::OnDraw(ImGuiIO& io) {
  if (!FLAGS_qel_show_fps_storage_()) return;
  const float scale = UiScale();
  ImGui::SetNextWindowPos(ImVec2(10.0f * scale, 10.0f * scale), ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(0.85f);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                      ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs;
  if (ImGui::Begin("##qel_perf_overlay", nullptr, kFlags)) {
    ImGui::SetWindowFontScale(scale);
    ImGui::Text("UI: %.1f fps", static_cast<double>(io.Framerate));
  }
  ImGui::End();
}

void ShaderPrepOverlay::OnDraw(ImGuiIO&) {}

void ShaderPrepOverlay::OnClose() {}

}  // namespace qel
