#pragma once

// The pill-shaped badge of the settings rows, the dialog header and the
// console's status line. UI thread, inside an ImGui window.

struct ImVec4;

namespace qel {

// Filled: the colour behind dark text; outlined: a ring and text in the
// colour. Takes a frame-height line of the layout.
void DrawBadge(const char* text, const ImVec4& colour, bool filled, float scale);

}  // namespace qel
