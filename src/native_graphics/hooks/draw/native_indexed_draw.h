#pragma once

// The override of the guest's indexed draw (0x821FE358): under the bridge
// gate and then the bridge mutex it applies the pending write batch,
// decides whether the draw is inside the natively drawn scene, assembles
// the draw's input from the setters' binding maps, checks it, and hands it
// to the geometry, recording and probe stages; then, outside both locks,
// the guest's completion runs (its host form with the native host on, else
// the translated routine). A failure of the native section is counted and
// logged and leaves the draw unsubmitted; the guest's completion runs
// whatever happened.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {

struct Bridge;
class ShaderBindings;

inline constexpr std::uint32_t kGuestIndexedDrawRoutine = 0x821FE358;
// The return address of the scene queue's draws of a queued group.
inline constexpr std::uint32_t kQueuedGroupDrawSite = 0x821D97E8;

struct NativeIndexedDrawArgs {
  std::uint32_t device = 0;
  std::uint32_t primitive = 0;
  std::uint32_t base = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t caller = 0;
};
NativeIndexedDrawArgs ReadIndexedDrawArgs(const PPCContext& ctx);

// One draw's input, as the setup assembles it.
struct NativeIndexedInput {
  std::uint32_t vertex_buffer = 0;
  std::uint32_t offset = 0;
  std::uint32_t stride = 0;
  std::uint32_t index_buffer = 0;
  std::uint32_t declaration = 0;
  std::uint32_t elements = 0;
  std::uint32_t vertex_data = 0;
  std::uint32_t vertex_bytes = 0;
  std::uint32_t index_data = 0;
  std::uint32_t index_bytes = 0;
  std::uint32_t index_width = 2;
  bool native_vb = false;  // the buffers have registrations
  bool native_ib = false;
  NativeViewport viewport{};
  bool reversed = false;
};

// One call of the override while its native section runs. The stages read
// it and fill what later stages need.
struct NativeIndexedCall {
  NativeIndexedDrawArgs args;
  std::uint64_t request = 0;  // this call's number in the request count
  std::uint32_t scene_owner = 0;
  std::uint32_t target = 0;
  bool in_scene = false;
  std::uint32_t vertex_shader = 0;  // the active native pair
  std::uint32_t pixel_shader = 0;
  const GuestReader* reader = nullptr;
  const NativeSceneCpuWindow<GuestReader>* window = nullptr;
  NativeIndexedInput input;
  // Filled by the recording stage: the render-state key {blend, depth,
  // raster, alpha, write mask, scissor} and whether it drew on the seam.
  std::array<std::uint32_t, 6> render_state{};
  bool seam = true;
  // The binding sets the choice took, and their shader names and source
  // identities, for the probes.
  ShaderBindings* vertex_set = nullptr;
  ShaderBindings* pixel_set = nullptr;
  std::string vertex_name;
  std::string pixel_name;
  std::uint64_t vertex_source = 0;
  std::uint64_t pixel_source = 0;
  // Set by the geometry stage when a guarded acquisition refused the draw
  // (before its exception).
  bool geometry_rejected = false;
  bool submitted = false;
  // The mesh the geometry stage acquired; the probes read it.
  const void* mesh = nullptr;
  // Set by the geometry stage when the mesh's cached draw holds this range
  // (queued group draws with prepared geometry): the recording uses it.
  bool cached_draw = false;
};

// The stages of the draw owned elsewhere; each is one call, run with the
// bridge gate and mutex held. A stage throws to refuse the draw.
struct NativeIndexedDrawStages {
  // Buffer ownership coverage and the guest-header fallback accounting,
  // then the data fields from the registrations or the guest headers;
  // before the input lines.
  void (*coverage_accounting)(Bridge&, NativeIndexedCall&) = nullptr;
  // The binding set choice after the viewport was read.
  void (*choose_bindings)(Bridge&, NativeIndexedCall&) = nullptr;
  // Spans, guarded snapshots, the mesh and the range check.
  void (*geometry)(Bridge&, NativeIndexedCall&) = nullptr;
  // Bindings and recording of an in-scene draw; true when recorded.
  bool (*record)(Bridge&, NativeIndexedCall&) = nullptr;
  // The same for the draws of the thread's open queued scene group; unset,
  // `record` takes those too.
  bool (*record_queued)(Bridge&, NativeIndexedCall&) = nullptr;
  // The mesh side's statistics lines.
  void (*mesh_statistics)(Bridge&, NativeIndexedCall&) = nullptr;
  // The clip probe, direct path, before the draw (inside recording).
  void (*clip_probe)(Bridge&, NativeIndexedCall&) = nullptr;
  // The colour probe's report of a direct-path draw after an invalid
  // colour: clip replay, textures, state, constants and mesh.
  void (*invalid_colour_dump)(Bridge&, const NativeIndexedCall&) = nullptr;
};
// The process's stages; an unset stage is a step not wired in.
NativeIndexedDrawStages& IndexedDrawStages();

// Process-wide counters, never reset (under the bridge locks).
struct NativeIndexedDrawCounters {
  std::uint64_t requests = 0;
  std::uint64_t outside = 0;
  std::uint64_t uploaded = 0;
  std::uint64_t submitted = 0;
  std::uint64_t errors = 0;
  // The coverage step's accounting.
  std::uint64_t empty = 0;
  std::uint64_t covered = 0;
  std::uint64_t unsubmitted = 0;
};
const NativeIndexedDrawCounters& IndexedDrawCounters();

// The native section (steps under the locks) of one call; takes and
// releases the gate and the mutex itself. `call` holds the per-call flags
// afterwards. Never throws for a failure of the draw: it is counted.
void RunNativeIndexedSection(Bridge& bridge, const PPCContext& ctx, std::uint8_t* base, NativeIndexedCall& call);

// The setup's refusal text of the support check, or empty.
std::string IndexedSupportRefusal(const NativeIndexedDrawArgs& args, const NativeIndexedInput& input);

// The override in the function table.
void sub_821FE358(PPCContext& ctx, std::uint8_t* base);
bool InstallIndexedDrawOverride();

// For tests: counters and the thread's routing count start again.
void ResetIndexedDrawForTest();

}  // namespace qel::native
