#pragma once

// The files of one shadow frame: the native and guest images, the scene
// images, the two draw lists and the frame file, written in that order
// under "<prefix>.<frame>". Render-helper thread, without the bridge locks.

#include <cstdint>
#include <string>
#include <vector>

#include "native_graphics/backend/native_draw_list_recorder.h"
#include "native_graphics/hooks/frame/guest_word_restore.h"

namespace qel::native {

// What the comparison leaves out, in the frame file's order.
extern const char* const kShadowExcluded[4];

struct NativeShadowFrameFiles {
  std::string prefix;
  std::uint64_t frame = 0;
  std::uint32_t owner = 0;
  std::uint32_t renderer = 0;
  std::uint32_t views = 0;
  std::uint32_t serial = 0;
  std::uint64_t tick = 0;
  float fraction = 0.0f;
  std::uint32_t steps = 0;
  bool unlocked = false;
  bool interpolate = false;
  bool tick_frame = false;
  // BMP files; empty when not taken.
  std::vector<std::uint8_t> native_image;
  std::vector<std::uint8_t> guest_image;
  std::vector<std::uint8_t> native_scene;
  std::vector<std::uint8_t> guest_scene;
  std::vector<NativeDrawListRecorder::Entry> native_draws;
  std::vector<NativeDrawListRecorder::Entry> guest_draws;
  // Empty: none.
  std::string guest_error;
  std::string scene_error;
  std::uint64_t tone_holds = 0;
  std::uint64_t lifetime_holds = 0;
  std::vector<RestoredGuestRange> restored;
  std::uint64_t samplers_restored = 0;
};

// "<prefix>.<frame>" + suffix.
std::string ShadowFilePath(const std::string& prefix, std::uint64_t frame, const char* suffix);

// Creates or truncates the file (others may read and write it meanwhile)
// and writes every byte; "shadow render write failed: <path>" on any
// failure.
void WriteShadowFile(const std::string& path, const std::string& bytes);

// The frame file's one line.
std::string ShadowFrameFileText(const NativeShadowFrameFiles& files);

// The prefix's directories, then the seven files in order; the first
// failure stops the rest and passes on (the files written stay).
void WriteShadowFrameFiles(const NativeShadowFrameFiles& files);

}  // namespace qel::native
