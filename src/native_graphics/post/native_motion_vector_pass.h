#pragma once

// Per-view motion vectors for temporal upscaling: a full-screen pass that
// reprojects every pixel through the scene depth into the previous camera,
// then the moving models drawn again with their previous transforms on top,
// into one R16G16_FLOAT target; and a debug view of that target over the
// output. The full frame's recording thread only.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/post/native_motion_history.h"
#include "native_graphics/resources/native_indexed_mesh.h"

namespace qel::native {

inline constexpr std::uint32_t kNativeMotionTargetFormat = 34;  // R16G16_FLOAT
inline constexpr std::uint32_t kNativeMotionPaletteMatrices = 68;
inline constexpr std::uint32_t kNativeMotionInstanceRun = 1024;
inline constexpr std::uint32_t kNativeMotionInstanceStream = 15;

// A model drawn again with its previous transform. Kind 0 rigid, 1 skinned,
// 2 instanced; any other value is drawn as rigid.
struct NativeMotionVelocityDraw {
  std::uint8_t kind = 0;
  // Null: skipped.
  std::shared_ptr<const NativeRetainedDraw> retained_draw;
  // Row-major.
  std::array<float, 16> world{};
  std::array<float, 16> previous_world{};
  // float4x3 bone matrices, 12 floats each, as three columns of four.
  std::shared_ptr<const std::vector<float>> palette;
  std::shared_ptr<const std::vector<float>> previous_palette;
  // Skinned: 1 when the draw's own vertex shader reads BLENDWEIGHT.
  std::uint8_t weights_allowed = 1;
};

using NativeMotionVelocityDraws = std::vector<NativeMotionVelocityDraw>;

struct NativeMotionVectorResult {
  // Null when the request was declined.
  std::shared_ptr<NativeBackendTexture> motion_texture;
  // The upscaler discards its history for the view.
  bool reset = true;
  std::array<float, 16> view_projection{};
  float near_plane = 0.0f;
  float far_plane = 0.0f;
  float field_of_view = 0.0f;
};

struct NativeMotionCamera {
  // Row-major.
  std::array<float, 16> projection{};
  std::array<float, 16> view{};
};

struct NativeMotionVectorRequest {
  NativeRenderBackend* backend = nullptr;
  NativeBackendRecorder* recorder = nullptr;
  NativeBackendRenderTarget* scene_depth = nullptr;
  std::uint32_t depth_format = 0;
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
  NativeBackendViewport viewport;
  std::uint32_t view_key = 0;
  std::uint64_t frame = 0;
  std::optional<NativeMotionCamera> camera;
  std::shared_ptr<const NativeMotionVelocityDraws> velocity_draws;
};

struct NativeMotionVectorResources {
  NativeMotionVectorResources() = default;
  NativeMotionVectorResources(const NativeMotionVectorResources&) = delete;
  NativeMotionVectorResources& operator=(const NativeMotionVectorResources&) = delete;
  ~NativeMotionVectorResources();

  std::shared_ptr<NativeBackendRenderTarget> target;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::unique_ptr<NativeBackendBuffer> triangle;
  std::vector<std::uint8_t> triangle_shader;
  std::vector<std::uint8_t> camera_shader;
  std::vector<std::uint8_t> velocity_pixel_shader;
  std::vector<std::uint8_t> debug_shader;
  // Pipelines belong to the back end's cache.
  NativeBackendPipeline* camera_pipeline = nullptr;
  std::map<std::uint32_t, NativeBackendPipeline*> debug_pipelines;
  // {weighted, index type, kind}
  std::map<std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>, std::vector<std::uint8_t>> velocity_shaders;
  // {depth format, layout key, weighted, index type, kind}
  std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint8_t, std::uint32_t, std::uint32_t>,
           NativeBackendPipeline*>
      velocity_pipelines;
};

class NativeMotionVectors {
 public:
  NativeMotionVectors() = default;
  NativeMotionVectors(const NativeMotionVectors&) = delete;
  NativeMotionVectors& operator=(const NativeMotionVectors&) = delete;
  ~NativeMotionVectors();

  // Remakes the resources (and empties the history) for another back end.
  void EnsureResources(NativeRenderBackend& backend);
  // Before the back end the resources were made for goes away.
  void ReleaseResources();
  NativeBackendPipeline* CameraPipeline();
  NativeBackendPipeline* DebugPipeline(std::uint32_t format);
  // Null when the record cannot take a velocity variant.
  NativeBackendPipeline* VelocityPipeline(std::uint8_t kind, const NativeMotionVelocityDraw& record,
                                          std::uint32_t depth_format, bool& weighted);

  std::unique_ptr<NativeMotionVectorResources> resources;
  NativeRenderBackend* backend = nullptr;
  NativeMotionHistory history;
  NativeMotionResetReason last_reset = NativeMotionResetReason::First;
  std::uint64_t records = 0;
  std::uint64_t resets = 0;
  std::uint64_t declined = 0;
  std::uint64_t velocity_draws = 0;
  std::uint64_t instances = 0;
  std::uint64_t skipped = 0;
  // Indexed by reason; [0] counts views recorded without a reset.
  std::array<std::uint64_t, 7> reasons{};
  // Scenes (frames) the host recorded a motion target for; the frame of
  // the last one counted, so that a scene's second view counts nothing.
  std::uint64_t scenes = 0;
  std::optional<std::uint64_t> scene_frame;
};

// Throws "native motion vectors need a backend, a recorder and a camera",
// "native motion vector target creation failed", "native motion vector
// triangle creation failed" or a shader failure.
NativeMotionVectorResult RecordNativeMotionVectors(NativeMotionVectors& state, const NativeMotionVectorRequest& request);

// Mode 1 motion as colour, 2 and above the history mask; nothing for mode 0
// or a result that is not the current target's. A half of render_size that
// is 0 is taken from the motion target.
void RecordNativeMotionVectorDebugView(NativeMotionVectors& state, NativeRenderBackend& backend,
                                       NativeBackendRecorder& recorder, NativeBackendRenderTarget& output,
                                       std::uint32_t output_format, int mode, const NativeMotionVectorResult& result,
                                       std::uint64_t render_size);

void RecordNativeVelocityDraws(NativeMotionVectors& state, NativeBackendRecorder& recorder,
                               const NativeMotionVelocityDraws& draws, const NativeMotionCameraSnapshot& current,
                               const NativeMotionCameraSnapshot& previous, std::uint32_t depth_format,
                               const NativeBackendViewport& viewport);

// Near, far and vertical field of view from a row-major projection.
std::array<float, 3> NativeMotionProjectionPlanes(const std::array<float, 16>& projection);

struct NativeMotionShaderDefine {
  std::string name;
  std::string value;
};

// The shader compiler behind the pass: Windows installs the Direct3D one;
// a native build has none unless a test installs one.
class NativeMotionShaderCompiler {
 public:
  struct Output {
    bool succeeded = false;
    std::vector<std::uint8_t> bytecode;
    // Empty when the compiler gave none.
    std::string error;
  };
  virtual ~NativeMotionShaderCompiler() = default;
  virtual Output Compile(const std::string& source, const char* source_name, const char* entry, const char* profile,
                         std::span<const NativeMotionShaderDefine> defines, std::uint32_t flags) = 0;
};
// Null restores the system's compiler. Tests only.
void SetNativeMotionShaderCompilerForTesting(NativeMotionShaderCompiler* compiler);
NativeMotionShaderCompiler* SystemNativeMotionShaderCompiler();

// Throws "native motion vector shader failed: " with the compiler's text,
// or "unknown" without one.
std::vector<std::uint8_t> CompileNativeMotionShader(const std::string& source, const char* entry,
                                                    const char* profile,
                                                    std::span<const NativeMotionShaderDefine> defines);

// The embedded sources, for tests that compile them.
const std::string& NativeMotionTriangleShaderSource();
const std::string& NativeMotionCameraShaderSource();
const std::string& NativeMotionVelocityVertexShaderSource();
const std::string& NativeMotionVelocityPixelShaderSource();
const std::string& NativeMotionDebugShaderSource();

}  // namespace qel::native
