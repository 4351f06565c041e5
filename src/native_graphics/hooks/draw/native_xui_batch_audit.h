#pragma once

// A measurement of how far consecutive XUI brush draws could be merged:
// each draw compared with the one audited before it, group of state by
// group, with run statistics and two lines every 500,000 draws. Changes
// nothing in the drawing. Under the bridge mutex.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/materials/native_material_state.h"

namespace qel::native {

// One brush draw as the audit compares it.
struct NativeXuiAuditDraw {
  NativeRenderWords words{};
  std::uint32_t pixel_layout = 0;  // 0 textured, 1 solid, 2 alpha mask
  const void* texture = nullptr;   // the registry's native texture, or none
  bool reversed = false;
  float width = 0.0f;
  float height = 0.0f;
  NativeBackendScissor scissor{};
  std::array<std::uint32_t, 4> sampler{};  // masked words; zero for solid brushes
  std::span<const std::uint8_t> pixel_constants;   // c1, then c0 for solid brushes
  std::span<const std::uint8_t> vertex_constants;  // c0..c11
};

// The groups in break order.
enum NativeXuiAuditGroup : std::size_t {
  kXuiAuditRenderState,
  kXuiAuditPixelShader,
  kXuiAuditTexture,
  kXuiAuditReverseDepth,
  kXuiAuditViewport,
  kXuiAuditScissor,
  kXuiAuditSampler,
  kXuiAuditPixelConstants,
  kXuiAuditVertexConstants,
  kXuiAuditGroups,
};

struct NativeXuiBatchAudit {
  std::uint64_t draws = 0;
  std::uint64_t runs = 0;
  std::uint64_t current_run = 0;
  std::uint64_t longest_run = 0;
  std::uint64_t collapsible = 0;
  std::uint64_t also_change_constants = 0;
  std::uint64_t identical_to_previous = 0;
  std::uint64_t only_vertex_constants = 0;
  std::array<std::uint64_t, kXuiAuditGroups> breaks{};
  std::uint64_t previous_run_state = 0;
  std::uint64_t previous_vertex_constants = 0;
  std::array<std::uint64_t, kXuiAuditGroups> previous{};
};

inline constexpr std::uint64_t kXuiAuditLineEvery = 500000;

// Counts the draw; true when the two lines are due.
bool AuditXuiBrushDraw(NativeXuiBatchAudit& audit, const NativeXuiAuditDraw& draw);
std::string XuiBatchAuditLine(const NativeXuiBatchAudit& audit);
std::string XuiBatchBreaksLine(const NativeXuiBatchAudit& audit);

}  // namespace qel::native
