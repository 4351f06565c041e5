/*
 * Checks the plan built from a post owner in guest memory: which passes it holds and in what
 * order, and what they bind, target and draw. The fixture writes the guest structures and reads
 * them back as an input. Some tests change that input before building, so that a value copied from
 * it can be told from one computed from the screen. Passes are picked by index, which depends on
 * the second count, and bindings mostly by name and kind.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "native_graphics/post/native_post_finish_plan.h"
#include "post/post_guest_fixture.h"

namespace qel::native::test {
namespace {

class PostFinishPlanTest : public PostGuestTest {
 protected:
  // Rewrites the guest structures on each call, so one test can ask for several second counts in
  // turn. The default of 5 gives 14 passes.
  PostFinishInput Input(std::uint32_t second = 5) {
    PoolMapBuilder(memory).Balanced(ToneEntries());
    WritePostOwner(memory, second);
    return ReadPostFinishInput(memory, kOwner, ReadSharedToneConstants(memory));
  }
};

std::vector<PostPassKind> Kinds(const PostFinishPlan& plan) {
  std::vector<PostPassKind> kinds;
  for (const auto& pass : plan.passes) kinds.push_back(pass.kind);
  return kinds;
}

// The name alone is ambiguous, since a texture and a sampler binding can share it, as
// m_Tone_Sampler does in the tone pass. The result is null when nothing matches and otherwise
// points into the pass, so the plan must outlive it.
const PostBinding* Find(const PostPlannedPass& pass, const std::string& name, PostBindingKind kind) {
  for (const auto& binding : pass.bindings) {
    if (binding.name == name && binding.kind == kind) return &binding;
  }
  return nullptr;
}

// Constants are held as raw 32-bit words, and this reads one back as the float it encodes.
float F(std::uint32_t bits) { return std::bit_cast<float>(bits); }

TEST_F(PostFinishPlanTest, ThePlanHoldsNPlusNinePassesInTheGuestsOrder) {
  using K = PostPassKind;
  struct Case {
    std::uint32_t second;
    std::vector<PostPassKind> kinds;
  };
  // For 16 levels: five downsamples, Mono, 14 more downsamples and five closing passes make 25,
  // which is 16 + 9.
  std::vector<PostPassKind> sixteen(5, K::Downsample);
  sixteen.push_back(K::Mono);
  sixteen.insert(sixteen.end(), 14, K::Downsample);
  sixteen.insert(sixteen.end(), {K::DownsampleTone, K::Tone, K::BlurH, K::BlurV, K::Bloom});
  const Case cases[] = {
      {1, {K::Downsample, K::Downsample, K::Downsample, K::Downsample, K::Downsample, K::Mono, K::Tone, K::BlurH,
           K::BlurV, K::Bloom}},
      {2, {K::Downsample, K::Downsample, K::Downsample, K::Downsample, K::Downsample, K::Mono, K::DownsampleTone,
           K::Tone, K::BlurH, K::BlurV, K::Bloom}},
      {16, sixteen},
  };
  for (const Case& c : cases) {
    const PostFinishPlan plan = BuildPostFinishPlan(Input(c.second));
    EXPECT_EQ(Kinds(plan), c.kinds) << c.second;
    EXPECT_EQ(plan.passes.size(), c.second + 9);
    // With a single second level there is no DownsampleTone pass, and so nothing may bind the old
    // tone.
    bool old_tone = false;
    for (const auto& pass : plan.passes) old_tone |= Find(pass, "m_OldTone_Sampler", PostBindingKind::Texture) != nullptr;
    EXPECT_EQ(old_tone, c.second > 1) << c.second;
  }
  const PostFinishPlan sixteen_plan = BuildPostFinishPlan(Input(16));
  // Index 20 is 5 + 1 + 14, the DownsampleTone pass. It writes the last of the 16 second targets,
  // which lie 0x34 bytes apart.
  EXPECT_EQ(sixteen_plan.passes[20].target_address, kSecondArray + 0x34 * 15);
}

TEST_F(PostFinishPlanTest, FirstPyramidSourcesHalveFromTheScreenWhateverTheTargets) {
  PostFinishInput input = Input();
  // If pass 1 took its source size from this target, its texel would be 1/500 instead of the
  // expected 1/640.
  input.first[0].width = 500;  // not half the screen
  const PostFinishPlan plan = BuildPostFinishPlan(input);
  const float expected[5][2] = {{1280, 720}, {640, 360}, {320, 180}, {160, 90}, {80, 45}};
  for (int i = 0; i < 5; ++i) {
    const PostBinding* offsets = Find(plan.passes[i], "m_DownsampleUVOffset", PostBindingKind::Constant);
    ASSERT_NE(offsets, nullptr);
    ASSERT_EQ(offsets->values.size(), 16u);
    const float tx = 1.0f / expected[i][0];
    const float ty = 1.0f / expected[i][1];
    // Four offsets of four floats walk the corners of one source texel, (0, 0), (tx, 0), (tx, ty)
    // and (0, ty), each ending in 0, 1. In pass 0 tx is 1/1280.
    const std::vector<float> want = {0, 0, 0, 1, tx, 0, 0, 1, tx, ty, 0, 1, 0, ty, 0, 1};
    for (int v = 0; v < 16; ++v) EXPECT_EQ(F(offsets->values[v]), want[v]) << i << " " << v;
    // The quad's coordinates are shifted by half a source texel: they start at 0.5 * tx instead of
    // 0 and end at 1 + 0.5 * ty.
    EXPECT_EQ(plan.passes[i].quad->vertices[0].u, 0.5f * tx);
    EXPECT_EQ(plan.passes[i].quad->vertices[2].v, 1.0f + 0.5f * ty);
    const std::uint32_t source = i == 0 ? kSceneTexture : TextureOf(i - 1);
    EXPECT_EQ(Find(plan.passes[i], "m_DiffuseTexture0_Sampler", PostBindingKind::Texture)->texture, source);
    EXPECT_EQ(plan.passes[i].technique, kTechniques + 2 * kTechniqueSize);
    EXPECT_EQ(plan.passes[i].bindings[0].effect, kOwner + 0x68);
  }
  // The Mono pass reads first[4] at its own extent.
  const PostBinding* mono = Find(plan.passes[5], "m_DownsampleUVOffset", PostBindingKind::Constant);
  // Slots 4 and 9 are the first to hold tx and ty. Halving 80x45 once more would give 22.5 lines,
  // whereas the target's own height is 22.
  EXPECT_EQ(F(mono->values[4]), 1.0f / 40.0f);
  EXPECT_EQ(F(mono->values[9]), 1.0f / 22.0f);
  EXPECT_EQ(plan.passes[5].bindings[0].effect, kOwner + 0x30);
  EXPECT_EQ(plan.passes[5].technique, kTechniques);
}

TEST_F(PostFinishPlanTest, ToneBlurAndBloomBindTheirTexturesAndTheGaussTable) {
  PostFinishInput input = Input(3);
  // Chosen to differ from 1/40 and 1/22, so that the results show the stored texel being used and
  // not one derived from the size. The tone quad then starts at 0.5 * 0.02 = 0.01 and 0.5 * 0.04 =
  // 0.02.
  input.first[4].texel_x = 0.02f;
  input.first[4].texel_y = 0.04f;
  const PostFinishPlan plan = BuildPostFinishPlan(input);
  const PostPlannedPass& tone_history = plan.passes[7];
  ASSERT_EQ(tone_history.kind, PostPassKind::DownsampleTone);
  // The old tone is the same texture that this pass targets, so its earlier content is an input of
  // the pass.
  EXPECT_EQ(Find(tone_history, "m_OldTone_Sampler", PostBindingKind::Texture)->texture, TextureOf(12));
  EXPECT_EQ(tone_history.target_texture, TextureOf(12));
  EXPECT_TRUE(tone_history.reads_tone);
  EXPECT_EQ(tone_history.bindings[0].effect, kOwner + 0x4C);

  const PostPlannedPass& tone = plan.passes[8];
  EXPECT_EQ(tone.kind, PostPassKind::Tone);
  EXPECT_EQ(tone.target_address, kOwner + 0x1F4);
  EXPECT_EQ(tone.bindings[0].effect, kOwner + 0x84);
  EXPECT_EQ(Find(tone, "m_Tone_Sampler", PostBindingKind::Texture)->texture, TextureOf(12));
  EXPECT_EQ(Find(tone, "m_Tone_Sampler", PostBindingKind::Sampler)->values, std::vector<std::uint32_t>{0});
  EXPECT_EQ(tone.quad->vertices[0].u, 0.01f);
  EXPECT_EQ(tone.quad->vertices[0].v, 0.02f);
  EXPECT_TRUE(tone.reads_tone);

  // The two blurs sample the same texture and differ in their target and in the axis that their
  // offsets follow.
  for (int p = 9; p <= 10; ++p) {
    const PostPlannedPass& blur = plan.passes[p];
    const bool vertical = p == 10;
    EXPECT_EQ(blur.target_address, vertical ? kOwner + 0x1C0 : kOwner + 0x1F4);
    EXPECT_EQ(Find(blur, "m_DiffuseTexture0_Sampler", PostBindingKind::Texture)->texture, TextureOf(5));
    EXPECT_EQ(blur.bindings[0].effect, kOwner + 0xA0);
    EXPECT_FALSE(blur.reads_tone);
    const auto& table = Find(blur, "m_GaussBlurUVOffset", PostBindingKind::Constant)->values;
    ASSERT_EQ(table.size(), 60u);
    for (std::uint32_t k = 0; k < 15; ++k) {
      // Entries 0 to 7 step forward and 8 to 14 step back by 1 to 7, and mirrored entries share a
      // weight: k = 3 gives 0.06 and k = 10 gives -0.06, both with weight 3. The vertical pass
      // steps by 0.02 as well, which is the x texel set above and not the 0.04 of y.
      const std::uint32_t step = k <= 7 ? k : k - 7;
      const float offset = k <= 7 ? static_cast<float>(step) * 0.02f : -(static_cast<float>(step) * 0.02f);
      EXPECT_EQ(F(table[4 * k + 0]), vertical ? 0.0f : offset) << k;
      EXPECT_EQ(F(table[4 * k + 1]), vertical ? offset : 0.0f) << k;
      EXPECT_EQ(table[4 * k + 2], kPostGaussWeightBits[step]) << k;
      EXPECT_EQ(F(table[4 * k + 3]), 1.0f);
    }
    if (vertical) {
      // 4 * 3 + 1 = 13 is the y of entry 3, checked here without the step formula of the loop.
      EXPECT_EQ(F(table[13]), 3.0f * 0.02f);
    }
  }
  EXPECT_EQ(kPostGaussWeightBits[0], 0x3E2A3722u);
  EXPECT_EQ(kPostGaussWeightBits[7], 0x3C330210u);

  const PostPlannedPass& bloom = plan.passes.back();
  EXPECT_EQ(bloom.kind, PostPassKind::Bloom);
  // The bloom has no guest target, so address and texture are 0 and its size is the screen's.
  EXPECT_EQ(bloom.target_address, 0u);
  EXPECT_EQ(bloom.target_texture, 0u);
  EXPECT_EQ(bloom.width, 1280);
  EXPECT_EQ(bloom.height, 720);
  EXPECT_EQ(bloom.technique, kTechniques + 5 * kTechniqueSize);
  ASSERT_EQ(bloom.bindings.size(), 5u);
  const std::pair<const char*, PostBindingKind> order[] = {
      {"m_DiffuseTexture0_Sampler", PostBindingKind::Texture}, {"m_DiffuseTexture1_Sampler", PostBindingKind::Texture},
      {"m_DiffuseTexture0_Sampler", PostBindingKind::Sampler}, {"m_Tone_Sampler", PostBindingKind::Texture},
      {"m_Tone_Sampler", PostBindingKind::Sampler}};
  // The order counts, because the chain audit compares setters by their position in the pass.
  for (int b = 0; b < 5; ++b) {
    EXPECT_EQ(bloom.bindings[b].name, order[b].first);
    EXPECT_EQ(bloom.bindings[b].kind, order[b].second);
    EXPECT_EQ(bloom.bindings[b].effect, kOwner + 0x234);
  }
  EXPECT_EQ(bloom.bindings[0].texture, kSceneTexture);
  EXPECT_EQ(bloom.bindings[1].texture, TextureOf(6));
  EXPECT_EQ(bloom.bindings[3].texture, TextureOf(12));
  EXPECT_EQ(bloom.quad->vertices[1].u, 1.0f + 0.5f * (1.0f / 1280.0f));
  EXPECT_EQ(bloom.quad->vertices[3].v, 1.0f + 0.5f * (1.0f / 720.0f));
  EXPECT_EQ(bloom.quad->vertices[3].x, -1.0f);
  EXPECT_EQ(bloom.quad->vertices[3].y, -1.0f);
}

TEST_F(PostFinishPlanTest, TheLiveToneIsCopiedAndAnInvalidInputIsRefused) {
  PostFinishInput input = Input();
  // An arbitrary source number. It is carried into the plan while a live tone is present and
  // becomes 0 once the tone is absent.
  input.tone_source = 7;
  PostFinishPlan plan = BuildPostFinishPlan(input);
  EXPECT_EQ(plan.tone_source, 7);
  EXPECT_EQ(plan.live_tone[0], 0.18f);
  input.live_tone_present = false;
  plan = BuildPostFinishPlan(input);
  EXPECT_EQ(plan.tone_source, 0);
  EXPECT_FALSE(plan.live_tone_present);
  // One zero technique is enough to make the build throw instead of returning a plan that lacks
  // it.
  input.techniques[2] = 0;
  EXPECT_EQ(PostThrown([&] { BuildPostFinishPlan(input); }), "post finish input: missing post technique");
  // 7 is not the value of a named kind, so the name falls back to a question mark.
  EXPECT_STREQ(PostPassKindName(static_cast<PostPassKind>(7)), "?");
  EXPECT_STREQ(PostPassKindName(PostPassKind::DownsampleTone), "DownsampleTone");
}

}  // namespace
}  // namespace qel::native::test
