#pragma once

// The widths of a row of segmented buttons from their labels' measured
// widths, so that no label is clipped. Portable.

#include <span>
#include <vector>

namespace qel {

// Equal shares of `room` (less the gaps) when every label with its frame
// padding on both sides fits a share; otherwise each button is as wide as
// its label and padding, with what room is left shared out equally.
std::vector<float> SegmentWidths(std::span<const float> label_widths, float room, float gap, float padding);

}  // namespace qel
