/*
 * Draws the pill straight into the window's draw list, sized from the measured text, then reserves
 * its space with a dummy item, because draw-list calls do not move the layout cursor.
 */
#include "ui_style/ui_badge.h"

#include <imgui.h>

namespace qel {

void DrawBadge(const char* text, const ImVec4& colour, bool filled, float scale) {
  const ImVec2 inset(7.0f * scale, 2.0f * scale);
  const ImVec2 text_size = ImGui::CalcTextSize(text);
  const float pill_height = text_size.y + 2.0f * 2.0f * scale;
  const float frame_height = ImGui::GetFrameHeight();
  ImVec2 top_left = ImGui::GetCursorScreenPos();
  // Centres the pill in the line: text 16 high at scale 1 gives a pill of 20, moved down 2 in a
  // frame of 24.
  top_left.y += (frame_height - pill_height) * 0.5f;
  const ImVec2 bottom_right(top_left.x + text_size.x + 2.0f * inset.x, top_left.y + pill_height);
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImVec4 shade = colour;
  // Outlined text takes the colour unfaded; only the copy in shade loses alpha.
  ImU32 text_colour = ImGui::GetColorU32(colour);
  if (filled) {
    shade.w *= 0.95f;
    list->AddRectFilled(top_left, bottom_right, ImGui::GetColorU32(shade), pill_height * 0.5f);
    text_colour = 0xff0c0e0c;
  } else {
    shade.w *= 0.9f;
    list->AddRect(top_left, bottom_right, ImGui::GetColorU32(shade), pill_height * 0.5f, 0, 1.2f * scale);
  }
  list->AddText(ImVec2(top_left.x + inset.x, top_left.y + inset.y), text_colour, text);
  ImGui::Dummy(ImVec2(bottom_right.x - top_left.x, frame_height));
}

}  // namespace qel
