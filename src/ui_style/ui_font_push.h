#pragma once

// Pushes the interface font for a text role at the current UI scale. UI
// thread, inside an ImGui frame.

#include "ui_style/ui_font_selection.h"

struct ImFont;

namespace qel {

// When every interface font loaded, pushes the font SelectUiFont names,
// scaled from its rasterised size to the chosen size, and sets `pushed`;
// otherwise pushes nothing and clears it. A caller that gets true calls
// PopUiFont once when its text is done (a plain ImGui::PopFont also works,
// but an enclosing PushUiFont then loses its scaled size).
void PushUiFont(bool& pushed, UiTextRole role, UiScalePair scale);
void PopUiFont();
// Pushes `font` drawn at `size` ImGui units, popped with PopUiFont.
void PushUiFontAt(ImFont* font, float size);

// PushUiFont for a scope.
class UiFontScope final {
 public:
  UiFontScope(UiTextRole role, UiScalePair scale) { PushUiFont(pushed_, role, scale); }
  ~UiFontScope() {
    if (pushed_) PopUiFont();
  }
  UiFontScope(const UiFontScope&) = delete;
  UiFontScope& operator=(const UiFontScope&) = delete;

  bool pushed() const { return pushed_; }

 private:
  bool pushed_ = false;
};

}  // namespace qel
