/*
 * Checks a recorded post chain against its plan and returns the differences as text lines, each
 * tagged with a pass index. Passes are paired purely by position, and inside a pair the setters
 * are paired by position too, so an extra or missing entry also shifts what follows it. A mismatch
 * never ends the comparison: counts are reported first, then the common prefix is still compared.
 * Floats go through one tolerance test, while handles, sizes and filter words must be equal.
 */
#include "native_graphics/post/native_post_chain_audit.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace qel::native {
namespace {

float Float(std::uint32_t bits) { return std::bit_cast<float>(bits); }

void CompareBindings(const char* name, std::uint64_t index, const PostPlannedPass& p, const ObservedPostPass& o,
                     std::vector<PostChainMismatch>& out) {
  const auto add = [&](std::string text) { out.push_back({index, std::move(text)}); };
  const std::size_t common = std::min(p.bindings.size(), o.bindings.size());
  for (std::size_t j = 0; j < common; ++j) {
    const PostBinding& s = p.bindings[j];
    const PostBinding& r = o.bindings[j];
    // A different setter at this position makes its payload meaningless to compare, so only the
    // identity is reported.
    if (s.effect != r.effect || s.name != r.name || s.kind != r.kind) {
      add(fmt::format("{} setter {} planned={:#x}:{} observed={:#x}:{}", name, j, s.effect, s.name, r.effect, r.name));
      continue;
    }
    // The chain reports at most one difference per setter. Its last branch is reached only with
    // equal value counts, which keeps the index into the observed values in range.
    if (s.texture != r.texture) {
      add(fmt::format("{} {} texture planned={:#x} observed={:#x}", name, s.name, s.texture, r.texture));
    } else if (s.mip_filter != r.mip_filter || s.min_filter != r.min_filter || s.mag_filter != r.mag_filter) {
      add(fmt::format("{} {} words planned={},{},{} observed={},{},{}", name, s.name, s.mip_filter, s.min_filter,
                      s.mag_filter, r.mip_filter, r.min_filter, r.mag_filter));
    } else if (s.values.size() != r.values.size()) {
      add(fmt::format("{} {} value count planned={} observed={}", name, s.name, s.values.size(), r.values.size()));
    } else {
      for (std::size_t k = 0; k < s.values.size(); ++k) {
        if (!PostValuesClose(Float(s.values[k]), Float(r.values[k]))) {
          add(fmt::format("{} {}[{}] planned={} observed={}", name, s.name, k, Float(s.values[k]),
                          Float(r.values[k])));
          break;
        }
      }
    }
  }
}

}  // namespace

// The bit test comes first so that equal infinities and identical NaNs match. Without the finite
// test, infinity against 1 would pass, as both the difference and the tolerance would be infinite.
// At 1000 the tolerance is about 0.0004: 1000.0003 matches and 1000.0005 does not. The absolute
// term matters only close to zero.
bool PostValuesClose(float a, float b) {
  if (std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b)) return true;
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  const float scale = std::max(std::fabs(a), std::fabs(b));
  return std::fabs(a - b) <= 1e-12f + 4e-7f * scale;
}

PostChainComparison ComparePostChain(const PostFinishPlan& plan, const std::vector<ObservedPostPass>& observed,
                                     const ObservedPostPass& current) {
  PostChainComparison result;
  auto& out = result.mismatches;
  if (plan.passes.size() != observed.size()) {
    out.push_back({0, fmt::format("pass count planned={} observed={}", plan.passes.size(), observed.size())});
  }
  // Setters still in the open pass were never closed by a technique step. They are tagged with the
  // index one past the last observed pass.
  if (!current.bindings.empty()) {
    out.push_back({observed.size(), fmt::format("{} setter(s) after the last activation", current.bindings.size())});
  }
  const std::size_t common = std::min(plan.passes.size(), observed.size());
  for (std::size_t i = 0; i < common; ++i) {
    const PostPlannedPass& p = plan.passes[i];
    const ObservedPostPass& o = observed[i];
    const char* name = PostPassKindName(p.kind);
    const auto add = [&](std::string text) { out.push_back({i, std::move(text)}); };
    if (p.technique != o.technique) {
      add(fmt::format("{} technique planned={:#x} observed={:#x}", name, p.technique, o.technique));
    }
    if (p.target_address != o.target) {
      add(fmt::format("{} target planned={:#x} observed={:#x}", name, p.target_address, o.target));
    }
    if (p.bindings.size() != o.bindings.size()) {
      add(fmt::format("{} setter count planned={} observed={}", name, p.bindings.size(), o.bindings.size()));
    }
    CompareBindings(name, i, p, o, out);
    if (p.quad) {
      if (o.quad_observed) {
        // The observed quad is flat, four floats per vertex: k = 6 is vertex 1, component 2, its
        // u. Only the first difference is reported.
        for (std::size_t k = 0; k < 16; ++k) {
          const PostQuadVertex& v = p.quad->vertices[k / 4];
          const float planned[4] = {v.x, v.y, v.u, v.v};
          if (!PostValuesClose(planned[k % 4], o.quad[k])) {
            add(fmt::format("{} quad[{}] planned={} observed={}", name, k, planned[k % 4], o.quad[k]));
            break;
          }
        }
      } else {
        add(fmt::format("{} quad not observed", name));
      }
    }
    // A pass without a native draw is counted, not reported as a mismatch, because its size fields
    // still hold their defaults.
    if (!o.native_observed) {
      ++result.unobserved;
    } else if (o.native_width != p.width || o.native_height != p.height) {
      add(fmt::format("{} native target planned={}x{} observed={}x{}", name, p.width, p.height, o.native_width,
                      o.native_height));
    }
    if (p.reads_tone && plan.live_tone_present) {
      for (std::size_t j = 0; j < 3; ++j) {
        // NaN marks a constant that was not bound, so it is left out of the compared count as
        // well.
        if (std::isnan(o.live_tone[j])) continue;
        ++result.tone_compared;
        if (!PostValuesClose(plan.live_tone[j], o.live_tone[j])) {
          add(fmt::format("{} live tone[{}] previous={} observed={}", name, j, plan.live_tone[j], o.live_tone[j]));
        }
      }
    }
  }
  return result;
}

}  // namespace qel::native
