#include <gtest/gtest.h>

#include <imgui.h>

#include <string>
#include <vector>

#include "console/console_dialog.h"
#include "console/console_service.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/key_event.h"
#include "kuv/ui/ui_draw_context.h"
#include "kuv/ui/virtual_key.h"

namespace qel::console {
namespace {

const kuv::ui::AppUIDrawContext kTarget(nullptr, 1280, 720);

int LastFrameVertices(kuv::ui::ImGuiDrawer& drawer) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(drawer.context());
  const ImDrawData* data = ImGui::GetDrawData();
  const int vertices = data ? data->TotalVtxCount : 0;
  ImGui::SetCurrentContext(previous);
  return vertices;
}

void Type(kuv::ui::ImGuiDrawer& drawer, const std::string& text) {
  for (const char c : text) {
    kuv::ui::KeyEvent e;
    e.virtual_key = static_cast<unsigned char>(c);
    drawer.OnKeyChar(e);
  }
}

void PressEnter(kuv::ui::ImGuiDrawer& drawer) {
  kuv::ui::KeyEvent e;
  e.virtual_key = kuv::ui::vk::kReturn;
  drawer.OnKeyDown(e);
  drawer.Draw(kTarget);
  drawer.OnKeyUp(e);
  drawer.Draw(kTarget);
}

TEST(ConsoleDialog, VisibilityChangesCallBackOncePerChange) {
  kuv::ui::ImGuiDrawer drawer(nullptr, 64);
  std::vector<bool> changes;
  ConsoleDialog dialog(
      &drawer, [&](bool v) { changes.push_back(v); }, [] { return 720.0f; });
  EXPECT_FALSE(dialog.visible());
  struct Step {
    bool set;
    std::vector<bool> changes_after;
  };
  const Step steps[] = {
      {false, {}},
      {true, {true}},
      {true, {true}},
      {false, {true, false}},
      {false, {true, false}},
      {true, {true, false, true}},
  };
  for (const Step& s : steps) {
    dialog.SetVisible(s.set);
    EXPECT_EQ(dialog.visible(), s.set);
    EXPECT_EQ(changes, s.changes_after);
  }
}

TEST(ConsoleDialog, DrawsOnlyWhileVisibleAndRunsTypedCommands) {
  std::vector<int> requests;
  Service& service = Service::Instance();
  service.Initialize({}, {}, [&](int v) { requests.push_back(v); });

  kuv::ui::ImGuiDrawer drawer(nullptr, 64);
  ConsoleDialog dialog(&drawer, {}, [] { return 720.0f; });
  SetProgramConsoleDialog(&dialog);
  drawer.Draw(kTarget);
  EXPECT_EQ(LastFrameVertices(drawer), 0) << "hidden: nothing drawn";

  dialog.SetVisible(true);
  drawer.Draw(kTarget);
  drawer.Draw(kTarget);
  EXPECT_GT(LastFrameVertices(drawer), 0);

  // The toggle key's character never reaches the line.
  Type(drawer, "console` close~");
  drawer.Draw(kTarget);
  PressEnter(drawer);
  EXPECT_EQ(requests, std::vector<int>{0});

  std::vector<ScrollbackLine> lines;
  service.CopyScrollback(~0ull, lines, Service::kScrollbackLimit);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, "] console close");

  // The line was emptied: a second Enter submits nothing.
  PressEnter(drawer);
  EXPECT_EQ(requests.size(), 1u);

  dialog.SetVisible(false);
  drawer.Draw(kTarget);
  EXPECT_EQ(LastFrameVertices(drawer), 0);
  EXPECT_EQ(ProgramConsoleDialog(), &dialog);
}

TEST(ConsoleDialog, DestructionClearsTheProgramPointer) {
  kuv::ui::ImGuiDrawer drawer(nullptr, 64);
  auto dialog = std::make_unique<ConsoleDialog>(&drawer, nullptr, nullptr);
  SetProgramConsoleDialog(dialog.get());
  dialog.reset();
  EXPECT_EQ(ProgramConsoleDialog(), nullptr);
}

}  // namespace
}  // namespace qel::console
