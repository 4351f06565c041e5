#pragma once

#include <imgui.h>

namespace qel {

// Writes the program's look into `style`: its sizes, scaled by `scale`
// (ImGuiStyle::ScaleAllSizes, which also scales sizes not set here), then
// its colours, unscaled. Fields and colour slots it does not set keep their
// values. The program's own windows apply it around their drawing and put
// the previous style back; the global style stays the runtime's.
void ApplyUiStyle(ImGuiStyle& style, float scale);

// The program's look at `scale` on the current context's style for a
// scope; the style before it comes back however the scope is left.
class UiStyleScope final {
 public:
  explicit UiStyleScope(float scale) : saved_(ImGui::GetStyle()) { ApplyUiStyle(ImGui::GetStyle(), scale); }
  ~UiStyleScope() { ImGui::GetStyle() = saved_; }
  UiStyleScope(const UiStyleScope&) = delete;
  UiStyleScope& operator=(const UiStyleScope&) = delete;

 private:
  ImGuiStyle saved_;
};

}  // namespace qel
