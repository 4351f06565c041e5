/*
 * Decides whether a folder can be started as the game, and turns the display options into the
 * flags that carry them out. The two folder checks look for the same things, one answering yes or
 * no and the other giving a reason to show. The display functions read option storage and set
 * flags by name, so they see only the values set before the call.
 */
#include "startup_defaults.h"

#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include <spdlog/spdlog.h>

#include "app_options.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "kuv/runtime_options.h"
#include "setup/extraction_staging.h"

namespace qel {

bool IsGameFolder(const std::filesystem::path& folder) {
  // An extraction in progress (or cut short) is never a game.
  if (IsExtractionStagingFolder(folder)) return false;
  return std::filesystem::is_regular_file(std::filesystem::status(folder / "default.xex"));
}

std::string WhyNotGameFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  // A missing path may set the error code as well, so absence is tested first to get its own
  // wording.
  if (status.type() == fs::file_type::not_found) return "it does not exist";
  if (error) return "it cannot be read (" + error.message() + ")";
  if (!fs::is_directory(status)) return "it is a file, not a folder";
  if (IsExtractionStagingFolder(folder)) return "it holds an extraction that did not finish";
  const fs::file_status xex = fs::status(folder / "default.xex", error);
  if (xex.type() == fs::file_type::not_found) {
    // If listing the folder fails, the general wording is used rather than a claim that it is
    // empty.
    const bool empty = fs::is_empty(folder, error);
    return !error && empty ? "it is empty" : "it holds no default.xex";
  }
  if (error) return "its default.xex cannot be read (" + error.message() + ")";
  if (fs::is_directory(xex)) return "its default.xex is a folder, not a file";
  if (!fs::is_regular_file(xex)) return "its default.xex is not a file";
  return {};
}

std::filesystem::path DefaultGameFolder(const std::filesystem::path& user_data_root) {
  return user_data_root / "game";
}

void FullscreenFromDisplayMode() {
  kuv::cvar::SetFlagByName("fullscreen", FLAGS_qel_display_mode_storage_() == "borderless" ? "true" : "false");
}

void SetVideoModeFromWindowSize(int width, int height) {
  // 64-bit, because the products below can overflow an int for large sizes.
  const std::int64_t w = width;
  const std::int64_t h = height;
  std::int64_t mode_width = 1280;
  std::int64_t mode_height = 720;
  // An exact 16:9 size is used as it is, even below 720 lines: 640x360 stays 640x360.
  if (w * 9 == h * 16) {
    mode_width = w;
    mode_height = h;
  } else if (h * 16 >= 11520) {
    // Other shapes keep their height from 720 up and get a 16:9 width, rounded down: 1920x1200
    // gives 2133x1200. Lower heights keep the 1280x720 set above.
    mode_width = h * 16 / 9;
    mode_height = h;
  }
  // A mode the option cannot hold would be refused under its own name, not
  // the one the user gave.
  if (mode_width > std::numeric_limits<std::int32_t>::max()) {
    kuv::GetLogger("core")->warn(
        "QELVANE: window_width x window_height {}x{} has no 16:9 video mode (it would be {} wide, past the largest, "
        "{}); the video mode is 1280x720",
        width, height, mode_width, std::numeric_limits<std::int32_t>::max());
    mode_width = 1280;
    mode_height = 720;
  }
  kuv::cvar::SetFlagByName("video_mode_width", std::to_string(mode_width));
  kuv::cvar::SetFlagByName("video_mode_height", std::to_string(mode_height));
}

void ApplyDisplayDefaults() {
  const std::string aspect = FLAGS_qel_aspect_storage_().Get();
  kuv::cvar::SetFlagByName("present_letterbox", aspect == "stretch" ? "false" : "true");
  const std::int32_t width = FLAGS_window_width_storage_();
  const std::int32_t height = FLAGS_window_height_storage_();
  if (width <= 0) return;
  // With any other aspect setting, a 1920x1080 window leaves the video mode flags untouched, while
  // 1920x1200 still sets them.
  const bool keeps_aspect = aspect != "stretch" && aspect != "letterbox";
  const bool exactly_16_9 = height > 0 && std::int64_t{width} * 9 == std::int64_t{height} * 16;
  if (keeps_aspect && exactly_16_9) return;
  SetVideoModeFromWindowSize(width, height);
}

}  // namespace qel
