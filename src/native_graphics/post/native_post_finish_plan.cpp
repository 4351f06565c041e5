#include "native_graphics/post/native_post_finish_plan.h"

#include <bit>
#include <stdexcept>

namespace qel::native {
namespace {

// Effect slots of the post owner that own each pass's parameters.
constexpr std::uint32_t kMonoEffect = 0x30;
constexpr std::uint32_t kDownsampleToneEffect = 0x4C;
constexpr std::uint32_t kDownsampleEffect = 0x68;
constexpr std::uint32_t kToneEffect = 0x84;
constexpr std::uint32_t kBlurEffect = 0xA0;

std::uint32_t Bits(float value) { return std::bit_cast<std::uint32_t>(value); }

PostBinding Texture(std::uint32_t effect, const char* name, std::uint32_t texture) {
  PostBinding binding;
  binding.effect = effect;
  binding.name = name;
  binding.kind = PostBindingKind::Texture;
  binding.texture = texture;
  return binding;
}

PostBinding Sampler(std::uint32_t effect, const char* name, float lod_bias) {
  PostBinding binding;
  binding.effect = effect;
  binding.name = name;
  binding.kind = PostBindingKind::Sampler;
  binding.values = {Bits(lod_bias)};
  return binding;
}

PostBinding Constant(std::uint32_t effect, const char* name, const std::vector<float>& values) {
  PostBinding binding;
  binding.effect = effect;
  binding.name = name;
  binding.kind = PostBindingKind::Constant;
  binding.values.reserve(values.size());
  for (const float value : values) binding.values.push_back(Bits(value));
  return binding;
}

PostPlannedPass PassInto(PostPassKind kind, const PostTarget& target, std::uint32_t technique) {
  PostPlannedPass pass;
  pass.kind = kind;
  pass.target_address = target.address;
  pass.target_texture = target.texture;
  pass.width = target.width;
  pass.height = target.height;
  pass.technique = technique;
  return pass;
}

// 15 float4s; for the vertical pass the first two components swap.
std::vector<float> GaussTable(float step, bool vertical) {
  std::vector<float> table;
  table.reserve(60);
  const auto entry = [&](float offset, std::uint32_t weight) {
    const float w = std::bit_cast<float>(kPostGaussWeightBits[weight]);
    if (vertical) {
      table.insert(table.end(), {0.0f, offset, w, 1.0f});
    } else {
      table.insert(table.end(), {offset, 0.0f, w, 1.0f});
    }
  };
  entry(0.0f, 0);
  for (std::uint32_t k = 1; k <= 7; ++k) entry(static_cast<float>(k) * step, k);
  for (std::uint32_t k = 1; k <= 7; ++k) entry(-(static_cast<float>(k) * step), k);
  return table;
}

}  // namespace

const char* PostPassKindName(PostPassKind kind) {
  switch (kind) {
    case PostPassKind::Downsample:
      return "Downsample";
    case PostPassKind::Mono:
      return "Mono";
    case PostPassKind::DownsampleTone:
      return "DownsampleTone";
    case PostPassKind::Tone:
      return "Tone";
    case PostPassKind::BlurH:
      return "BlurH";
    case PostPassKind::BlurV:
      return "BlurV";
    case PostPassKind::Bloom:
      return "Bloom";
  }
  return "?";
}

PostQuad MakePostQuad(float hx, float hy) {
  PostQuad quad;
  quad.vertices = {PostQuadVertex{-1.0f, 1.0f, hx, hy}, PostQuadVertex{1.0f, 1.0f, 1.0f + hx, hy},
                   PostQuadVertex{1.0f, -1.0f, 1.0f + hx, 1.0f + hy}, PostQuadVertex{-1.0f, -1.0f, hx, 1.0f + hy}};
  return quad;
}

void AddPostDownsamplePass(PostFinishPlan& plan, const PostFinishInput& input, PostPassKind kind,
                           const PostTarget& target, float source_width, float source_height,
                           std::uint32_t source_texture) {
  std::uint32_t technique = input.techniques[2];
  std::uint32_t effect_offset = kDownsampleEffect;
  if (kind == PostPassKind::Mono) {
    technique = input.techniques[0];
    effect_offset = kMonoEffect;
  } else if (kind == PostPassKind::DownsampleTone) {
    technique = input.techniques[1];
    effect_offset = kDownsampleToneEffect;
  }
  const std::uint32_t effect = input.owner + effect_offset;
  const float tx = 1.0f / source_width;
  const float ty = 1.0f / source_height;
  PostPlannedPass pass = PassInto(kind, target, technique);
  pass.bindings.push_back(Constant(effect, "m_DownsampleUVOffset",
                                   {0.0f, 0.0f, 0.0f, 1.0f, tx, 0.0f, 0.0f, 1.0f, tx, ty, 0.0f, 1.0f, 0.0f, ty, 0.0f,
                                    1.0f}));
  pass.bindings.push_back(Texture(effect, "m_DiffuseTexture0_Sampler", source_texture));
  if (kind == PostPassKind::DownsampleTone) {
    // The tone target's content from before this pass: the tone history.
    pass.bindings.push_back(Texture(effect, "m_OldTone_Sampler", target.texture));
    pass.reads_tone = true;
  }
  pass.quad = MakePostQuad(0.5f * tx, 0.5f * ty);
  plan.passes.push_back(std::move(pass));
}

PostFinishPlan BuildPostFinishPlan(const PostFinishInput& input) {
  if (auto failure = ValidatePostFinishInput(input)) {
    throw std::runtime_error("post finish input: " + *failure);
  }
  PostFinishPlan plan;
  plan.live_tone = input.live_tone;
  plan.live_tone_present = input.live_tone_present;
  plan.tone_source = input.live_tone_present ? input.tone_source : 0;

  const float screen_width = static_cast<float>(input.screen_width);
  const float screen_height = static_cast<float>(input.screen_height);
  const std::size_t levels = input.second.size();
  plan.passes.reserve(levels + 9);

  // The source extent halves each step whatever the guest's real extents.
  float source_width = screen_width;
  float source_height = screen_height;
  std::uint32_t source = input.scene_texture;
  for (std::size_t i = 0; i < 5; ++i) {
    AddPostDownsamplePass(plan, input, PostPassKind::Downsample, input.first[i], source_width, source_height, source);
    source = input.first[i].texture;
    source_width *= 0.5f;
    source_height *= 0.5f;
  }
  const PostTarget& last_first = input.first[4];
  AddPostDownsamplePass(plan, input, PostPassKind::Mono, input.second[0], static_cast<float>(last_first.width),
                        static_cast<float>(last_first.height), last_first.texture);
  for (std::size_t i = 1; i < levels; ++i) {
    const PostTarget& previous = input.second[i - 1];
    AddPostDownsamplePass(plan, input, i + 1 == levels ? PostPassKind::DownsampleTone : PostPassKind::Downsample,
                          input.second[i], static_cast<float>(previous.width), static_cast<float>(previous.height),
                          previous.texture);
  }
  const std::uint32_t tone_texture = input.second[levels - 1].texture;
  const PostQuad blur_quad = MakePostQuad(0.5f * last_first.texel_x, 0.5f * last_first.texel_y);

  const std::uint32_t tone_effect = input.owner + kToneEffect;
  PostPlannedPass tone = PassInto(PostPassKind::Tone, input.blur, input.techniques[3]);
  tone.bindings.push_back(Texture(tone_effect, "m_DiffuseTexture0_Sampler", last_first.texture));
  tone.bindings.push_back(Texture(tone_effect, "m_Tone_Sampler", tone_texture));
  tone.bindings.push_back(Sampler(tone_effect, "m_Tone_Sampler", 0.0f));
  tone.quad = blur_quad;
  tone.reads_tone = true;
  plan.passes.push_back(std::move(tone));

  // Both blur passes read the blur target; the horizontal one draws into it.
  const std::uint32_t blur_effect = input.owner + kBlurEffect;
  for (const bool vertical : {false, true}) {
    PostPlannedPass blur = PassInto(vertical ? PostPassKind::BlurV : PostPassKind::BlurH,
                                    vertical ? input.blur_vertical : input.blur, input.techniques[4]);
    blur.bindings.push_back(Constant(blur_effect, "m_GaussBlurUVOffset", GaussTable(last_first.texel_x, vertical)));
    blur.bindings.push_back(Texture(blur_effect, "m_DiffuseTexture0_Sampler", input.blur.texture));
    blur.quad = blur_quad;
    plan.passes.push_back(std::move(blur));
  }

  const std::uint32_t bloom_effect = input.owner + kPostBloomEffect;
  PostPlannedPass bloom;
  bloom.kind = PostPassKind::Bloom;
  bloom.width = static_cast<std::int32_t>(input.screen_width);
  bloom.height = static_cast<std::int32_t>(input.screen_height);
  bloom.technique = input.techniques[5];
  bloom.bindings.push_back(Texture(bloom_effect, "m_DiffuseTexture0_Sampler", input.scene_texture));
  bloom.bindings.push_back(Texture(bloom_effect, "m_DiffuseTexture1_Sampler", input.blur_vertical.texture));
  bloom.bindings.push_back(Sampler(bloom_effect, "m_DiffuseTexture0_Sampler", 0.0f));
  bloom.bindings.push_back(Texture(bloom_effect, "m_Tone_Sampler", tone_texture));
  bloom.bindings.push_back(Sampler(bloom_effect, "m_Tone_Sampler", 0.0f));
  bloom.quad = MakePostQuad(0.5f * (1.0f / screen_width), 0.5f * (1.0f / screen_height));
  bloom.reads_tone = true;
  plan.passes.push_back(std::move(bloom));
  return plan;
}

}  // namespace qel::native
