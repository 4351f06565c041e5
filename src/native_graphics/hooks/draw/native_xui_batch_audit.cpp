/*
 * Reduces each audited draw to nine 64-bit digests, one for each state group, and compares them
 * with those of the draw before it. AuditXuiBrushDraw first updates the run statistics from a
 * digest over five of the groups, then the break counters from all nine, and last stores the
 * digests as the baseline for the next call. The two line functions only format the counters. All
 * state lives in the caller's NativeXuiBatchAudit, so draws have to be passed in the order they
 * are submitted.
 */
#include "native_graphics/hooks/draw/native_xui_batch_audit.h"

#include <algorithm>

#include <fmt/format.h>

#include "native_graphics/backend/native_fnv.h"

namespace qel::native {
namespace {

std::uint64_t Digest(std::initializer_list<std::uint64_t> values) {
  std::uint64_t hash = kFnv1a64OffsetBasis;
  for (const std::uint64_t value : values) hash = Fnv1a64Append(hash, value);
  return hash;
}

std::array<std::uint64_t, kXuiAuditGroups> Digests(const NativeXuiAuditDraw& draw) {
  std::array<std::uint64_t, kXuiAuditGroups> d{};
  const NativeRenderWords& w = draw.words;
  d[kXuiAuditRenderState] = Digest({w[0], w[1], w[2], w[3], w[4], w[5]});
  d[kXuiAuditPixelShader] = Digest({draw.pixel_layout});
  // Identity is the pointer, not the pixels: new contents in the same texture object do not count
  // as a change.
  d[kXuiAuditTexture] = Digest({reinterpret_cast<std::uintptr_t>(draw.texture)});
  d[kXuiAuditReverseDepth] = Digest({draw.reversed ? 1u : 0u});
  // Fractions are dropped, then both sizes are packed into one value: 1280x720 gives 1280 * 8191 +
  // 720 = 10485200. Sizes stay distinct as long as the height is below 8191.
  const auto width = static_cast<std::uint64_t>(draw.width);
  const auto height = static_cast<std::uint64_t>(draw.height);
  d[kXuiAuditViewport] = Digest({width * 8191 + height});
  const NativeBackendScissor& s = draw.scissor;
  d[kXuiAuditScissor] = Digest({static_cast<std::uint32_t>(s.left), static_cast<std::uint32_t>(s.top),
                                static_cast<std::uint32_t>(s.right), static_cast<std::uint32_t>(s.bottom)});
  d[kXuiAuditSampler] = Digest({draw.sampler[0], draw.sampler[1], draw.sampler[2], draw.sampler[3]});
  d[kXuiAuditPixelConstants] = Fnv1a64(draw.pixel_constants);
  d[kXuiAuditVertexConstants] = Fnv1a64(draw.vertex_constants);
  return d;
}

// Scissor, sampler and both constant groups are left out, so a run can continue across a draw that
// still counts as a scissor or sampler break.
std::uint64_t RunState(const std::array<std::uint64_t, kXuiAuditGroups>& d) {
  return Digest({d[kXuiAuditRenderState], d[kXuiAuditPixelShader], d[kXuiAuditTexture], d[kXuiAuditReverseDepth],
                 d[kXuiAuditViewport]});
}

double Share(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

}  // namespace

bool AuditXuiBrushDraw(NativeXuiBatchAudit& audit, const NativeXuiAuditDraw& draw) {
  const std::array<std::uint64_t, kXuiAuditGroups> d = Digests(draw);
  const std::uint64_t run_state = RunState(d);
  const std::uint64_t vertex = d[kXuiAuditVertexConstants];
  ++audit.draws;
  // The first draw has no predecessor; without this test it would be compared with the zeroed
  // initial digests.
  const bool compared = audit.draws >= 2;
  if (compared && run_state == audit.previous_run_state) {
    ++audit.current_run;
    ++audit.collapsible;
    if (vertex != audit.previous_vertex_constants) ++audit.also_change_constants;
  } else {
    // A run is counted only when the next one starts. For states A A A B, the fourth draw sets
    // longest_run to 3 and runs to 1, with collapsible at 2; the run of B stays out of both totals
    // until it ends.
    audit.longest_run = std::max(audit.longest_run, audit.current_run);
    if (audit.current_run != 0) ++audit.runs;
    audit.current_run = 1;
  }
  audit.previous_run_state = run_state;
  audit.previous_vertex_constants = vertex;
  if (compared) {
    bool state_differs = false;
    // Relies on the enum order: the seven state groups are contiguous and the two constant groups
    // come after them. One draw may add to several breaks, so these counts can sum to more than
    // draws.
    for (std::size_t group = kXuiAuditRenderState; group <= kXuiAuditSampler; ++group) {
      if (d[group] == audit.previous[group]) continue;
      ++audit.breaks[group];
      state_differs = true;
    }
    const bool pixel_differs = d[kXuiAuditPixelConstants] != audit.previous[kXuiAuditPixelConstants];
    const bool vertex_differs = d[kXuiAuditVertexConstants] != audit.previous[kXuiAuditVertexConstants];
    if (pixel_differs) {
      ++audit.breaks[kXuiAuditPixelConstants];
      if (vertex_differs) ++audit.breaks[kXuiAuditVertexConstants];
    } else if (vertex_differs) {
      ++audit.breaks[kXuiAuditVertexConstants];
      if (!state_differs) ++audit.only_vertex_constants;
    } else if (!state_differs) {
      ++audit.identical_to_previous;
    }
  }
  audit.previous = d;
  return audit.draws % kXuiAuditLineEvery == 0;
}

std::string XuiBatchAuditLine(const NativeXuiBatchAudit& a) {
  return fmt::format(
      "Native XUI batch audit: draws={}, runs={}, longest_run={}, collapsible={} ({:.1f}% share the state of the draw "
      "before), of those {} also change constants ({:.1f}%)",
      a.draws, a.runs, a.longest_run, a.collapsible, Share(a.collapsible, a.draws), a.also_change_constants,
      Share(a.also_change_constants, a.collapsible));
}

std::string XuiBatchBreaksLine(const NativeXuiBatchAudit& a) {
  const auto& b = a.breaks;
  return fmt::format(
      "Native XUI batch breaks: draws={}, identical_to_previous={} (appendable), only_vertex_constants_differ={}, "
      "differs: render_state={}, pixel_shader={}, texture={}, reverse_depth={}, viewport={}, scissor={}, sampler={}, "
      "pixel_constants={}, vertex_constants={}",
      a.draws, a.identical_to_previous, a.only_vertex_constants, b[kXuiAuditRenderState], b[kXuiAuditPixelShader],
      b[kXuiAuditTexture], b[kXuiAuditReverseDepth], b[kXuiAuditViewport], b[kXuiAuditScissor], b[kXuiAuditSampler],
      b[kXuiAuditPixelConstants], b[kXuiAuditVertexConstants]);
}

}  // namespace qel::native
