// The effect recorder's run of draws: activations carried over alike
// draws, failures declined without stopping the run, and the reuse-off
// switches.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/hooks/draw/native_effect_draws.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// Draws with the same owner and texture count as alike; the vertex count tells them apart when
// recorded without breaking that likeness.
NativeEffectDraw Draw(std::uint32_t owner, std::uint32_t texture = 0, std::size_t vertices = 4) {
  NativeEffectDraw draw;
  draw.layout = 1;
  draw.techniqueSlot = 2;
  draw.techniqueOwner = owner;
  draw.texture = texture;
  draw.ribbonVertices.resize(vertices);
  return draw;
}

// Counts the steps; an owner in `refuse` fails its activation, a vertex
// count in `refuse_record` its recording.
struct Steps {
  std::vector<std::uint32_t> refuse;
  std::vector<std::size_t> refuse_record;
  std::uint64_t activated = 0;
  std::vector<std::size_t> recorded_vertices;
  std::vector<std::string> declined;

  NativeEffectDrawSteps Make() {
    NativeEffectDrawSteps steps;
    steps.activate = [this](const NativeEffectDraw& draw) {
      // Counted before the refusal, so this includes failed attempts, while the carry's own count
      // holds just the activations that succeeded.
      ++activated;
      for (const std::uint32_t owner : refuse) {
        if (owner == draw.techniqueOwner) throw std::runtime_error("native effect technique has no material");
      }
      NativeFullFrameEffectActivation activation;
      // Stamps the activation with its owner, so that recording can tell whose activation it was
      // handed.
      activation.vertexShader = draw.techniqueOwner;
      return activation;
    };
    steps.record = [this](const NativeFullFrameEffectActivation& activation, const NativeEffectDraw& draw) {
      // Catches a carried activation reaching a draw it was not made for.
      EXPECT_EQ(activation.vertexShader, draw.techniqueOwner);
      for (const std::size_t count : refuse_record) {
        if (count == draw.ribbonVertices.size()) throw std::runtime_error("unsupported native immediate vertex count");
      }
      // Reached by accepted draws alone, so the list holds the vertex counts of what was recorded,
      // in order.
      recorded_vertices.push_back(draw.ribbonVertices.size());
    };
    return steps;
  }
  NativeEffectDecline Decline() {
    return [this](const std::exception& error) { declined.emplace_back(error.what()); };
  }
};

class EffectDrawRunTest : public ::testing::Test {
 protected:
  // Both switches outlive a test, so they are put back here to keep later tests sharing
  // activations.
  void TearDown() override {
    SetNativeThreadReuseOff(false);
    FLAGS_qel_native_reuse_off_storage_() = false;
  }
};

// Inputs, then the expected counts. Each draw is either recorded or declined, so those two add up
// to the number of draws.
struct RunCase {
  const char* name;
  std::vector<NativeEffectDraw> draws;
  std::vector<std::uint32_t> refuse;
  std::vector<std::size_t> refuse_record;
  std::uint64_t recorded;
  std::uint64_t activations;
  std::uint64_t shared;
  std::size_t declined;
};

// In the failed recording case the first draw activates, the second shares that activation and
// then fails to record, and the third must activate again: two activations, one shared, one
// declined. An unlike draw in between also ends the carry, so returning to owner 1 costs a third
// activation.
TEST_F(EffectDrawRunTest, CarriesActivationsOverAlikeDrawsOnly) {
  const std::vector<RunCase> cases = {
      {"empty list", {}, {}, {}, 0, 0, 0, 0},
      {"three alike", {Draw(1), Draw(1), Draw(1)}, {}, {}, 3, 1, 2, 0},
      {"alike, unlike, alike", {Draw(1), Draw(2), Draw(1)}, {}, {}, 3, 3, 0, 0},
      {"different texture is unlike", {Draw(1, 0x10), Draw(1, 0x20)}, {}, {}, 2, 2, 0, 0},
      {"different vertices still alike", {Draw(1, 0, 4), Draw(1, 0, 8), Draw(1, 0, 12)}, {}, {}, 3, 1, 2, 0},
      // Nothing was carried after the failure: the next alike draw
      // activates again, and its activation is counted.
      {"failed activation then alike", {Draw(7), Draw(7), Draw(1)}, {7}, {}, 1, 1, 0, 2},
      // A failed recording drops the carry.
      {"failed recording drops the carry", {Draw(1, 0, 4), Draw(1, 0, 6), Draw(1, 0, 8)}, {}, {6}, 2, 2, 1, 1},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    Steps steps;
    steps.refuse = c.refuse;
    steps.refuse_record = c.refuse_record;
    // A fresh carry per case, since its activation and counters would otherwise run on into the
    // next.
    NativeFullFrameEffectCarry carry;
    const std::uint64_t recorded = RecordNativeEffectDrawSteps(c.draws, steps.Make(), steps.Decline(), &carry);
    EXPECT_EQ(recorded, c.recorded);
    EXPECT_EQ(carry.activations, c.activations);
    EXPECT_EQ(carry.shared, c.shared);
    EXPECT_EQ(steps.declined.size(), c.declined);
  }
}

TEST_F(EffectDrawRunTest, AlikeDrawsAreDrawnWithTheirOwnVertices) {
  Steps steps;
  NativeFullFrameEffectCarry carry;
  const std::vector<NativeEffectDraw> draws = {Draw(1, 0, 4), Draw(1, 0, 8)};
  RecordNativeEffectDrawSteps(draws, steps.Make(), steps.Decline(), &carry);
  EXPECT_EQ(steps.activated, 1u);
  EXPECT_EQ(steps.recorded_vertices, (std::vector<std::size_t>{4, 8}));
}

TEST_F(EffectDrawRunTest, ReuseOffActivatesEveryDraw) {
  const std::vector<NativeEffectDraw> draws = {Draw(1), Draw(1), Draw(1), Draw(1)};
  // Either switch alone must be enough to turn sharing off, so each is tried without the other.
  for (const bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "thread marker" : "frame option");
    if (thread) {
      SetNativeThreadReuseOff(true);
    } else {
      FLAGS_qel_native_reuse_off_storage_() = true;
    }
    Steps steps;
    NativeFullFrameEffectCarry carry;
    EXPECT_EQ(RecordNativeEffectDrawSteps(draws, steps.Make(), steps.Decline(), &carry), 4u);
    EXPECT_EQ(carry.activations, 4u);
    EXPECT_EQ(carry.shared, 0u);
    // Clears the frame option before the second round, which would otherwise pass without the
    // thread marker having any effect.
    TearDown();
  }
}

TEST_F(EffectDrawRunTest, WithoutACarryAlikeDrawsStillShareWithinTheCall) {
  Steps steps;
  const std::vector<NativeEffectDraw> draws = {Draw(1), Draw(1), Draw(1)};
  // A null carry is allowed: sharing then lasts for this call and no counters are reported.
  EXPECT_EQ(RecordNativeEffectDrawSteps(draws, steps.Make(), steps.Decline(), nullptr), 3u);
  EXPECT_EQ(steps.activated, 1u);
}

TEST_F(EffectDrawRunTest, ACarryOutlivesOneCallUntilReset) {
  Steps steps;
  NativeFullFrameEffectCarry carry;
  const std::vector<NativeEffectDraw> first = {Draw(1)};
  // An equal but separate draw, so likeness has to come from the values and not from the address.
  const std::vector<NativeEffectDraw> second = {Draw(1)};
  RecordNativeEffectDrawSteps(first, steps.Make(), steps.Decline(), &carry);
  RecordNativeEffectDrawSteps(second, steps.Make(), steps.Decline(), &carry);
  EXPECT_EQ(carry.activations, 1u);
  EXPECT_EQ(carry.shared, 1u);
  // Reset drops the held activation but keeps the counters, so activations go from 1 to 2 while
  // shared stays at 1.
  carry.Reset();
  RecordNativeEffectDrawSteps(second, steps.Make(), steps.Decline(), &carry);
  EXPECT_EQ(carry.activations, 2u);
  EXPECT_EQ(carry.shared, 1u);
}

// The refused activation leads to a call of the empty decline function, and the exception that
// std::function throws for it leaves the run.
TEST_F(EffectDrawRunTest, ADeclineWithoutTargetSurfaces) {
  Steps steps;
  steps.refuse = {1};
  const std::vector<NativeEffectDraw> draws = {Draw(1)};
  EXPECT_THROW(RecordNativeEffectDrawSteps(draws, steps.Make(), NativeEffectDecline{}, nullptr),
               std::bad_function_call);
}

// Ranges are a start and a count. Layout 0 is cut every 4000 vertices, which keeps quads of four
// whole; layout 1 is cut every 16384 in slot 4 but not in slot 0. Thus 40000 leaves 40000 - 32768
// = 7232 for the last range, and no vertices give no range.
TEST(EffectDrawRanges, CutsByLayoutAndTechniqueSlot) {
  struct Case {
    std::uint8_t layout;
    std::uint8_t slot;
    std::size_t vertices;
    std::vector<NativeEffectVertexRange> ranges;
  };
  const std::vector<Case> cases = {
      {0, 0, 10000, {{0, 4000}, {4000, 4000}, {8000, 2000}}},
      {1, 4, 40000, {{0, 16384}, {16384, 16384}, {32768, 7232}}},
      {1, 0, 10000, {{0, 10000}}},
      {3, 0, 10000, {{0, 10000}}},
      {0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    NativeEffectDraw draw;
    draw.layout = c.layout;
    draw.techniqueSlot = c.slot;
    // Each layout keeps its vertices in a vector of its own, so the one that matches must be
    // filled.
    if (c.layout == 0) draw.quadVertices.resize(c.vertices);
    if (c.layout == 1) draw.ribbonVertices.resize(c.vertices);
    if (c.layout == 3) draw.elements.resize(c.vertices);
    EXPECT_EQ(SplitNativeEffectVertexRanges(draw), c.ranges) << int(c.layout) << " " << c.vertices;
  }
}

TEST(EffectDrawRanges, EncodesWordsBigEndianWithinBounds) {
  NativeEffectDraw draw;
  draw.layout = 3;
  draw.elements.resize(14);
  draw.elements[4].x = 1.0f;
  draw.elements[4].colour = 0xFF404040;
  // Elements 5 to 14 would run one past the 14 present, whereas 4 + 10 ends exactly at the last
  // and is accepted.
  EXPECT_THROW(EncodeNativeEffectVertices(draw, 5, 10), std::runtime_error);
  const std::vector<std::uint8_t> bytes = EncodeNativeEffectVertices(draw, 4, 10);
  // Ten elements of four 4-byte words each. Element 4 comes first in the output, with x at byte 0
  // and the colour at byte 12.
  ASSERT_EQ(bytes.size(), 160u);
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4)),
            (std::vector<std::uint8_t>{0x3F, 0x80, 0x00, 0x00}));
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 12, bytes.begin() + 16)),
            (std::vector<std::uint8_t>{0xFF, 0x40, 0x40, 0x40}));
}

}  // namespace
}  // namespace qel::native
