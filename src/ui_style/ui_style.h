#pragma once

struct ImGuiStyle;

namespace qel {

// Writes the program's look into `style`: its sizes, scaled by `scale`
// (ImGuiStyle::ScaleAllSizes, which also scales sizes not set here), then
// its colours, unscaled. Fields and colour slots it does not set keep their
// values. The program's own windows apply it around their drawing and put
// the previous style back; the global style stays the runtime's.
void ApplyUiStyle(ImGuiStyle& style, float scale);

}  // namespace qel
