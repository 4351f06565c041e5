#pragma once

#include <imgui.h>

#include "kuv/ui/imgui_drawer.h"

namespace qel::native::test {

// A window at the top left corner that shows some text.
class TextDialog final : public kuv::ui::ImGuiDialog {
 public:
  explicit TextDialog(kuv::ui::ImGuiDrawer* drawer) : ImGuiDialog(drawer) {}

 protected:
  void OnDraw(ImGuiIO&) override {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(100.0f, 100.0f));
    ImGui::Begin("Overlay");
    ImGui::Text("drawn");
    ImGui::End();
  }
};

}  // namespace qel::native::test
