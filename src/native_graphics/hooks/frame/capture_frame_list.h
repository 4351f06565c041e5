#pragma once

// The frame numbers of qel_demo_capture_frames: a comma-separated list of
// decimal frame numbers (frames count from 1), spaces around each allowed.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qel::native {

struct CaptureFrameList {
  std::set<std::uint64_t> frames;
  // One warning line for each item that names no frame, in list order.
  std::vector<std::string> refusals;
};

CaptureFrameList ParseCaptureFrameList(std::string_view list);

}  // namespace qel::native
