/*
 * Checks how a draw avoids binding again what the draw before it left bound, and the counters and
 * report lines that measure the saving. DirectDraw plays the caller: it asks for a decision, binds
 * or skips accordingly, and notes the result in the cache so that the next decision has something
 * to compare with. The table test draws twice with one change in between. The audit tests feed in
 * draws or counts and compare the report text word for word.
 */
#include "native_graphics/resources/native_indexed_binding_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qel::native {
namespace {

// The baseline for both draws of a case. The scene and the output start out equal, and the case
// that sets the output to 0 breaks that match.
NativeIndexedBindingState Draw() {
  NativeIndexedBindingState state;
  state.key = {0x10, 0x20, 0x30, 0x40, 15, 0};
  state.target = 0;
  state.scene = 0x82400000;
  state.output = 0x82400000;
  state.vertex_shader = 0x82100100;
  state.pixel_shader = 0x82100180;
  return state;
}

// The direct path's steps over the model: what a draw binds.
struct Binds {
  bool state = false;
  bool full_sets = false;
  bool constants_only = false;
};

Binds DirectDraw(NativeIndexedBindingCache& cache, NativeIndexedBindingCounters& counters,
                 const NativeIndexedBindingState& state, bool reuse_material) {
  // The decision has to come before the Note calls, because they record the new state in the same
  // cache that it compares against.
  const NativeIndexedBindingDecision decision = DecideIndexedBinding(cache, state, reuse_material);
  Binds binds;
  if (decision.skip_bind) {
    ++counters.skipped;
  } else {
    // The generation moves before the state is noted, so the cache remembers the generation of its
    // own bind. In the other order the next equal draw would find a newer generation than the
    // noted one and bind again.
    ++cache.bind_generation;
    NoteIndexedStateBind(cache, state);
    ++counters.bound;
    binds.state = true;
  }
  // Decided apart from the state bind above: another pixel shader leaves the state bind skipped
  // but still needs the full sets.
  if (decision.constants_only) {
    ++counters.constants_only;
    binds.constants_only = true;
  } else {
    NoteIndexedShaderBind(cache, state);
    binds.full_sets = true;
  }
  return binds;
}

struct Case {
  const char* name;
  // Runs between the two draws and may change the cache, the state of the second draw, or neither.
  std::function<void(NativeIndexedBindingCache&, NativeIndexedBindingState&)> between;
  bool reuse_material;
  bool needs_factor;
  // This and the next field are what the second draw must do. In the table a state bind comes with
  // full sets every time, while full sets also occur without a state bind.
  bool state;
  bool full_sets;
};

TEST(IndexedBindingCacheTest, ARepeatedDrawBindsOnlyWhatMoved) {
  const auto nothing = [](NativeIndexedBindingCache&, NativeIndexedBindingState&) {};
  const std::vector<Case> cases = {
      {"a repeated draw", nothing, true, false, false, false},
      {"a moved bind generation", [](NativeIndexedBindingCache& c, NativeIndexedBindingState&) { ++c.bind_generation; },
       true, false, true, true},
      {"reuse material off", nothing, false, false, false, true},
      {"a state with a constant blend factor", nothing, true, true, true, true},
      {"another render state", [](NativeIndexedBindingCache&, NativeIndexedBindingState& s) { s.key[1] = 0x21; },
       true, false, true, true},
      {"another guest target", [](NativeIndexedBindingCache&, NativeIndexedBindingState& s) { s.target = 1; }, true,
       false, true, true},
      {"other work on the context moved the epoch",
       [](NativeIndexedBindingCache&, NativeIndexedBindingState& s) { ++s.epoch; }, true, false, true, true},
      {"another ordinary output", [](NativeIndexedBindingCache&, NativeIndexedBindingState& s) { s.output = 0; },
       true, false, true, true},
      {"another pixel shader",
       [](NativeIndexedBindingCache&, NativeIndexedBindingState& s) { s.pixel_shader += 0x80; }, true, false, false,
       true},
      {"the depth range reversed", [](NativeIndexedBindingCache&, NativeIndexedBindingState& s) { s.reversed = true; },
       true, false, false, true},
  };
  for (const Case& c : cases) {
    NativeIndexedBindingCache cache;
    NativeIndexedBindingCounters counters;
    NativeIndexedBindingState state = Draw();
    // Set before the first draw, so both draws carry the same flag. The second bind is therefore
    // caused by the flag being set and not by a difference between the draws.
    state.needs_blend_factor = c.needs_factor;
    const Binds first = DirectDraw(cache, counters, state, c.reuse_material);
    // A fresh cache holds nothing to reuse, so the first draw binds everything whatever the reuse
    // setting is.
    EXPECT_TRUE(first.state && first.full_sets) << c.name;
    c.between(cache, state);
    const Binds second = DirectDraw(cache, counters, state, c.reuse_material);
    EXPECT_EQ(second.state, c.state) << c.name;
    EXPECT_EQ(second.full_sets, c.full_sets) << c.name;
    EXPECT_EQ(second.constants_only, !c.full_sets) << c.name;
    // The counter spans both draws and the first never skips, so it reads 1 exactly when the
    // second one did.
    EXPECT_EQ(counters.skipped, c.state ? 0u : 1u) << c.name;
  }
}

NativeBatchAuditKey Key(std::uint32_t first) {
  NativeBatchAuditKey key;
  key.vertex_buffer = 0x82088000;
  key.index_buffer = 0x82088100;
  key.first = first;
  key.count = 36;
  return key;
}

TEST(BatchAuditTest, ThreeEqualDrawsThenAnotherCloseOneRun) {
  NativeBatchAudit audit;
  // The signature changes from 7 to 8 together with the key, so the fourth draw ends the run
  // without counting as a shape break.
  for (const std::uint32_t first : {0u, 0u, 0u, 36u}) audit.Add(Key(first), first == 0 ? 7 : 8);
  EXPECT_EQ(audit.draws, 4u);
  // A run is counted once a different draw closes it. The three equal draws form one run, of which
  // two could be folded into the first: 2 of 4 draws is 50.0%. The fourth draw is still open as
  // current_run and is not in run_sum.
  EXPECT_EQ(audit.runs, 1u);
  EXPECT_EQ(audit.run_sum, 3u);
  EXPECT_EQ(audit.longest_run, 3u);
  EXPECT_EQ(audit.collapsible, 2u);
  EXPECT_EQ(audit.current_run, 1u);
  EXPECT_EQ(audit.shape_breaks, 0u);
  EXPECT_EQ(NativeBatchAuditLine(audit),
            "Native batch audit: draws=4, runs=1, mean_run=3.00, longest_run=3, collapsible_draws=2 (50.0% of draws "
            "could be folded into a preceding instanced draw)");
  // The same key with another register signature cannot share a variant.
  audit.Add(Key(36), 9);
  // The key equals that of the draw before and only the signature moved from 8 to 9, so this is a
  // break. It does not raise the collapsible count, which stays at 2, hence 1 of 2 or 50.00%.
  EXPECT_EQ(audit.shape_breaks, 1u);
  EXPECT_EQ(NativeBatchShapeLine(audit),
            "Native batch shape: collapsible=2, register_shape_breaks=1 (50.00% of collapsible draws patch a "
            "different register range than the draw before, so cannot share one instanced variant)");
}

TEST(BatchAuditTest, TheReuseLinesDivideSafely) {
  NativeIndexedBindingCounters counters;
  // With no draws at all the share must print as 0.0% and not as the result of dividing by zero.
  EXPECT_EQ(NativeIndexedBindingReuseLine(counters),
            "Native indexed binding reuse: bound=0, skipped=0 (0.0% of draws bound no target or render state, "
            "because the draw before them had already bound the same)");
  counters.constants_only = 1;
  // The number of draws is passed in and not summed from bound and skipped, which are still 0
  // here: 1 of 4 is 25.0%.
  EXPECT_EQ(NativeIndexedMaterialReuseLine(counters, 4),
            "Native indexed material reuse: draws=4, constants_only=1 (25.0% re-sent only their constants, keeping "
            "the shader pair, textures and samplers the previous draw bound)");
  // Constant buffer skips are given per draw and not as a percentage, since one draw can skip
  // several: 300000 / 200000 = 1.50.
  EXPECT_EQ(NativeRecordedBindingReuseLine(200000, 100000, 50000, 300000),
            "Native recorded binding reuse: draws=200000, pipeline_skips=100000 (50.0%), material_skips=50000 "
            "(25.0%), constant_buffer_skips=300000 (1.50 per draw) (a skip is something the recorder already held, "
            "so the draw did not re-send it)");
}

}  // namespace
}  // namespace qel::native
