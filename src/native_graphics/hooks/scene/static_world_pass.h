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
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/bridge/scene/native_scene_tree_build.h"
#include "native_graphics/bridge/scene/native_static_world_draw.h"
#include "native_graphics/hooks/scene/world_dispatch.h"
#include "native_graphics/scene/native_scene_snapshot.h"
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

// The last run's groups of the owner's world: selected, bound, without
// published geometry or material, and left unbound for want of a bind;
// and the selected groups of other worlds.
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

// The pass over `publication` for one owner and view: the owner's selected
// groups are drawn and listed in `run`; other worlds' groups are only
// counted. Throws the selection's and the draw build's errors.
void RunNativeStaticWorldPass(NativeStaticWorldPassState& state, const NativeScenePublication& publication,
                              std::uint32_t owner, const NativeVisibilityView& view,
                              const NativeStaticRouteLookup& routes, NativeStaticWorldPassRun& run);

// The world dispatch's pass function.
void RenderNativeStaticWorldPass(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner,
                                 NativeStaticWorldPassRun& run);

// Installs the pass behind the world dispatch's seam.
void InstallNativeStaticWorldPass();

}  // namespace qel::native
