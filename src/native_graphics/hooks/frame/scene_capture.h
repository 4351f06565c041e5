#pragma once

// Scene captures: when qel_native_scene_capture names a prefix, the first
// three scenes that drew natively are written as "<prefix>.<n>.bmp" at their
// end, with the depth and visibility lines. Bridge mutex held.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "native_graphics/hooks/frame/native_full_scene.h"

namespace qel::native {

inline constexpr std::uint32_t kMaxSceneCaptures = 3;

// Catches and logs its own failures ("Native scene capture: {}"); a failed
// capture uses up its number.
void CaptureSceneLocked(NativeFullSceneState& state, const NativeSceneServices& services, const std::string& prefix,
                        std::uint32_t owner);

// The BMP of the scene's output surface; "this scene has no output surface
// to capture" when it has none.
std::vector<std::uint8_t> CaptureSceneOutputLocked(const NativeSceneServices& services, NativeFullScene& scene);

// Creates the file and writes all bytes, failing when it exists already
// (`exists_text`) in the same step as the creation, so a file made by
// someone else in between is never overwritten; any other failure throws
// `failed_text`.
void WriteNewCaptureFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         const char* exists_text = "native capture path already exists",
                         const char* failed_text = "cannot write native scene capture");

}  // namespace qel::native
