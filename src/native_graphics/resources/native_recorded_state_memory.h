#pragma once

// What the scene recorder was left bound with by the last recorded draw,
// so that the next one sets only what differs: targets, viewport and
// scissor, pipeline, constant blend factor, 14 constant-buffer slots per
// stage, and the pixel stage's textures and samplers. The memory is
// trusted for one scene frame serial and one bind generation only.
// Portable; the caller holds the bridge mutex.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/backend/native_viewport.h"

namespace qel::native {

class ShaderBindings;

inline constexpr std::uint32_t kRecordedConstantSlots = 14;
inline constexpr std::uint32_t kRecordedInstanceSlot = 15;
inline constexpr std::uint32_t kRecordedMaxPlainElements = 28;
// The instanced twin's vertex key: vertex keys are 2 x a 32-bit address
// plus a flag, so bit 63 is free.
inline constexpr std::uint64_t kRecordedInstancedKeyBit = 0x8000000000000000ull;

// A compiled stage's code as the pipeline needs it; the instanced bytecode
// is empty when the shader has no instancing variant.
struct NativeRecordedShaderCode {
  NativeByteSpan bytecode;
  NativeByteSpan instanced_bytecode;
  // The instancing variant's two register words (the world's buffer slot
  // and byte offset).
  std::uint32_t instance_slot = 0;
  std::uint32_t instance_offset = 0;
};

// Built by the caller, valid for the call.
struct NativeRecordedDrawRequest {
  ShaderBindings* vertex = nullptr;
  ShaderBindings* pixel = nullptr;
  NativeRecordedShaderCode vertex_code;
  NativeRecordedShaderCode pixel_code;
  NativeViewport viewport;
  // Blend, depth, raster, alpha, write mask, scissor enable.
  std::array<std::uint32_t, 6> render_words{};
  std::span<const NativeBackendInputElement> input_elements;
  std::uint64_t input_layout_hash = 0;
  // 2 x guest vertex shader + reversed-depth flag.
  std::uint64_t vertex_key = 0;
  std::uint64_t pixel_key = 0;
  // NativeBackendTopology numbering.
  std::uint32_t topology = 0;
  bool constant_patching = false;
};

struct NativeRecordedTargets {
  std::uint32_t count = 0;
  std::array<NativeBackendRenderTarget*, kNativeMaxRenderTargets> colors{};
  std::array<std::uint32_t, kNativeMaxRenderTargets> formats{};
  NativeBackendRenderTarget* depth = nullptr;
  std::uint32_t depth_format = 0;
  std::uint32_t sample_count = 1;
  bool operator==(const NativeRecordedTargets&) const = default;
};

// What a bind reads besides the request.
struct NativeRecordedDrawEnvironment {
  NativeRenderBackend* backend = nullptr;
  NativeBackendRecorder* recorder = nullptr;
  NativeRecordedTargets targets;
  std::uint64_t frame_serial = 0;
  std::uint64_t bind_generation = 0;
  // Native width and height, guest width and height; `scale_view` when they
  // apply (all set and different, a native scene active, no guest target).
  std::array<std::uint32_t, 4> view_scale{};
  bool scale_view = false;
  bool world_constant_reuse = false;
  bool transient_continuation = false;
  // The draw's constant blend factor; asked only when the pipeline blends
  // against one.
  std::function<std::array<float, 4>()> blend_factor;
};

struct NativeRecordedPipelineKey {
  std::uint64_t vertex_key = 0;
  std::uint64_t pixel_key = 0;
  std::uint64_t input_layout_hash = 0;
  std::array<std::uint32_t, 6> render_words{};
  std::uint32_t topology = 0;
  std::uint32_t target_count = 0;
  std::array<std::uint32_t, kNativeMaxRenderTargets> target_formats{};
  std::uint32_t depth_format = 0;
  std::uint32_t sample_count = 1;
  bool operator==(const NativeRecordedPipelineKey&) const = default;
};

struct NativeRecordedStateCounters {
  std::uint64_t recorded_draws = 0;
  std::uint64_t pipeline_skips = 0;
  // Texture and sampler lists not re-set.
  std::uint64_t material_skips = 0;
  std::uint64_t constant_buffer_skips = 0;
};

class NativeRecordedStateMemory final {
 public:
  // Sets what differs from the remembered state on env.recorder and returns
  // it. Throws "a recorded draw has no colour target to record into" and
  // "a vertex shader with textures or samplers cannot be recorded: no
  // backend root signature declares them" before anything is set,
  // std::out_of_range for a constant slot above 13, and what the back end
  // throws; the memory is untrusted after a failure.
  NativeBackendRecorder& Bind(const NativeRecordedDrawEnvironment& env, const NativeRecordedDrawRequest& request);

  // A scene frame submission: nothing remembered survives it.
  void Forget();

  bool Trusted(std::uint64_t frame_serial, std::uint64_t bind_generation) const {
    return valid_ && frame_serial_ == frame_serial && bind_generation_ == bind_generation;
  }
  const NativeRecordedStateCounters& counters() const { return counters_; }
  // The pipeline and constant blend factor the last bind left set.
  NativeBackendPipeline* pipeline() const { return pipeline_; }
  std::optional<std::array<float, 4>> blend_factor() const {
    return blend_factor_set_ ? std::optional(blend_factor_) : std::nullopt;
  }

 private:
  struct Slot {
    const ShaderBindings* set = nullptr;
    std::uint64_t version = 0;
    bool valid = false;
  };
  struct Stage {
    std::array<Slot, kRecordedConstantSlots> slots{};
    const ShaderBindings* set = nullptr;
    std::uint64_t version = 0;
    bool valid = false;
  };

  void BindConstants(NativeBackendRecorder& recorder, NativeShaderStage stage, ShaderBindings& set,
                     bool continuous);
  NativeBackendPipeline& Pipeline(const NativeRecordedDrawEnvironment& env, const NativeRecordedDrawRequest& request,
                                  const NativeRecordedPipelineKey& key);

  bool valid_ = false;
  std::uint64_t frame_serial_ = 0;
  std::uint64_t bind_generation_ = 0;
  NativeRecordedTargets targets_;
  NativeBackendViewport viewport_{};
  NativeBackendScissor scissor_{};
  bool scissor_enabled_ = false;
  NativeBackendPipeline* pipeline_ = nullptr;
  NativeRecordedPipelineKey pipeline_key_;
  bool blend_factor_set_ = false;
  std::array<float, 4> blend_factor_{};
  std::array<Stage, 2> stages_{};
  const ShaderBindings* texture_set_ = nullptr;
  std::uint64_t texture_generation_ = 0;
  bool textures_valid_ = false;
  const ShaderBindings* checked_vertex_ = nullptr;
  std::uint64_t checked_vertex_generation_ = 0;
  // Whether a pipeline may be instanced, decided the first time it is seen.
  std::unordered_map<const NativeBackendPipeline*, bool> instancing_;
  NativeRecordedStateCounters counters_;
};

// The view scaling applies: all four sizes set, the native size not the
// guest's, a native scene active and no guest render target.
inline bool RecordedDrawViewScales(const std::array<std::uint32_t, 4>& sizes, std::uint32_t scene_owner,
                                   std::uint32_t guest_target) {
  return sizes[0] != 0 && sizes[1] != 0 && sizes[2] != 0 && sizes[3] != 0 &&
         (sizes[0] != sizes[2] || sizes[1] != sizes[3]) && scene_owner != 0 && guest_target == 0;
}

// The viewport a recorded draw sets: scaled by native/guest in double
// precision when `scale` holds (x' = x nw/gw, width' = (x + width) nw/gw -
// x', likewise vertically), the scissor through ScaleGuestRectToNative.
NativeViewport ScaleRecordedDrawViewport(const NativeViewport& viewport, const std::array<std::uint32_t, 4>& sizes,
                                         bool scale);

}  // namespace qel::native
