#pragma once

// The guest's post chain as an ordered list of passes, planned from a
// validated PostFinishInput: five downsamples of the scene, the luminance
// pyramid ending in the tone target, tone, a horizontal and a vertical
// Gaussian blur and the bloom onto the screen. Pure; thread of the caller.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native_graphics/post/native_post_binding.h"
#include "native_graphics/post/native_post_inputs.h"

namespace qel::native {

enum class PostPassKind : std::uint8_t {
  Downsample = 0,
  Mono = 1,
  DownsampleTone = 2,
  Tone = 3,
  BlurH = 4,
  BlurV = 5,
  Bloom = 6,
};
// "?" above Bloom.
const char* PostPassKindName(PostPassKind kind);

struct PostQuadVertex {
  float x = 0.0f;
  float y = 0.0f;
  float u = 0.0f;
  float v = 0.0f;
};
// Top-left, top-right, bottom-right, bottom-left.
struct PostQuad {
  std::array<PostQuadVertex, 4> vertices{};
};
PostQuad MakePostQuad(float half_texel_x, float half_texel_y);

struct PostPlannedPass {
  PostPassKind kind = PostPassKind::Downsample;
  std::uint32_t target_address = 0;
  std::uint32_t target_texture = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t technique = 0;
  std::vector<PostBinding> bindings;
  std::optional<PostQuad> quad;
  bool reads_tone = false;
};

struct PostFinishPlan {
  std::vector<PostPlannedPass> passes;
  std::array<float, 3> live_tone{};
  bool live_tone_present = false;
  std::uint8_t tone_source = 0;
};

// The Gaussian weights by their exact bit patterns (not normalised).
inline constexpr std::array<std::uint32_t, 8> kPostGaussWeightBits = {
    0x3E2A3722, 0x3E21044F, 0x3E084C3C, 0x3DCE7B4E, 0x3D8BF48B, 0x3D29C638, 0x3CB84A06, 0x3C330210};

// Throws "post finish input: " and the validator's message on a bad input.
PostFinishPlan BuildPostFinishPlan(const PostFinishInput& input);
// The same plan written over `plan`, whose passes, bindings, names and
// values keep their storage: a plan rebuilt each frame allocates nothing
// once it has grown. On a bad input `plan` is left as it was.
void BuildPostFinishPlanInto(const PostFinishInput& input, PostFinishPlan& plan);
// One Downsample, Mono or DownsampleTone pass into `target`.
void AddPostDownsamplePass(PostFinishPlan& plan, const PostFinishInput& input, PostPassKind kind,
                           const PostTarget& target, float source_width, float source_height,
                           std::uint32_t source_texture);

}  // namespace qel::native
