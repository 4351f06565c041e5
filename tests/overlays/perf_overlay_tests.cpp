/*
 * Draws the performance and shader preparation overlays through a real ImGuiDrawer with no window
 * behind it and judges them by the vertices they leave. Each drawing test runs a few frames, then
 * LastFrame measures how far right and down the last one reached. The remaining tests follow the
 * program-wide overlay pointer when an overlay closes or is deleted. The frame rate option is
 * global, so the tests that turn it on also turn it off.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <memory>

#include "app_options.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/ui_draw_context.h"
#include "overlays/perf_overlay.h"
#include "ui_style/ui_fonts.h"

namespace qel {
namespace {

const kuv::ui::AppUIDrawContext kTarget(nullptr, 1280, 720);

struct DrawnArea {
  int vertices = 0;
  float right = 0.0f;
  float bottom = 0.0f;
};

// Reads the draw data of the drawer's own ImGui context, so that context is made current for the
// read and the previous one is put back. A frame that drew nothing gives zero vertices and a zero
// extent.
DrawnArea LastFrame(kuv::ui::ImGuiDrawer& drawer) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(drawer.context());
  DrawnArea area;
  if (const ImDrawData* data = ImGui::GetDrawData()) {
    area.vertices = data->TotalVtxCount;
    for (const ImDrawList* list : data->CmdLists) {
      for (const ImDrawVert& v : list->VtxBuffer) {
        area.right = std::max(area.right, v.pos.x);
        area.bottom = std::max(area.bottom, v.pos.y);
      }
    }
  }
  ImGui::SetCurrentContext(previous);
  return area;
}

// Lets a dialog close itself from outside, as the drawer's owner would.
template <typename Overlay>
class Closable final : public Overlay {
 public:
  using Overlay::Overlay;
  // The base is a template parameter, so Close must be named through this-> to be looked up when
  // the template is instantiated.
  void CloseNow() { this->Close(); }
};

TEST(PerfOverlay, DrawsTheFrameRateInTheCornerWhileTheOptionIsOn) {
  struct Case {
    bool show_fps;
    bool drawn;
  };
  const Case cases[] = {{true, true}, {false, false}};
  for (const Case& c : cases) {
    FLAGS_qel_show_fps_storage_() = c.show_fps;
    kuv::ui::ImGuiDrawer drawer(nullptr, 64);
    PerfOverlay overlay(&drawer, [] { return 720.0f; });
    // A window sized to its contents shows from its second frame on.
    for (int frame = 0; frame < 3; ++frame) drawer.Draw(kTarget);
    const DrawnArea area = LastFrame(drawer);
    EXPECT_EQ(area.vertices > 0, c.drawn) << c.show_fps;
    if (c.drawn) {
      EXPECT_LT(area.right, 200.0f);
      EXPECT_LT(area.bottom, 60.0f);
    }
  }
  FLAGS_qel_show_fps_storage_() = false;
}

TEST(ShaderPrepOverlay, DrawsOnlyWhileThereIsWorkInTheCorner) {
  kuv::ui::ImGuiDrawer drawer(nullptr, 64);
  ShaderPrepFigures figures;
  // The callback reads figures by reference, so assigning to it below changes what the next Draw
  // shows without rebuilding the overlay.
  ShaderPrepOverlay overlay(&drawer, nullptr, [&] { return figures; });
  for (int frame = 0; frame < 3; ++frame) drawer.Draw(kTarget);
  EXPECT_EQ(LastFrame(drawer).vertices, 0);
  figures = ComputeShaderPrepFigures(true, 10, 4);
  for (int frame = 0; frame < 3; ++frame) drawer.Draw(kTarget);
  const DrawnArea area = LastFrame(drawer);
  EXPECT_GT(area.vertices, 0);
  // On the 1280 by 720 target these bounds place the overlay towards the bottom right.
  EXPECT_GT(area.right, 1000.0f);
  EXPECT_GT(area.bottom, 600.0f);
  figures = ComputeShaderPrepFigures(false, 10, 10);
  for (int frame = 0; frame < 2; ++frame) drawer.Draw(kTarget);
  EXPECT_EQ(LastFrame(drawer).vertices, 0);
}

TEST(PerfOverlay, AFourKWindowDoublesItsSize) {
  FLAGS_qel_show_fps_storage_() = true;
  float right[2] = {};
  const float heights[2] = {1080.0f, 2160.0f};
  for (int i = 0; i < 2; ++i) {
    kuv::ui::ImGuiDrawer drawer(nullptr, 64, [](ImFontAtlas& atlas) { LoadInterfaceFonts(atlas); });
    // The widths come to 1920 and 3840, so both targets are 16:9 and differ only by the factor of
    // two under test.
    const kuv::ui::AppUIDrawContext target(nullptr, static_cast<int>(heights[i] * 16 / 9),
                                           static_cast<int>(heights[i]));
    PerfOverlay overlay(&drawer, [&, i] { return heights[i]; });
    for (int frame = 0; frame < 3; ++frame) drawer.Draw(target);
    right[i] = LastFrame(drawer).right;
  }
  // A tenth of the smaller extent is allowed as slack, so the doubling need not be exact.
  EXPECT_NEAR(right[1], 2.0f * right[0], 0.1f * right[0]);
  FLAGS_qel_show_fps_storage_() = false;
  // UiFonts outlives the test, while both drawers and their font atlases are already gone, so it
  // goes back to its default value.
  UiFonts = {};
}

TEST(PerfOverlay, ClosingClearsTheProgramPointerOnlyWhenItIsThisOverlay) {
  kuv::ui::ImGuiDrawer drawer(nullptr, 64);
  Closable<PerfOverlay> recorded(&drawer, nullptr);
  Closable<PerfOverlay> other(&drawer, nullptr);

  SetProgramPerfOverlay(&recorded);
  // Closing an overlay that was not recorded must leave the pointer to the recorded one alone.
  other.CloseNow();
  EXPECT_EQ(ProgramPerfOverlayForTest(), &recorded);
  recorded.CloseNow();
  EXPECT_EQ(ProgramPerfOverlayForTest(), nullptr);
}

// The drawer deletes its overlays without closing them.
TEST(PerfOverlay, TheDrawerDeletingItsOverlayClearsThePointer) {
  auto drawer = std::make_unique<kuv::ui::ImGuiDrawer>(nullptr, 64);
  auto owned = std::make_unique<PerfOverlay>(drawer.get(), nullptr);
  SetProgramPerfOverlay(owned.get());
  drawer->AddOwnedDialog(std::move(owned));
  drawer.reset();
  EXPECT_EQ(ProgramPerfOverlayForTest(), nullptr);
}

}  // namespace
}  // namespace qel
