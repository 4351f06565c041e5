#include "settings/settings_segment_widths.h"

#include <algorithm>

namespace qel {

std::vector<float> SegmentWidths(std::span<const float> label_widths, float room, float gap, float padding) {
  const std::size_t count = label_widths.size();
  if (count == 0) return {};
  const float buttons = room - gap * static_cast<float>(count - 1);
  std::vector<float> widths;
  widths.reserve(count);
  float needed = 0.0f;
  float widest = 0.0f;
  for (const float label : label_widths) {
    widths.push_back(label + 2.0f * padding);
    needed += widths.back();
    widest = std::max(widest, widths.back());
  }
  const float share = buttons / static_cast<float>(count);
  if (share >= widest) return std::vector<float>(count, share);
  const float spare = std::max(0.0f, buttons - needed) / static_cast<float>(count);
  for (float& width : widths) width += spare;
  return widths;
}

}  // namespace qel
