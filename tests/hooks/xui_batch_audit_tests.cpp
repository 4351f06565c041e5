// The XUI batch audit's run and break counting over sequences of brush
// draws.

#include "native_graphics/hooks/draw/native_xui_batch_audit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qel::native {
namespace {

// A brush draw with fixed defaults that a case can alter. Get attaches the constants only when it
// is called, so changes made to the two vectors after construction are seen by the audit.
struct Draw {
  std::vector<std::uint8_t> pixel = std::vector<std::uint8_t>(16, 1);
  std::vector<std::uint8_t> vertex = std::vector<std::uint8_t>(192, 2);
  NativeXuiAuditDraw draw;
  Draw() {
    draw.words = {1, 0, 3, 4, 15, 0};
    draw.pixel_layout = 1;
    draw.width = 1280.0f;
    draw.height = 720.0f;
    draw.scissor = {0, 0, 1280, 720};
  }
  NativeXuiAuditDraw Get() {
    NativeXuiAuditDraw d = draw;
    d.pixel_constants = pixel;
    d.vertex_constants = vertex;
    return d;
  }
};

TEST(XuiBatchAuditTest, RunsAndBreaks) {
  struct Case {
    const char* name;
    std::function<void(Draw&)> second;  // the change of the second and third draws
    // Expected counters after three draws, where the second and third are the same changed draw.
    std::uint64_t collapsible, also_change, identical, only_vertex, runs, longest;
    std::size_t group;  // the break counter that moves, or kXuiAuditGroups for none
    std::uint64_t group_breaks;
  };
  // With only the scissor changed, draw 2 differs from draw 1 but can still share its run, and
  // draw 3 equals draw 2: collapsible 2, identical 1, one scissor break, no run ended. A new
  // texture ends the first run at length 1; draws 2 and 3 then form a run that is still open and
  // not yet in longest_run. A viewport of 1280.75 counts as identical to 1280. The texture pointer
  // serves only as a different address.
  const Case cases[] = {
      {"three identical", [](Draw&) {}, 2, 0, 2, 0, 0, 0, kXuiAuditGroups, 0},
      {"scissor only", [](Draw& d) { d.draw.scissor.right = 640; }, 2, 0, 1, 0, 0, 0, kXuiAuditScissor, 1},
      {"vertex constants only", [](Draw& d) { d.vertex[5] = 9; }, 2, 1, 1, 1, 0, 0, kXuiAuditVertexConstants, 1},
      {"another texture", [](Draw& d) { d.draw.texture = &d; }, 1, 0, 1, 0, 1, 1, kXuiAuditTexture, 1},
      {"a fractional viewport size", [](Draw& d) { d.draw.width = 1280.75f; }, 2, 0, 2, 0, 0, 0, kXuiAuditGroups, 0},
      {"render state", [](Draw& d) { d.draw.words[0] = 7; }, 1, 0, 1, 0, 1, 1, kXuiAuditRenderState, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeXuiBatchAudit audit;
    Draw first;
    EXPECT_FALSE(AuditXuiBrushDraw(audit, first.Get()));
    // The first draw opens a run and compares nothing.
    EXPECT_EQ(audit.runs, 0u);
    EXPECT_EQ(audit.current_run, 1u);
    for (const std::uint64_t breaks : audit.breaks) EXPECT_EQ(breaks, 0u);
    Draw second;
    c.second(second);
    AuditXuiBrushDraw(audit, second.Get());
    AuditXuiBrushDraw(audit, second.Get());
    EXPECT_EQ(audit.draws, 3u);
    EXPECT_EQ(audit.collapsible, c.collapsible);
    EXPECT_EQ(audit.also_change_constants, c.also_change);
    EXPECT_EQ(audit.identical_to_previous, c.identical);
    EXPECT_EQ(audit.only_vertex_constants, c.only_vertex);
    EXPECT_EQ(audit.runs, c.runs);
    EXPECT_EQ(audit.longest_run, c.longest);
    // kXuiAuditGroups equals the loop's bound, so in the cases that use it each counter is
    // expected to stay at 0.
    for (std::size_t group = 0; group < kXuiAuditGroups; ++group) {
      EXPECT_EQ(audit.breaks[group], group == c.group ? c.group_breaks : 0u) << group;
    }
  }
}

TEST(XuiBatchAuditTest, ADifferentDrawEndsTheRun) {
  NativeXuiBatchAudit audit;
  Draw same;
  for (int i = 0; i < 3; ++i) AuditXuiBrushDraw(audit, same.Get());
  // Three equal draws are still one open run; runs counts a run only when a different draw ends
  // it.
  EXPECT_EQ(audit.runs, 0u);
  Draw other;
  other.draw.pixel_layout = 0;
  AuditXuiBrushDraw(audit, other.Get());
  EXPECT_EQ(audit.runs, 1u);
  EXPECT_EQ(audit.longest_run, 3u);
  // The pixel layout is counted in the pixel shader group.
  EXPECT_EQ(audit.breaks[kXuiAuditPixelShader], 1u);
  // Draws 2 and 3 each share the state of the draw before, which makes 2 of 4, or 50.0%.
  EXPECT_NE(XuiBatchAuditLine(audit).find("Native XUI batch audit: draws=4, runs=1, longest_run=3, collapsible=2 "
                                          "(50.0% share the state of the draw before), of those 0 also change "
                                          "constants (0.0%)"),
            std::string::npos);
  EXPECT_NE(XuiBatchBreaksLine(audit).find("draws=4, identical_to_previous=2 (appendable), "
                                           "only_vertex_constants_differ=0, differs: render_state=0, pixel_shader=1"),
            std::string::npos);
}

TEST(XuiBatchAuditTest, TheLinesAreDueEveryHalfMillion) {
  NativeXuiBatchAudit audit;
  // Starts two short of the interval: the first call reaches one below it and returns false, the
  // second reaches it and returns true.
  audit.draws = kXuiAuditLineEvery - 2;
  Draw draw;
  EXPECT_FALSE(AuditXuiBrushDraw(audit, draw.Get()));
  EXPECT_TRUE(AuditXuiBrushDraw(audit, draw.Get()));
}

}  // namespace
}  // namespace qel::native
