/*
 * Checks how a finish plan read from guest records becomes a native post plan, and how its passes
 * reach a sink. The fixture writes the tone map, owner and technique records first, then reads the
 * tone constants and builds a valid finish plan from them. Some tests alter a copy of that plan
 * and compare the exact refusal or the gathered bindings. Others run the path from guest memory to
 * a recording sink, which can hold the tone history or throw. The last test compares plans made in
 * reused storage with fresh ones by their text.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/post/native_post_plan.h"
#include "post/post_guest_fixture.h"

namespace qel::native::test {
namespace {

// Lists every call; may hold the tone history or fail at a pass.
class RecordingPostSink final : public NativePostSink {
 public:
  void Draw(const NativePostPass& pass) override {
    calls.push_back(std::string("draw ") + PostPassKindName(pass.kind));
    // The call is already listed but the pass is not yet in drawn, so after a failure calls holds
    // one draw more than drawn.
    if (fail_at && pass.index == *fail_at) throw std::runtime_error("sink failed");
    drawn.push_back(pass);
  }
  // Returning true tells the recorder that the history is kept, and the pass is then not drawn.
  bool HoldHistory(const NativePostPass& pass) override {
    calls.push_back(std::string("hold ") + PostPassKindName(pass.kind));
    return hold;
  }

  bool hold = false;
  // Compared with the pass's index in the plan, not with the number of draws so far. Empty means
  // that no draw fails.
  std::optional<std::uint64_t> fail_at;
  std::vector<std::string> calls;
  std::vector<NativePostPass> drawn;
};

class NativePostPlanTest : public PostGuestTest {
 protected:
  // The tone map and the owner have to be in guest memory before the tone constants and the finish
  // input are read.
  void SetUp() override {
    PostGuestTest::SetUp();
    PoolMapBuilder(memory).Balanced(ToneEntries());
    // Three second-pyramid entries give twelve passes: Mono is pass 5, DownsampleTone 7, Tone 8,
    // BlurH 9, BlurV 10 and Bloom 11.
    WritePostOwner(memory, 3);
    for (std::uint32_t k = 0; k < 6; ++k) {
      // Both samplers go into every technique, so a pass has two technique samplers whichever
      // technique it uses.
      WriteTechnique(memory, kTechniques + kTechniqueSize * k,
                     {{"m_DiffuseTexture0_Sampler", 0, 0, 0.0f, 2, 1, 1}, {"m_Tone_Sampler", 1, 0, 0.0f, 2, 1, 1}});
    }
    tone = ReadSharedToneConstants(memory);
    finish = BuildPostFinishPlan(ReadPostFinishInput(memory, kOwner, tone));
  }

  PostToneConstants tone;
  PostFinishPlan finish;
};

TEST_F(NativePostPlanTest, ThePlanMustEndWithTheBloomAndEachPassNeedsItsFields) {
  struct Case {
    const char* label;
    std::function<void(PostFinishPlan&)> change;
    std::string expected;
  };
  // Ten passes are the fewest a plan can have, and the last must be the Bloom. Dropping three from
  // the front leaves nine that still end with it; dropping two from the end leaves ten that stop
  // at BlurH. A target is required of the passes before the Bloom and refused for the Bloom
  // itself, with the same message.
  const Case cases[] = {
      {"whole", [](PostFinishPlan&) {}, ""},
      {"nine", [](PostFinishPlan& p) { p.passes.erase(p.passes.begin(), p.passes.begin() + 3); },
       "native post: 9 planned passes do not end with the bloom"},
      {"ten in BlurV", [](PostFinishPlan& p) { p.passes.erase(p.passes.end() - 2, p.passes.end()); },
       "native post: 10 planned passes do not end with the bloom"},
      {"tone without target", [](PostFinishPlan& p) { p.passes[8].target_address = 0; },
       "native post: pass 8 (Tone) has no target, extent, quad or technique"},
      {"bloom with target", [](PostFinishPlan& p) { p.passes.back().target_address = 4; },
       "native post: pass 11 (Bloom) has no target, extent, quad or technique"},
      {"no quad", [](PostFinishPlan& p) { p.passes[2].quad.reset(); },
       "native post: pass 2 (Downsample) has no target, extent, quad or technique"},
      {"no technique", [](PostFinishPlan& p) { p.passes[5].technique = 0; },
       "native post: pass 5 (Mono) has no target, extent, quad or technique"},
      {"no height", [](PostFinishPlan& p) { p.passes[9].height = 0; },
       "native post: pass 9 (BlurH) has no target, extent, quad or technique"},
      {"sampler without value", [](PostFinishPlan& p) { p.passes[8].bindings[2].values.clear(); },
       "native post: sampler m_Tone_Sampler has no value"},
      {"sampler with two", [](PostFinishPlan& p) { p.passes[8].bindings[2].values.push_back(0); },
       "native post: sampler m_Tone_Sampler has no value"},
      {"six floats", [](PostFinishPlan& p) { p.passes[0].bindings[0].values.resize(6); },
       "native post: Downsample m_DownsampleUVOffset is not whole float4s"},
      {"own target", [](PostFinishPlan& p) { p.passes[8].bindings[0].texture = p.passes[8].target_texture; },
       fmt::format("native post: pass 8 (Tone) reads its own target's texture {:#x}", TextureOf(5))},
  };
  for (const Case& c : cases) {
    PostFinishPlan changed = finish;
    c.change(changed);
    // PostThrown gives an empty string when nothing is thrown, so the unchanged plan is checked by
    // the same line as the refusals.
    EXPECT_EQ(PostThrown([&] { BuildNativePostPlan(changed, tone); }), c.expected) << c.label;
  }
  PostToneConstants bad = tone;
  // The NaN sits in the fourth component, which shows that the check covers the whole vector.
  bad.middle_gray[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(PostThrown([&] { BuildNativePostPlan(finish, bad); }), "native post tone constants are not finite");
}

TEST_F(NativePostPlanTest, PassesGatherTexturesSamplersAndConstantsEndingInTheTone) {
  PostFinishPlan changed = finish;
  // Two textures of one name keep the later; two samplers of one name stay two.
  PostBinding again = changed.passes[8].bindings[1];
  again.texture = 0x1234;
  changed.passes[8].bindings.push_back(again);
  changed.passes[8].bindings.push_back(changed.passes[8].bindings[2]);
  const NativePostPlan plan = BuildNativePostPlan(changed, tone);
  ASSERT_EQ(plan.passes.size(), 12u);
  EXPECT_FALSE(plan.history_held);
  const NativePostPass& tone_pass = plan.passes[8];
  ASSERT_EQ(tone_pass.textures.size(), 2u);
  EXPECT_EQ(tone_pass.textures[1].name, "m_Tone_Sampler");
  EXPECT_EQ(tone_pass.textures[1].texture, 0x1234u);
  EXPECT_EQ(tone_pass.samplers.size(), 2u);
  for (const NativePostPass& pass : plan.passes) {
    ASSERT_GE(pass.constants.size(), 4u);
    // The four tone constants come after the pass's own, so they are counted from the end: a pass
    // with one constant has five, and MiddleGray is then at index 1.
    const std::size_t n = pass.constants.size();
    EXPECT_EQ(pass.constants[n - 4].name, "g_PostEffect_MiddleGray");
    EXPECT_EQ(pass.constants[n - 3].name, "g_PostEffect_LuminanceWhite");
    EXPECT_EQ(pass.constants[n - 2].name, "g_PostEffect_ToneMap");
    EXPECT_EQ(pass.constants[n - 1].name, "g_PostEffect_LuminanceVector");
    EXPECT_EQ(pass.constants[n - 1].values[1], 0.587f);
    EXPECT_EQ(pass.is_screen, pass.index == 11) << pass.index;
    // These come from the guest's technique records, and BuildNativePostPlan is given no guest
    // memory to read them from.
    EXPECT_TRUE(pass.technique_samplers.empty());
  }
  EXPECT_EQ(plan.passes[9].constants[0].name, "m_GaussBlurUVOffset");
  // 60 floats are fifteen float4s, the most that one constant setter of the native chain accepts.
  EXPECT_EQ(plan.passes[9].constants[0].values.size(), 60u);
  // The tone history and the horizontal blur read their own targets.
  EXPECT_TRUE(plan.passes[7].MaySampleOwnTarget());
  EXPECT_TRUE(plan.passes[9].MaySampleOwnTarget());
  EXPECT_TRUE(plan.passes[11].MaySampleOwnTarget());
  // A Tone pass is refused when one of its textures is its target's. With a target texture of 0
  // there is nothing to match, so the answer turns to true although the kind is the same.
  NativePostPass tone_reading_itself = plan.passes[8];
  tone_reading_itself.textures[0].texture = tone_reading_itself.target_texture;
  EXPECT_FALSE(tone_reading_itself.MaySampleOwnTarget());
  tone_reading_itself.target_texture = 0;
  EXPECT_TRUE(tone_reading_itself.MaySampleOwnTarget());
}

TEST_F(NativePostPlanTest, FindingATechniqueSamplerTakesTheLastOfExactlyThatName) {
  NativePostPass pass;
  // Two entries share a name and differ in slot, which shows that the later one wins. m_Tone is a
  // prefix of the others and must neither match them nor be hidden by them.
  pass.technique_samplers = {{"m_Tone", 1, {1, 0, 0, 0}}, {"m_Tone_Sampler", 2, {2, 0, 0, 0}},
                             {"m_Tone_Sampler", 3, {3, 0, 0, 0}}};
  ASSERT_NE(pass.FindTechniqueSampler("m_Tone_Sampler"), nullptr);
  EXPECT_EQ(pass.FindTechniqueSampler("m_Tone_Sampler")->slot, 3u);
  EXPECT_EQ(pass.FindTechniqueSampler("m_Tone")->slot, 1u);
  EXPECT_EQ(pass.FindTechniqueSampler("m_Tone_S"), nullptr);
}

TEST_F(NativePostPlanTest, TheSinkDrawsEveryPassInOrderAndHoldsTheHistoryOnlyWhenAsked) {
  struct Case {
    bool hold_history;
    bool sink_holds;
    bool held;
    std::size_t draws;
    std::size_t hold_calls;
  };
  // The sink is asked just when the caller wants the history held, and its answer decides. Without
  // the request a willing sink is not called; with it, a refusal still gives twelve draws and a
  // consent eleven.
  const Case cases[] = {
      {false, true, false, 12, 0},
      {true, false, false, 12, 1},
      {true, true, true, 11, 1},
  };
  for (const Case& c : cases) {
    RecordingPostSink sink;
    sink.hold = c.sink_holds;
    const NativePostPlan plan = RecordNativePostFromGuest(sink, memory, kOwner, c.hold_history);
    EXPECT_EQ(plan.history_held, c.held);
    EXPECT_EQ(sink.drawn.size(), c.draws);
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(sink.calls.begin(), sink.calls.end(),
                                                     [](const std::string& s) { return s.starts_with("hold"); })),
              c.hold_calls);
    for (const auto& pass : sink.drawn) {
      EXPECT_FALSE(c.held && pass.kind == PostPassKind::DownsampleTone);
    }
    // Indices are compared with less-than and not as consecutive numbers, because a held pass
    // leaves a gap: 6 is followed by 8.
    for (std::size_t i = 1; i < sink.drawn.size(); ++i) EXPECT_LT(sink.drawn[i - 1].index, sink.drawn[i].index);
    // The guest's technique records gave each pass its samplers.
    EXPECT_EQ(sink.drawn.back().technique_samplers.size(), 2u);
    EXPECT_NE(sink.drawn.back().FindTechniqueSampler("m_Tone_Sampler"), nullptr);
  }
}

TEST_F(NativePostPlanTest, ASinkFailureEndsTheSequenceAfterThePassesDrawn) {
  RecordingPostSink sink;
  sink.fail_at = 3;
  EXPECT_EQ(PostThrown([&] { RecordNativePostFromGuest(sink, memory, kOwner, false); }), "sink failed");
  // Passes 0, 1 and 2 were drawn before pass 3 threw. The sink's exception reaches the caller with
  // its message unchanged.
  EXPECT_EQ(sink.drawn.size(), 3u);
  // A plan given its input takes the tone passed to it, without memory no samplers.
  RecordingPostSink plain;
  PostFinishInput input = ReadPostFinishInput(memory, kOwner, tone);
  // The input claims to have no live tone, so the values found in the plan below must come from
  // the tone argument.
  input.live_tone_present = false;
  PostToneConstants other = tone;
  other.middle_gray[0] = 0.5f;
  const NativePostPlan plan = RecordNativePostPlan(plain, input, other, false, nullptr);
  EXPECT_TRUE(plan.finish.live_tone_present);
  EXPECT_EQ(plan.finish.live_tone[0], 0.5f);
  EXPECT_EQ(plan.finish.tone_source, 2);
  EXPECT_TRUE(plain.drawn.back().technique_samplers.empty());
  // Fourth from the end is g_PostEffect_MiddleGray, so the 0.5 reached the constants that the sink
  // gets, not just the finish plan.
  EXPECT_EQ(plain.drawn.back().constants[plain.drawn.back().constants.size() - 4].values[0], 0.5f);
}

// Every field of a plan, for comparing two of them.
std::string Describe(const NativePostPlan& plan) {
  // Plain {} prints a float in the shortest form that reads back to the same value, so two
  // different floats give different text. A quad is represented by one coordinate, and a planned
  // pass without a quad prints -1.
  std::string text = fmt::format("tone={} held={} live={},{},{}/{} source={}\n", plan.tone.middle_gray[0],
                                 plan.history_held, plan.finish.live_tone[0], plan.finish.live_tone[1],
                                 plan.finish.live_tone[2], plan.finish.live_tone_present, plan.finish.tone_source);
  for (const PostPlannedPass& p : plan.finish.passes) {
    text += fmt::format("planned {} {:#x} {:#x} {}x{} {:#x} tone={} quad={}", PostPassKindName(p.kind),
                        p.target_address, p.target_texture, p.width, p.height, p.technique, p.reads_tone,
                        p.quad ? p.quad->vertices[1].u : -1.0f);
    for (const PostBinding& b : p.bindings) {
      text += fmt::format(" [{:#x} {} {} {:#x} {},{},{} {}]", b.effect, b.name, static_cast<int>(b.kind), b.texture,
                          b.mip_filter, b.min_filter, b.mag_filter, fmt::join(b.values, ","));
    }
    text += "\n";
  }
  for (const NativePostPass& p : plan.passes) {
    text += fmt::format("pass {} {} {:#x} {:#x} {}x{} screen={} {:#x} quad={}", p.index, PostPassKindName(p.kind),
                        p.target_address, p.target_texture, p.width, p.height, p.is_screen, p.technique,
                        p.quad.vertices[2].v);
    for (const NativePostTexture& t : p.textures) text += fmt::format(" t[{} {:#x}]", t.name, t.texture);
    for (const NativePostSampler& m : p.samplers) {
      text += fmt::format(" s[{} {},{},{} {}]", m.name, m.mip_filter, m.min_filter, m.mag_filter, m.lod_bias);
    }
    for (const NativePostConstant& c : p.constants) text += fmt::format(" c[{} {}]", c.name, fmt::join(c.values, ","));
    for (const NativePostTechniqueSampler& m : p.technique_samplers) {
      text += fmt::format(" k[{} {} {:#x}]", m.name, m.slot, fmt::join(m.key, ","));
    }
    text += "\n";
  }
  return text;
}

// A plan made over the storage of an earlier, longer or shorter one is the
// plan made afresh: nothing of the earlier one is left in it.
TEST_F(NativePostPlanTest, APlanMadeOverAnEarlierOneIsThePlanMadeAfresh) {
  NativePostPlan kept;
  struct Step {
    std::uint32_t second;
    float middle_gray;
    bool memory;
  };
  // The entry counts grow and shrink on purpose: the plans have 12, 25, 10, 12 and 11 passes, so
  // the storage is both extended and cut. The fourth step passes no guest memory, which must empty
  // the technique samplers left by the third.
  for (const Step step : {Step{3, 0.18f, true}, Step{16, 0.25f, true}, Step{1, 0.5f, true}, Step{3, 0.18f, false},
                          Step{2, 0.3f, true}}) {
    WritePostOwner(memory, step.second);
    PostToneConstants stepped = tone;
    stepped.middle_gray[0] = step.middle_gray;
    const PostFinishInput input = ReadPostFinishInput(memory, kOwner, stepped);
    const PostGuestMemory* guest = step.memory ? &memory : nullptr;
    // Set by hand so that a flag carried over from the earlier plan would show in the comparison.
    kept.history_held = true;
    PlanNativePostInto(input, stepped, guest, kept);
    const NativePostPlan fresh = PlanNativePost(input, stepped, guest);
    EXPECT_EQ(kept.passes.size(), step.second + 9);
    EXPECT_EQ(Describe(kept), Describe(fresh)) << step.second;
    // The finish plan alone, over the last one.
    PostFinishPlan finish_kept = kept.finish;
    // The copy was planned with the step's tone and is planned again with the fixture's, so
    // leftover tone values would differ as well.
    BuildPostFinishPlanInto(ReadPostFinishInput(memory, kOwner, tone), finish_kept);
    NativePostPlan a;
    NativePostPlan b;
    // Describe takes a native plan, so the finish plans are wrapped in two whose own passes stay
    // empty.
    a.finish = finish_kept;
    b.finish = BuildPostFinishPlan(ReadPostFinishInput(memory, kOwner, tone));
    EXPECT_EQ(Describe(a), Describe(b)) << step.second;
  }
  // A bad input leaves the plan as it was.
  PostFinishInput bad = ReadPostFinishInput(memory, kOwner, tone);
  const std::string before = Describe(kept);
  // An input without second-pyramid entries cannot be planned. The throw has to come before
  // anything is written to kept, or a caller that reuses its plan would be left with a mixture of
  // two.
  bad.second.clear();
  EXPECT_THROW(PlanNativePostInto(bad, tone, &memory, kept), std::runtime_error);
  EXPECT_EQ(Describe(kept), before);
}

}  // namespace
}  // namespace qel::native::test
