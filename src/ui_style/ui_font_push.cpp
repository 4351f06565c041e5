#include "ui_style/ui_font_push.h"

#include <cmath>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui_style/ui_fonts.h"

namespace qel {
namespace {

// ImGui 1.90 draws a font at one size: its rasterised size times its Scale,
// read when the font becomes current. Scale is set only for that moment, so
// the font keeps its own size everywhere else.
void MakeCurrentAtSize(ImFont* font, float size, bool push) {
  const float saved = font->Scale;
  if (std::isfinite(size) && size > 0.0f && font->FontSize > 0.0f) font->Scale = size / font->FontSize;
  if (push) {
    ImGui::PushFont(font);
  } else {
    ImGui::SetCurrentFont(font);
  }
  font->Scale = saved;
}

struct PushedUiFont {
  ImFont* font = nullptr;
  float size = 0.0f;
  int depth = 0;  // ImGui's font stack size right after the push
};

// UI thread only.
std::vector<PushedUiFont>& Pushed() {
  static std::vector<PushedUiFont> pushed;
  return pushed;
}

// Forgets pushes already popped with ImGui::PopFont.
void DropPopped(const ImGuiContext& context) {
  std::vector<PushedUiFont>& pushed = Pushed();
  while (!pushed.empty() && pushed.back().depth > context.FontStack.Size) pushed.pop_back();
}

}  // namespace

void PushUiFont(bool& pushed, UiTextRole role, UiScalePair scale) {
  pushed = false;
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (!UiFonts.fonts_loaded || !context || !context->CurrentWindow) return;
  const UiFontChoice choice = SelectUiFont(role, scale);
  ImFont* font = choice.heading ? UiFonts.heading[choice.index] : UiFonts.body[choice.index];
  DropPopped(*context);
  MakeCurrentAtSize(font, choice.size, true);
  Pushed().push_back({font, choice.size, context->FontStack.Size});
  pushed = true;
}

void PushUiFontAt(ImFont* font, float size) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (font == nullptr || !context) return;
  DropPopped(*context);
  MakeCurrentAtSize(font, size, true);
  Pushed().push_back({font, size, context->FontStack.Size});
}

void PopUiFont() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (!context || context->FontStack.Size == 0) return;
  DropPopped(*context);
  std::vector<PushedUiFont>& pushed = Pushed();
  if (!pushed.empty() && pushed.back().depth == context->FontStack.Size) pushed.pop_back();
  ImGui::PopFont();
  // The font now current may be an enclosing PushUiFont's, which ImGui
  // restores at its rasterised size.
  if (!pushed.empty() && pushed.back().depth == context->FontStack.Size && pushed.back().font == context->Font) {
    MakeCurrentAtSize(pushed.back().font, pushed.back().size, false);
  }
}

}  // namespace qel
