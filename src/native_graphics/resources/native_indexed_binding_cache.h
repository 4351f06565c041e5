#pragma once

// The indexed draw's binding memory on the Direct3D 11 context (the direct
// path): which render state, targets and shader pair the last bind left,
// so a repeated draw binds nothing or only its constants; and the batch
// audit, which measures how many consecutive draws could share one
// instanced draw. Portable; under the bridge mutex.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qel::native {

using NativeIndexedRenderKey = std::array<std::uint32_t, 6>;

struct NativeIndexedBindingCache {
  bool valid = false;
  // Bumped by every render-state bind of the direct path.
  std::uint64_t bind_generation = 0;
  std::uint64_t synced_generation = 0;
  NativeIndexedRenderKey key{};
  std::uint32_t target = 0;
  std::uint32_t scene = 0;
  std::uint32_t output = 0;
  // The bridge's bound-state epoch after the bind: other work on the
  // context (a target restore, a flush, a submission) advances it.
  std::uint64_t epoch = 0;
  bool shaders_valid = false;
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  bool reversed = false;
};

// What one draw would bind.
struct NativeIndexedBindingState {
  NativeIndexedRenderKey key{};
  std::uint32_t target = 0;
  std::uint32_t scene = 0;
  std::uint32_t output = 0;
  std::uint64_t epoch = 0;
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  bool reversed = false;
  bool needs_blend_factor = false;
};

struct NativeIndexedBindingDecision {
  // The target and render-state bind may be left out.
  bool skip_bind = false;
  // Only the constants need sending.
  bool constants_only = false;
};

NativeIndexedBindingDecision DecideIndexedBinding(const NativeIndexedBindingCache& cache,
                                                  const NativeIndexedBindingState& state, bool reuse_material);
// After a render-state bind of this path.
void NoteIndexedStateBind(NativeIndexedBindingCache& cache, const NativeIndexedBindingState& state);
// After both sets were bound in full.
void NoteIndexedShaderBind(NativeIndexedBindingCache& cache, const NativeIndexedBindingState& state);

struct NativeIndexedBindingCounters {
  std::uint64_t bound = 0;
  std::uint64_t skipped = 0;
  std::uint64_t constants_only = 0;
};

struct NativeBatchAuditKey {
  std::uint32_t vertex_buffer = 0;
  std::uint32_t index_buffer = 0;
  std::uint32_t declaration = 0;
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::int32_t base = 0;
  NativeIndexedRenderKey render_key{};
  bool operator==(const NativeBatchAuditKey&) const = default;
};

struct NativeBatchAudit {
  std::uint64_t draws = 0;
  std::uint64_t runs = 0;
  std::uint64_t current_run = 0;
  std::uint64_t run_sum = 0;
  std::uint64_t longest_run = 0;
  std::uint64_t collapsible = 0;
  std::uint64_t shape_breaks = 0;
  std::optional<NativeBatchAuditKey> previous;
  std::uint64_t previous_signature = 0;

  // One draw with its register signature (the constant registers it
  // patches).
  void Add(const NativeBatchAuditKey& key, std::uint64_t signature);
};

// "Native indexed binding reuse: ..." and "Native indexed material reuse:
// ..." of the direct path's counters at `requests` draws.
std::string NativeIndexedBindingReuseLine(const NativeIndexedBindingCounters& counters);
std::string NativeIndexedMaterialReuseLine(const NativeIndexedBindingCounters& counters, std::uint64_t requests);
// "Native batch audit: ..." and "Native batch shape: ...".
std::string NativeBatchAuditLine(const NativeBatchAudit& audit);
std::string NativeBatchShapeLine(const NativeBatchAudit& audit);
// "Native recorded binding reuse: ..." of the recorder's counters.
std::string NativeRecordedBindingReuseLine(std::uint64_t draws, std::uint64_t pipeline_skips,
                                           std::uint64_t material_skips, std::uint64_t constant_buffer_skips);

}  // namespace qel::native
