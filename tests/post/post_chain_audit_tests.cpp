/*
 * Checks that comparing a planned post chain with an observed one gives no mismatch when they
 * agree and an exact text for each difference when they do not. The fixture builds a plan from
 * guest memory and turns it back into a matching observation, which the cases then change one at a
 * time. The comparison also counts the tone components it checked and the passes whose native size
 * was not seen, and these counts are tested apart from the texts.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "native_graphics/post/native_post_chain_audit.h"
#include "post/post_guest_fixture.h"

namespace qel::native::test {
namespace {

class PostChainAuditTest : public PostGuestTest {
 protected:
  void SetUp() override {
    PostGuestTest::SetUp();
    // Guest memory must be filled before the plan is built, because the input is read out of it. A
    // second count of 3 gives 3 + 9 = 12 passes, and the pass numbers in the cases below rely on
    // that: 5 is Mono, 7 DownsampleTone, 8 Tone, 9 BlurH and 11 Bloom.
    PoolMapBuilder(memory).Balanced(ToneEntries());
    WritePostOwner(memory, 3);
    plan = BuildPostFinishPlan(ReadPostFinishInput(memory, kOwner, ReadSharedToneConstants(memory)));
  }
  // The chain exactly as planned.
  std::vector<ObservedPostPass> Observed() const {
    std::vector<ObservedPostPass> observed;
    for (const PostPlannedPass& p : plan.passes) {
      ObservedPostPass o;
      o.target = p.target_address;
      o.technique = p.technique;
      o.bindings = p.bindings;
      // Sixteen floats hold four vertices of x, y, u and v, so k / 4 picks the vertex and k % 4
      // the component: k = 6 is the u of vertex 1.
      for (std::size_t k = 0; k < 16; ++k) {
        const PostQuadVertex& v = p.quad->vertices[k / 4];
        const float values[4] = {v.x, v.y, v.u, v.v};
        o.quad[k] = values[k % 4];
      }
      o.quad_observed = true;
      o.native_width = p.width;
      o.native_height = p.height;
      o.native_observed = true;
      if (p.reads_tone) {
        o.live_tone[0] = plan.live_tone[0];
        o.live_tone[1] = plan.live_tone[1];
        o.live_tone[2] = plan.live_tone[2];
      }
      observed.push_back(o);
    }
    return observed;
  }
  static std::vector<std::string> Texts(const PostChainComparison& c) {
    std::vector<std::string> texts;
    for (const auto& m : c.mismatches) texts.push_back(std::to_string(m.pass) + ": " + m.text);
    return texts;
  }

  PostFinishPlan plan;
};

TEST(PostValuesCloseTest, ClosenessIsRelativeAndExactForNonFiniteValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float a, b;
    bool close;
  };
  // 1.0000003 and -2.0000007 both lie three float steps from their partner and pass, while
  // 1.000001, eight steps from 1, does not. Against 0 the limit falls between 1e-13 and 1e-11. The
  // 3e38 row shows that a huge finite value is not taken for infinity.
  const Case cases[] = {
      {1.0f, 1.0000003f, true}, {1.0f, 1.000001f, false}, {0.0f, 1e-13f, true}, {0.0f, 1e-11f, false},
      {nan, nan, true},         {nan, 1.0f, false},       {inf, inf, true},     {inf, -inf, false},
      {inf, 3e38f, false},      {-2.0f, -2.0000007f, true},
  };
  for (const Case& c : cases) EXPECT_EQ(PostValuesClose(c.a, c.b), c.close) << c.a << " " << c.b;
}

TEST_F(PostChainAuditTest, TheChainAsPlannedHasNoMismatchAndComparesTheTone) {
  // With this flag false the comparison leaves the tone out and the count below would be 0.
  plan.live_tone_present = true;
  const PostChainComparison c = ComparePostChain(plan, Observed(), ObservedPostPass{});
  EXPECT_TRUE(c.mismatches.empty()) << ::testing::PrintToString(Texts(c));
  EXPECT_EQ(c.unobserved, 0u);
  // DownsampleTone, Tone and Bloom, three components each.
  EXPECT_EQ(c.tone_compared, 9u);
}

TEST_F(PostChainAuditTest, EachDifferenceGivesItsLineForItsPass) {
  struct Case {
    const char* label;
    // Receives the closed passes and the still open one after them, so a case can also leave
    // setters behind the last activation.
    std::function<void(std::vector<ObservedPostPass>&, ObservedPostPass&)> change;
    std::vector<std::string> expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // An empty expected list means the change must be tolerated, as with a NaN tone against the
  // planned 1.5; the quad case is the exception and gets its text in the loop.
  const Case cases[] = {
      {"technique", [](auto& o, auto&) { o[2].technique = 0x1234; },
       {"2: Downsample technique planned=0x40012000 observed=0x1234"}},
      {"target", [](auto& o, auto&) { o[8].target = 0; }, {"8: Tone target planned=0x4000d1f4 observed=0x0"}},
      {"setter count", [](auto& o, auto&) { o[9].bindings.pop_back(); },
       {"9: BlurH setter count planned=2 observed=1"}},
      {"texture", [](auto& o, auto&) { o[0].bindings[1].texture = 0x77; },
       {fmt::format("0: Downsample m_DiffuseTexture0_Sampler texture planned={:#x} observed=0x77", kSceneTexture)}},
      {"filters", [](auto& o, auto&) { o[8].bindings[2].mag_filter = 2; },
       {"8: Tone m_Tone_Sampler words planned=0,0,0 observed=0,0,2"}},
      {"value close", [](auto& o, auto&) { o[0].bindings[0].values[3] = std::bit_cast<std::uint32_t>(1.0000003f); },
       {}},
      {"value", [](auto& o, auto&) { o[0].bindings[0].values[3] = std::bit_cast<std::uint32_t>(1.000001f); },
       {"0: Downsample m_DownsampleUVOffset[3] planned=1 observed=1.000001"}},
      {"setter", [](auto& o, auto&) { o[1].bindings[1].name = "m_Other"; },
       {fmt::format("1: Downsample setter 1 planned={:#x}:m_DiffuseTexture0_Sampler observed={:#x}:m_Other",
                    kOwner + 0x68, kOwner + 0x68)}},
      {"quad", [](auto& o, auto&) { o[3].quad[6] = 0.75f; }, {}},
      {"no quad", [](auto& o, auto&) { o[4].quad_observed = false; }, {"4: Downsample quad not observed"}},
      {"native size", [](auto& o, auto&) { o[5].native_width = 3; },
       {"5: Mono native target planned=64x64 observed=3x64"}},
      {"tone", [](auto& o, auto&) { o[8].live_tone[1] = 2.5f; }, {"8: Tone live tone[1] previous=1.5 observed=2.5"}},
      {"NaN tone", [nan](auto& o, auto&) { o[8].live_tone[1] = nan; }, {}},
      {"eleven observed", [](auto& o, auto&) { o.pop_back(); }, {"0: pass count planned=12 observed=11"}},
      {"setters after", [](auto&, auto& current) { current.bindings.resize(2); },
       {"12: 2 setter(s) after the last activation"}},
  };
  for (const Case& c : cases) {
    // A fresh observation per case keeps one change from leaking into the next.
    std::vector<ObservedPostPass> observed = Observed();
    ObservedPostPass current;
    c.change(observed, current);
    plan.live_tone_present = true;
    std::vector<std::string> expected = c.expected;
    // The planned u is taken from the plan, so this text cannot stand in the table. Without this
    // step the empty list would demand that the changed quad goes unreported.
    if (std::string(c.label) == "quad") {
      const float planned = plan.passes[3].quad->vertices[1].u;
      expected = {fmt::format("3: Downsample quad[6] planned={} observed=0.75", planned)};
    }
    EXPECT_EQ(Texts(ComparePostChain(plan, observed, current)), expected) << c.label;
  }
  std::vector<ObservedPostPass> unseen = Observed();
  unseen[6].native_observed = false;
  unseen[7].native_observed = false;
  EXPECT_EQ(ComparePostChain(plan, unseen, ObservedPostPass{}).unobserved, 2u);
  // The same observation now counts 0 components instead of 9, since the flag on the plan decides.
  plan.live_tone_present = false;
  EXPECT_EQ(ComparePostChain(plan, Observed(), ObservedPostPass{}).tone_compared, 0u);
}

}  // namespace
}  // namespace qel::native::test
