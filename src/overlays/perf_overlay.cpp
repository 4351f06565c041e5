/*
 * Draws the two ImGui overlays: frame performance at the top left, and shader preparation at the
 * bottom right. Each OnDraw first gets its figures and returns before touching ImGui if there is
 * nothing to show. Otherwise an OverlayFrame sets scale, style and font for the draw, and its
 * destructor takes them back after the window has ended. A plain pointer to the program's
 * performance overlay is kept on the side and is cleared when that overlay closes or is destroyed.
 */
#include "overlays/perf_overlay.h"

#include <imgui.h>

#include <utility>

#include "app_options.h"
#include "kuv/cvar.h"
#include "ui_style/ui_font_push.h"
#include "ui_style/ui_scale.h"
#include "ui_style/ui_style.h"

namespace qel {

namespace {

// Does not own the overlay; whoever sets it must do so from the UI thread, as no lock guards it.
PerfOverlay* program_perf_overlay = nullptr;

constexpr ImVec4 kAccent(0.235f, 0.878f, 0.627f, 1.0f);
// The window fits its content and lets the mouse and keyboard navigation pass, so it cannot take
// focus from what lies beneath.
constexpr ImGuiWindowFlags kOverlayFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                           ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                           ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoMouseInputs |
                                           ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;

// The program's look at the overlay's scale for one draw, with the body font
// and the shared window settings; everything put back at the end.
class OverlayFrame final {
 public:
  // The members are set up in declaration order: the scale first, because the style is built from
  // it, and the pushed-font flag before the body hands it to PushUiFont. An empty height function
  // counts as height 0.
  OverlayFrame(const std::function<float()>& window_pixel_height, const ImGuiIO& io)
      : scale_(ComputeUiScale(window_pixel_height ? window_pixel_height() : 0.0f, io.DisplaySize.y,
                              FLAGS_qel_menu_scale_storage_())),
        style_(scale_.ui_scale) {
    PushUiFont(font_pushed_, UiTextRole::Small, scale_);
    ImGui::SetNextWindowBgAlpha(0.62f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * scale(), 7.0f * scale()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f * scale());
  }
  ~OverlayFrame() {
    // The count must match the two PushStyleVar calls of the constructor; ImGui's style stack is
    // shared with whatever is drawn next.
    ImGui::PopStyleVar(2);
    if (font_pushed_) PopUiFont();
  }
  OverlayFrame(const OverlayFrame&) = delete;
  OverlayFrame& operator=(const OverlayFrame&) = delete;

  float scale() const { return scale_.ui_scale; }
  UiScalePair pair() const { return scale_; }

 private:
  UiScalePair scale_;
  // Put back after the pops above.
  UiStyleScope style_;
  bool font_pushed_ = false;
};

}  // namespace

PerfOverlay* ProgramPerfOverlayForTest() { return program_perf_overlay; }
void SetProgramPerfOverlay(PerfOverlay* overlay) { program_perf_overlay = overlay; }

PerfOverlay::PerfOverlay(kuv::ui::ImGuiDrawer* drawer, std::function<float()> window_pixel_height)
    : ImGuiDialog(drawer), window_pixel_height_(std::move(window_pixel_height)) {}

// The drawer deletes its dialogs without closing them: the pointer must not
// outlive the overlay either way.
PerfOverlay::~PerfOverlay() {
  // The comparison keeps a newer overlay registered when an older one goes away after it.
  if (program_perf_overlay == this) program_perf_overlay = nullptr;
}

void PerfOverlay::OnClose() {
  if (program_perf_overlay == this) program_perf_overlay = nullptr;
}

void PerfOverlay::OnDraw(ImGuiIO& io) {
  if (!FLAGS_qel_show_fps_storage_()) return;
  // Only the Direct3D 12 back ends have GPU timestamps.
  const bool gpu_timing_possible = kuv::cvar::GetFlagByName("qel_native_scene_backend").starts_with("d3d12");
  const PerfFigures figures =
      ComputePerfFigures(GetFrameStats(), FLAGS_qel_perf_overlay_detail_storage_(), gpu_timing_possible);
  // Lives until the end of OnDraw, so its pops come after End and after the item spacing's own
  // pop, the reverse of the pushes.
  const OverlayFrame frame(window_pixel_height_, io);
  const float s = frame.scale();
  ImGui::SetNextWindowPos(ImVec2(10.0f * s, 10.0f * s), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f * s, 3.0f * s));
  // ImGui wants End for each Begin, also when Begin returns false, so End stands outside the
  // block.
  if (ImGui::Begin("##qel_perf", nullptr, kOverlayFlags)) {
    if (figures.shows_rate) {
      {
        // The inner block ends the heading font before the "FPS" label is drawn.
        const UiFontScope heading(UiTextRole::Heading, frame.pair());
        // Frames per second from the mean time: 16.67 ms gives 60. The shows_rate test has ruled
        // out a division by 0.
        ImGui::TextColored(kAccent, "%.0f", 1000.0 / figures.average_ms);
      }
      ImGui::SameLine();
      ImGui::AlignTextToFramePadding();
      ImGui::TextDisabled("FPS");
      ImGui::SameLine();
      ImGui::Text("%.2f ms", figures.average_ms);
    } else {
      ImGui::TextDisabled("Waiting for frames");
    }
    if (figures.shows_graph) {
      ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.0f, 0.0f, 0.0f, 0.35f));
      ImGui::PlotLines("##frametimes", figures.values.data(), static_cast<int>(figures.count), 0, nullptr, 0.0f,
                       figures.graph_max_ms, ImVec2(200.0f * s, 38.0f * s));
      ImGui::PopStyleColor();
      ImGui::TextDisabled("worst %.1f ms  (last 60 frames)", static_cast<double>(figures.worst_ms));
    }
    if (figures.shows_times) {
      ImGui::Text("CPU %.2f ms", static_cast<double>(figures.cpu_ms));
      if (figures.gpu_line == PerfFigures::GpuLine::kTime) {
        ImGui::SameLine();
        ImGui::Text("GPU %.2f ms", static_cast<double>(figures.gpu_ms));
      } else if (figures.gpu_line == PerfFigures::GpuLine::kHint) {
        ImGui::SameLine();
        ImGui::TextDisabled("GPU: turn on GPU timing");
      }
    }
  }
  ImGui::End();
  ImGui::PopStyleVar();
}

ShaderPrepOverlay::ShaderPrepOverlay(kuv::ui::ImGuiDrawer* drawer, std::function<float()> window_pixel_height,
                                     std::function<ShaderPrepFigures()> status)
    : ImGuiDialog(drawer), window_pixel_height_(std::move(window_pixel_height)), status_(std::move(status)) {}

void ShaderPrepOverlay::OnDraw(ImGuiIO& io) {
  // Without a status function the default figures have shown = false, and nothing is drawn.
  const ShaderPrepFigures figures = status_ ? status_() : ShaderPrepFigures{};
  if (!figures.shown) return;
  const OverlayFrame frame(window_pixel_height_, io);
  const float s = frame.scale();
  // The pivot (1, 1) anchors the window's bottom-right corner, so it grows up and to the left as
  // its text gets longer.
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x - 12.0f * s, io.DisplaySize.y - 12.0f * s), ImGuiCond_Always,
                          ImVec2(1.0f, 1.0f));
  if (ImGui::Begin("##qel_shader_prep", nullptr, kOverlayFlags)) {
    ImGui::TextUnformatted("Preparing shaders (first run)");
    ImGui::ProgressBar(figures.fraction, ImVec2(220.0f * s, 0.0f), "");
    ImGui::TextDisabled("%u / %u", figures.done, figures.total);
  }
  ImGui::End();
}

}  // namespace qel
