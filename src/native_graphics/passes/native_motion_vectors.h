#pragma once

// A view's motion vectors for temporal upscaling: what the full frame's host
// asks for, the counters kept across views and the line that reports them.
// The pass that draws them is not built yet: RecordNativeMotionVectors gives
// no result, so the host's decline line says why. Render-helper thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "native_graphics/passes/native_frame_host.h"
#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {

class NativeRenderBackend;
class NativeBackendRecorder;
class NativeDepthTarget;

// One draw whose previous transform the velocity pass reads.
struct NativeMotionVelocityDraw {
  std::uint32_t object = 0;
  std::array<float, 16> previous_world{};
  std::array<float, 16> world{};
};

// What persists between views and frames.
struct NativeMotionVectors {
  std::uint64_t records = 0;
  std::uint64_t resets = 0;
  // 0 none, 1 first, 2 gap, 3 viewport, 4 size, 5 cut, 6 invalid.
  std::uint32_t last_reset = 0;
  std::uint64_t declined = 0;
  std::uint64_t velocity_draws = 0;
  std::uint64_t instances = 0;
  std::uint64_t skipped = 0;
  std::uint64_t scenes = 0;
  std::array<std::uint64_t, 6> reasons{};  // first, gap, viewport, size, cut, invalid
};

struct NativeMotionVectorRequest {
  NativeRenderBackend* backend = nullptr;
  NativeBackendRecorder* recorder = nullptr;
  NativeDepthTarget* depth = nullptr;
  std::uint32_t scene_width = 0;
  std::uint32_t scene_height = 0;
  std::array<float, 4> viewport{};  // left, top, width, height
  float depth_min = 0.0f;
  float depth_max = 1.0f;
  std::uint32_t view = 0;
  std::uint64_t frame = 0;
  NativeViewCamera camera;
  const std::vector<NativeMotionVelocityDraw>* velocity_draws = nullptr;
};

// The process's one state, made on first use.
NativeMotionVectors& NativeMotionVectorsInstance();

// Records the view's motion vectors; a result without a texture when there
// are none. Not built: never a texture.
NativeMotionVectorResult RecordNativeMotionVectors(NativeMotionVectors& state, const NativeMotionVectorRequest& request);

// "none", "first", "gap", "viewport", "size", "cut", "invalid"; "?" else.
const char* NativeMotionResetName(std::uint32_t reason);
// The counters' line after a view recorded its motion vectors.
std::string NativeMotionVectorsLine(const NativeMotionVectors& state, std::size_t this_view_velocity);

}  // namespace qel::native
