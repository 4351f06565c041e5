/*
 * Decides for each indexed draw which bindings can be left out because they are still in place,
 * and measures how many draws could be merged. The decision compares the wanted state with the
 * cache, which the two Note functions fill; they belong after the real binds, or a later draw
 * would skip a bind that never happened. The audit is independent of the cache and sees draws in
 * the order Add is called. The remaining functions only format the counters as text.
 */
#include "native_graphics/resources/native_indexed_binding_cache.h"

#include <fmt/format.h>

#include <algorithm>

namespace qel::native {
namespace {

// An empty total gives 0 instead of dividing by zero; 1 of 4 gives 25.0.
double Percent(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

double Ratio(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

// Any single difference forces a full bind. A bind_generation that has moved on since the last
// noted bind does so too, even when all the remembered values still match.
NativeIndexedBindingDecision DecideIndexedBinding(const NativeIndexedBindingCache& cache,
                                                  const NativeIndexedBindingState& state, bool reuse_material) {
  NativeIndexedBindingDecision decision;
  // A constant blend factor may differ per draw and is not remembered.
  decision.skip_bind = cache.valid && cache.bind_generation == cache.synced_generation && cache.key == state.key &&
                       cache.target == state.target && cache.scene == state.scene && cache.output == state.output &&
                       cache.epoch == state.epoch && !state.needs_blend_factor;
  // Builds on skip_bind: shaders are compared only once the target and render state are known to
  // be in place, and only if the caller allows the material to be reused.
  decision.constants_only = decision.skip_bind && reuse_material && cache.shaders_valid &&
                            cache.vertex_shader == state.vertex_shader && cache.pixel_shader == state.pixel_shader &&
                            cache.reversed == state.reversed;
  return decision;
}

// Taking over the current generation is what makes the cache usable again after other binds. The
// remembered shaders are left alone.
void NoteIndexedStateBind(NativeIndexedBindingCache& cache, const NativeIndexedBindingState& state) {
  cache.valid = true;
  cache.key = state.key;
  cache.target = state.target;
  cache.scene = state.scene;
  cache.output = state.output;
  cache.epoch = state.epoch;
  cache.synced_generation = cache.bind_generation;
}

// Records no generation of its own; constants_only also needs skip_bind, which checks it.
void NoteIndexedShaderBind(NativeIndexedBindingCache& cache, const NativeIndexedBindingState& state) {
  cache.shaders_valid = true;
  cache.vertex_shader = state.vertex_shader;
  cache.pixel_shader = state.pixel_shader;
  cache.reversed = state.reversed;
}

// A run is a series of consecutive draws with equal keys, and it enters the totals when a
// different key ends it. For keys A A A B, the fourth draw adds one run of length 3 with 2
// collapsible draws and starts a new run of length 1.
void NativeBatchAudit::Add(const NativeBatchAuditKey& key, std::uint64_t signature) {
  ++draws;
  if (previous && *previous == key) {
    ++current_run;
    // Compared with the draw just before, not with the run's first: signatures 1, 2, 1 within a
    // run count two breaks.
    if (signature != previous_signature) ++shape_breaks;
  } else {
    // The length is 0 only before the first draw, when there is no run to close.
    if (current_run != 0) {
      longest_run = std::max(longest_run, current_run);
      run_sum += current_run;
      ++runs;
      collapsible += current_run - 1;
    }
    current_run = 1;
    previous = key;
  }
  // Stored for a run's first draw too, so that the second has something to compare with.
  previous_signature = signature;
}

std::string NativeIndexedBindingReuseLine(const NativeIndexedBindingCounters& counters) {
  return fmt::format(
      "Native indexed binding reuse: bound={}, skipped={} ({:.1f}% of draws bound no target or render state, "
      "because the draw before them had already bound the same)",
      counters.bound, counters.skipped, Percent(counters.skipped, counters.bound + counters.skipped));
}

// The share is taken of the caller's request count, not of bound plus skipped as in the binding
// line.
std::string NativeIndexedMaterialReuseLine(const NativeIndexedBindingCounters& counters, std::uint64_t requests) {
  return fmt::format(
      "Native indexed material reuse: draws={}, constants_only={} ({:.1f}% re-sent only their constants, keeping "
      "the shader pair, textures and samplers the previous draw bound)",
      requests, counters.constants_only, Percent(counters.constants_only, requests));
}

std::string NativeBatchAuditLine(const NativeBatchAudit& audit) {
  return fmt::format(
      "Native batch audit: draws={}, runs={}, mean_run={:.2f}, longest_run={}, collapsible_draws={} ({:.1f}% of "
      "draws could be folded into a preceding instanced draw)",
      audit.draws, audit.runs, Ratio(audit.run_sum, audit.runs), audit.longest_run, audit.collapsible,
      Percent(audit.collapsible, audit.draws));
}

std::string NativeBatchShapeLine(const NativeBatchAudit& audit) {
  return fmt::format(
      "Native batch shape: collapsible={}, register_shape_breaks={} ({:.2f}% of collapsible draws patch a "
      "different register range than the draw before, so cannot share one instanced variant)",
      audit.collapsible, audit.shape_breaks, Percent(audit.shape_breaks, audit.collapsible));
}

// Constant buffer skips are shown per draw, not as a percentage: 150 skips over 100 draws print as
// 1.50.
std::string NativeRecordedBindingReuseLine(std::uint64_t draws, std::uint64_t pipeline_skips,
                                           std::uint64_t material_skips, std::uint64_t constant_buffer_skips) {
  return fmt::format(
      "Native recorded binding reuse: draws={}, pipeline_skips={} ({:.1f}%), material_skips={} ({:.1f}%), "
      "constant_buffer_skips={} ({:.2f} per draw) (a skip is something the recorder already held, so the draw "
      "did not re-send it)",
      draws, pipeline_skips, Percent(pipeline_skips, draws), material_skips, Percent(material_skips, draws),
      constant_buffer_skips, Ratio(constant_buffer_skips, draws));
}

}  // namespace qel::native
