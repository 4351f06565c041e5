/*
 * Parses a comma-separated list of frame numbers into a set, turning each item it cannot use into
 * a warning line instead of failing the whole list.
 */
#include "native_graphics/hooks/frame/capture_frame_list.h"

#include <charconv>

#include <fmt/format.h>

namespace qel::native {
namespace {

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Empty when the item is a frame number, else why it is not.
std::string WhyNoFrame(std::string_view item, std::uint64_t& frame) {
  if (item.empty()) return "an empty item";
  for (const char c : item) {
    if (c < '0' || c > '9') return "not a whole decimal number";
  }
  // Only digits get this far, so a failure means overflow: 18446744073709551616 is one more than
  // 64 bits can hold.
  const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), frame);
  if (error != std::errc() || end != item.data() + item.size()) return "past the largest frame number";
  if (frame == 0) return "frames count from 1";
  return {};
}

}  // namespace

CaptureFrameList ParseCaptureFrameList(std::string_view list) {
  CaptureFrameList parsed;
  // A blank list gives no refusals, whereas a lone comma separates two empty items and gives two.
  if (Trimmed(list).empty()) return parsed;
  // From "5, 7,,x" this keeps 5 and 7 and refuses the empty item and x.
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    const std::string_view item =
        Trimmed(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
    std::uint64_t frame = 0;
    if (const std::string why = WhyNoFrame(item, frame); why.empty()) {
      parsed.frames.insert(frame);
    } else {
      parsed.refusals.push_back(
          fmt::format("Native demo frame capture: '{}' in qel_demo_capture_frames names no frame ({}); it is left out",
                      item, why));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parsed;
}

}  // namespace qel::native
