#pragma once

// The static world pass the world dispatch calls while the render helper's
// frame dispatch runs (until the full-frame static pass takes over): the
// owner's view selects with the scene tree build over the render thread's
// scene publication (the live mirror when the thread has none), and every
// selected group with published geometry and material is bound for the pass
// through the material bind. Groups it does not draw are left to the guest's
// group iteration. Guest thread of the world dispatch.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/bridge/scene/native_scene_tree_build.h"
#include "native_graphics/bridge/scene/native_static_world_draw.h"
#include "native_graphics/hooks/scene/world_dispatch.h"
#include "native_graphics/scene/native_scene_recording.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "native_graphics/scene/native_static_world_changes.h"
#include "native_graphics/scene/native_visibility_view.h"

namespace qel::native {

// One group the pass bound: its parts in the selection's order, its geometry
// and the bound draw.
struct NativeStaticWorldGroupDraw {
  std::uint32_t world = 0;
  std::uint32_t group = 0;
  std::vector<std::uint32_t> parts;
  std::shared_ptr<const NativeRetainedDraw> geometry;
  NativeStaticWorldDraw draw;
};

// The last run's groups: selected, bound, without published geometry or
// material, and left unbound for want of a bind or of shader code in the
// program; and how many of the selected were of other worlds than the
// owner's.
struct NativeStaticWorldPassTotals {
  std::uint64_t groups = 0;
  std::uint64_t drawn = 0;
  std::uint64_t unpublished = 0;
  std::uint64_t unbound = 0;
  std::uint64_t other_world_groups = 0;
};

struct NativeStaticWorldPassState {
  NativeStaticWorldSelectionState selection;
  // The last run's bound groups, in world and group order.
  std::vector<NativeStaticWorldGroupDraw> draws;
  NativeStaticWorldPassTotals totals;
  // What the published static-walk table changed since the last run.
  NativeStaticWorldChangeState changes;
  std::uint64_t runs = 0;
  std::uint64_t published_runs = 0;
  std::uint64_t live_runs = 0;
  // Time in the world dispatch's pass calls that returned, for the log.
  std::int64_t elapsed_ns = 0;
};
NativeStaticWorldPassState& ThisThreadStaticWorldPass();

// The scene publication the pass reads: the render thread's when it carries
// tree images, otherwise one made from the live mirror under the bridge
// mutex. Sets `published` to which it was.
std::shared_ptr<const NativeScenePublication> NativeStaticWorldPublication(bool& published);

// The material bind the pass uses (null: none yet; the groups stay with the
// guest). UI thread at start-up, or tests.
using NativeStaticWorldBind = std::function<NativeStaticBoundMaterial(const NativeStaticBindRequest&)>;
void SetNativeStaticWorldBind(NativeStaticWorldBind bind);

// The pass over `publication` for one owner and view: every selected group
// with published geometry and material is bound; the owner's are listed in
// `run` (its group iteration skips them), other worlds' counted apart.
// Throws the selection's and the draw build's errors.
void RunNativeStaticWorldPass(NativeStaticWorldPassState& state, const NativeScenePublication& publication,
                              std::uint32_t owner, const NativeVisibilityView& view,
                              const NativeStaticRouteLookup& routes, NativeStaticWorldPassRun& run);

// The world dispatch's pass function.
void RenderNativeStaticWorldPass(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner,
                                 NativeStaticWorldPassRun& run);

// Installs the pass behind the world dispatch's seam.
void InstallNativeStaticWorldPass();

// The frame's bound static draws: each pass run hands each world's draws to
// the frame, replacing what the world held unless that came from the
// world's own dispatch and this does not; the frame's recording takes them
// all, so a world is recorded once a frame. Bridge mutex held.
void HandNativeStaticWorldDrawsLocked(std::uint32_t world, std::vector<NativeStaticWorldGroupDraw> draws,
                                      bool own_dispatch);
std::vector<NativeStaticWorldGroupDraw> TakeNativeStaticWorldDrawsLocked();

struct NativeStaticWorldRecordTotals {
  std::uint64_t groups = 0;
  std::uint64_t draws = 0;
};

// Records each draw as its geometry and bound material at the identity
// world (the groups' vertices are in world space), with the bound view, or
// `frame_view` where the bind gave none. Inside the scene frame, over the
// targets already set; throws the recorder's errors.
NativeStaticWorldRecordTotals RecordNativeStaticWorldDraws(NativeSceneRecordContext& context,
                                                           NativeRenderBackend& backend,
                                                           std::span<const NativeStaticWorldGroupDraw> draws,
                                                           const NativeSceneView& frame_view);

}  // namespace qel::native
