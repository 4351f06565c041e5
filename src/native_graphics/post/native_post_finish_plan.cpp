/*
 * Plans the post chain as an ordered list of passes, each with a target, a technique, bindings and
 * a quad. BuildPostFinishPlanInto validates its input, takes passes one after another through
 * NextPass and finally trims the list to the number used. The texture a pass draws into is a
 * source of later ones, so the order of the calls is the order of the data. SetPass has to run
 * before a pass's bindings are filled, because it sizes that list and resets the quad and the tone
 * flag.
 */
#include "native_graphics/post/native_post_finish_plan.h"

#include <array>
#include <bit>
#include <stdexcept>

namespace qel::native {
namespace {

// Effect slots of the post owner that own each pass's parameters.
constexpr std::uint32_t kMonoEffect = 0x30;
// Slot k lies at 0x30 + 0x1C * k, so 0x4C is k = 1 and 0xA0 is k = 4. The same k indexes
// input.techniques.
constexpr std::uint32_t kDownsampleToneEffect = 0x4C;
constexpr std::uint32_t kDownsampleEffect = 0x68;
constexpr std::uint32_t kToneEffect = 0x84;
constexpr std::uint32_t kBlurEffect = 0xA0;

// Binding values are raw 32-bit words; a float goes in by its bit pattern, so 1.0f is stored as
// 0x3F800000.
std::uint32_t Bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Each binding and pass is written over the storage it had, so a plan
// rebuilt every frame keeps its names' and values' buffers.
void SetBinding(PostBinding& binding, std::uint32_t effect, const char* name, PostBindingKind kind,
                std::uint32_t texture) {
  binding.effect = effect;
  binding.name.assign(name);
  binding.kind = kind;
  // Clearing matters on a reused binding: SetSampler appends its bias and must end up with exactly
  // one value, or ResolvePass throws.
  binding.values.clear();
  binding.texture = texture;
  binding.mip_filter = 0;
  binding.min_filter = 0;
  binding.mag_filter = 0;
}

void SetTexture(PostBinding& binding, std::uint32_t effect, const char* name, std::uint32_t texture) {
  SetBinding(binding, effect, name, PostBindingKind::Texture, texture);
}

void SetSampler(PostBinding& binding, std::uint32_t effect, const char* name, float lod_bias) {
  SetBinding(binding, effect, name, PostBindingKind::Sampler, 0);
  binding.values.push_back(Bits(lod_bias));
}

template <std::size_t N>
void SetConstant(PostBinding& binding, std::uint32_t effect, const char* name, const std::array<float, N>& values) {
  SetBinding(binding, effect, name, PostBindingKind::Constant, 0);
  // N has to be a non-zero multiple of four, since ResolvePass accepts constants only as whole
  // float4s.
  binding.values.resize(N);
  for (std::size_t i = 0; i < N; ++i) binding.values[i] = Bits(values[i]);
}

// Resets a pass that may be a reused one. Resizing keeps the old content of surviving bindings, so
// the caller must then overwrite every index below `bindings` and set the quad, without which
// ResolvePass rejects the pass.
void SetPass(PostPlannedPass& pass, PostPassKind kind, const PostTarget& target, std::uint32_t technique,
             std::size_t bindings) {
  pass.kind = kind;
  pass.target_address = target.address;
  pass.target_texture = target.texture;
  pass.width = target.width;
  pass.height = target.height;
  pass.technique = technique;
  pass.bindings.resize(bindings);
  pass.quad.reset();
  pass.reads_tone = false;
}

// The next pass of a plan being rebuilt: an old one while there are any.
PostPlannedPass& NextPass(PostFinishPlan& plan, std::size_t& used) {
  // Growing the list can move the passes and invalidate earlier references;
  // BuildPostFinishPlanInto reserves the full count first, so there they stay put.
  if (used == plan.passes.size()) plan.passes.emplace_back();
  return plan.passes[used++];
}

// 15 float4s; for the vertical pass the first two components swap.
std::array<float, 60> GaussTable(float step, bool vertical) {
  std::array<float, 60> table{};
  std::size_t n = 0;
  const auto entry = [&](float offset, std::uint32_t weight) {
    const float w = std::bit_cast<float>(kPostGaussWeightBits[weight]);
    table[n++] = vertical ? 0.0f : offset;
    table[n++] = vertical ? offset : 0.0f;
    table[n++] = w;
    table[n++] = 1.0f;
  };
  // The centre comes first, then +1 to +7 steps, then -1 to -7, and both sides share weight k.
  // With a step of 0.01, entry 3 has offset 0.03 and entry 10 has -0.03. That makes 15 entries of
  // four floats, which fill the table exactly.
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

// The top corners (y = 1) get the smaller v, so the image is upright. Passes hand in half a source
// texel: a source 1280 wide gives hx = 0.5 / 1280 = 0.000390625, and u runs from that to
// 1.000390625.
PostQuad MakePostQuad(float hx, float hy) {
  PostQuad quad;
  quad.vertices = {PostQuadVertex{-1.0f, 1.0f, hx, hy}, PostQuadVertex{1.0f, 1.0f, 1.0f + hx, hy},
                   PostQuadVertex{1.0f, -1.0f, 1.0f + hx, 1.0f + hy}, PostQuadVertex{-1.0f, -1.0f, hx, 1.0f + hy}};
  return quad;
}

namespace {

void FillDownsamplePass(PostPlannedPass& pass, const PostFinishInput& input, PostPassKind kind,
                        const PostTarget& target, float source_width, float source_height,
                        std::uint32_t source_texture) {
  // Technique index and effect slot have to change together: 2 with 0x68, 0 with 0x30, 1 with
  // 0x4C. A kind other than Mono or DownsampleTone gets the plain downsample pair.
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
  // The source extent must not be zero. It is the extent of the texture being read, not of the
  // target.
  const float tx = 1.0f / source_width;
  const float ty = 1.0f / source_height;
  const bool tone = kind == PostPassKind::DownsampleTone;
  SetPass(pass, kind, target, technique, tone ? 3 : 2);
  // Four float4 offsets, (0,0), (tx,0), (tx,ty) and (0,ty), address a 2x2 block of source texels;
  // the fourth component is 1 in each.
  SetConstant(pass.bindings[0], effect, "m_DownsampleUVOffset",
              std::array<float, 16>{0.0f, 0.0f, 0.0f, 1.0f, tx, 0.0f, 0.0f, 1.0f, tx, ty, 0.0f, 1.0f, 0.0f, ty, 0.0f,
                                    1.0f});
  SetTexture(pass.bindings[1], effect, "m_DiffuseTexture0_Sampler", source_texture);
  if (tone) {
    // The tone target's content from before this pass: the tone history.
    SetTexture(pass.bindings[2], effect, "m_OldTone_Sampler", target.texture);
    pass.reads_tone = true;
  }
  pass.quad = MakePostQuad(0.5f * tx, 0.5f * ty);
}

}  // namespace

// Appends to whatever the plan already holds and does not validate. Of `input` it reads just the
// owner and the techniques, so the caller answers for a non-zero source extent.
void AddPostDownsamplePass(PostFinishPlan& plan, const PostFinishInput& input, PostPassKind kind,
                           const PostTarget& target, float source_width, float source_height,
                           std::uint32_t source_texture) {
  FillDownsamplePass(plan.passes.emplace_back(), input, kind, target, source_width, source_height, source_texture);
}

PostFinishPlan BuildPostFinishPlan(const PostFinishInput& input) {
  PostFinishPlan plan;
  BuildPostFinishPlanInto(input, plan);
  return plan;
}

void BuildPostFinishPlanInto(const PostFinishInput& input, PostFinishPlan& plan) {
  // Runs before the first write to `plan`. It also ensures that `second` is not empty, which the
  // uses of second[0] and levels - 1 below depend on.
  if (auto failure = ValidatePostFinishInput(input)) {
    throw std::runtime_error("post finish input: " + *failure);
  }
  plan.live_tone = input.live_tone;
  plan.live_tone_present = input.live_tone_present;
  // Without a live tone the source is forced to 0, whatever the input says.
  plan.tone_source = input.live_tone_present ? input.tone_source : 0;

  const float screen_width = static_cast<float>(input.screen_width);
  const float screen_height = static_cast<float>(input.screen_height);
  const std::size_t levels = input.second.size();
  // Five downsamples, one pass per pyramid level, tone, two blurs and bloom make levels + 9.
  plan.passes.reserve(levels + 9);
  std::size_t used = 0;

  // The source extent halves each step whatever the guest's real extents.
  float source_width = screen_width;
  float source_height = screen_height;
  std::uint32_t source = input.scene_texture;
  for (std::size_t i = 0; i < 5; ++i) {
    FillDownsamplePass(NextPass(plan, used), input, PostPassKind::Downsample, input.first[i], source_width,
                       source_height, source);
    source = input.first[i].texture;
    // Kept as floats, so odd sizes keep their fraction: from 1920x1080 the fifth pass sees a
    // source of 120x67.5.
    source_width *= 0.5f;
    source_height *= 0.5f;
  }
  const PostTarget& last_first = input.first[4];
  // From here on the source extents are the ones recorded in the targets, not the halved screen
  // size.
  FillDownsamplePass(NextPass(plan, used), input, PostPassKind::Mono, input.second[0],
                     static_cast<float>(last_first.width), static_cast<float>(last_first.height), last_first.texture);
  // With four levels, second[0] is Mono, levels 1 and 2 are Downsample and level 3 is
  // DownsampleTone. With one level the loop does not run and the Mono target serves as the tone
  // texture.
  for (std::size_t i = 1; i < levels; ++i) {
    const PostTarget& previous = input.second[i - 1];
    FillDownsamplePass(NextPass(plan, used), input,
                       i + 1 == levels ? PostPassKind::DownsampleTone : PostPassKind::Downsample, input.second[i],
                       static_cast<float>(previous.width), static_cast<float>(previous.height), previous.texture);
  }
  const std::uint32_t tone_texture = input.second[levels - 1].texture;
  const PostQuad blur_quad = MakePostQuad(0.5f * last_first.texel_x, 0.5f * last_first.texel_y);

  const std::uint32_t tone_effect = input.owner + kToneEffect;
  PostPlannedPass& tone = NextPass(plan, used);
  SetPass(tone, PostPassKind::Tone, input.blur, input.techniques[3], 3);
  SetTexture(tone.bindings[0], tone_effect, "m_DiffuseTexture0_Sampler", last_first.texture);
  SetTexture(tone.bindings[1], tone_effect, "m_Tone_Sampler", tone_texture);
  // Shares its name with the texture above without a clash, because ResolvePass keeps textures and
  // samplers in separate lists.
  SetSampler(tone.bindings[2], tone_effect, "m_Tone_Sampler", 0.0f);
  tone.quad = blur_quad;
  tone.reads_tone = true;

  // Both blur passes read the blur target; the horizontal one draws into it.
  const std::uint32_t blur_effect = input.owner + kBlurEffect;
  // Horizontal has to come first: it blurs in place what the tone pass drew, and the vertical pass
  // then reads that result and draws into blur_vertical.
  for (const bool vertical : {false, true}) {
    PostPlannedPass& blur = NextPass(plan, used);
    SetPass(blur, vertical ? PostPassKind::BlurV : PostPassKind::BlurH, vertical ? input.blur_vertical : input.blur,
            input.techniques[4], 2);
    SetConstant(blur.bindings[0], blur_effect, "m_GaussBlurUVOffset", GaussTable(last_first.texel_x, vertical));
    SetTexture(blur.bindings[1], blur_effect, "m_DiffuseTexture0_Sampler", input.blur.texture);
    blur.quad = blur_quad;
  }

  const std::uint32_t bloom_effect = input.owner + kPostBloomEffect;
  PostPlannedPass& bloom = NextPass(plan, used);
  PostTarget screen;
  screen.width = static_cast<std::int32_t>(input.screen_width);
  screen.height = static_cast<std::int32_t>(input.screen_height);
  SetPass(bloom, PostPassKind::Bloom, screen, input.techniques[5], 5);
  // A zero address marks the screen. ResolvePass throws unless the zero address, the Bloom kind
  // and the last position all fall on the same pass.
  bloom.target_address = 0;
  bloom.target_texture = 0;
  SetTexture(bloom.bindings[0], bloom_effect, "m_DiffuseTexture0_Sampler", input.scene_texture);
  SetTexture(bloom.bindings[1], bloom_effect, "m_DiffuseTexture1_Sampler", input.blur_vertical.texture);
  SetSampler(bloom.bindings[2], bloom_effect, "m_DiffuseTexture0_Sampler", 0.0f);
  SetTexture(bloom.bindings[3], bloom_effect, "m_Tone_Sampler", tone_texture);
  SetSampler(bloom.bindings[4], bloom_effect, "m_Tone_Sampler", 0.0f);
  bloom.quad = MakePostQuad(0.5f * (1.0f / screen_width), 0.5f * (1.0f / screen_height));
  bloom.reads_tone = true;
  // Drops passes left from a longer plan: going from five levels to three cuts 14 passes to 12.
  plan.passes.resize(used);
}

}  // namespace qel::native
