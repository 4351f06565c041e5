#pragma once

// The planned post passes resolved into drawable passes (textures, sampler
// overrides and constants by guest parameter name, the technique's samplers)
// and the interface through which they are drawn. A plan lives for one
// frame; thread of the caller (inside its hold of the bridge lock).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "native_graphics/post/native_post_finish_plan.h"
#include "native_graphics/post/native_post_inputs.h"

namespace qel::native {

struct NativePostTexture {
  std::string name;
  std::uint32_t texture = 0;
};

struct NativePostSampler {
  std::string name;
  std::uint32_t mip_filter = 0;
  std::uint32_t min_filter = 0;
  std::uint32_t mag_filter = 0;
  float lod_bias = 0.0f;
};

struct NativePostConstant {
  std::string name;
  std::vector<float> values;
};

struct NativePostTechniqueSampler {
  std::string name;
  std::uint32_t slot = 0;
  std::array<std::uint32_t, 4> key{};
};

struct NativePostPass {
  PostPassKind kind = PostPassKind::Downsample;
  std::uint64_t index = 0;
  std::uint32_t target_address = 0;
  std::uint32_t target_texture = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool is_screen = false;
  std::uint32_t technique = 0;
  std::vector<NativePostTexture> textures;
  std::vector<NativePostSampler> samplers;
  std::vector<NativePostConstant> constants;
  std::vector<NativePostTechniqueSampler> technique_samplers;
  PostQuad quad;

  // A pass may read its own target's texture only where the guest's does:
  // the tone history and the horizontal blur.
  bool MaySampleOwnTarget() const;
  // The last technique sampler of that name, or null.
  const NativePostTechniqueSampler* FindTechniqueSampler(const std::string& name) const;
};

struct NativePostPlan {
  PostFinishPlan finish;
  PostToneConstants tone;
  std::vector<NativePostPass> passes;
  bool history_held = false;
};

// Passes arrive in plan order, each once; the last draws the bloom onto the
// frame's output. Failures are thrown and end the sequence.
class NativePostSink {
 public:
  virtual ~NativePostSink() = default;
  virtual void Draw(const NativePostPass& pass) = 0;
  // Offered DownsampleTone passes only; true keeps the target's content.
  virtual bool HoldHistory(const NativePostPass& pass) = 0;
};

NativePostPlan BuildNativePostPlan(const PostFinishPlan& finish, const PostToneConstants& tone);
// The frame's plan from its input, every pass resolved but none drawn: all
// that reads only the guest fails here. `memory` may be null: the technique
// samplers are then left empty.
NativePostPlan PlanNativePost(PostFinishInput input, const PostToneConstants& tone, const PostGuestMemory* memory);
// The same plan written over `plan`, whose passes and lists keep their
// storage (a caller that plans every frame keeps one plan for it).
void PlanNativePostInto(PostFinishInput input, const PostToneConstants& tone, const PostGuestMemory* memory,
                        NativePostPlan& plan);
// Hands the plan's passes to the sink in order (a DownsampleTone pass the
// sink can hold is held when `hold_history`).
void DrawNativePostPlan(NativePostSink& sink, NativePostPlan& plan, bool hold_history);
// Both of the above.
NativePostPlan RecordNativePostPlan(NativePostSink& sink, PostFinishInput input, const PostToneConstants& tone,
                                    bool hold_history, const PostGuestMemory* memory);
NativePostPlan RecordNativePostFromGuest(NativePostSink& sink, const PostGuestMemory& memory, std::uint32_t owner,
                                         bool hold_history);

}  // namespace qel::native
