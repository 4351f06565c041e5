/*
 * Turns one owner's view into bound draws of the static world and keeps them until the frame is
 * recorded. RenderNativeStaticWorldPass picks a scene publication, reads the view from guest
 * memory, and lets RunNativeStaticWorldPass select groups and bind them into the thread's pass
 * state. The draws are then sorted by world into the frame's map, which
 * TakeNativeStaticWorldDrawsLocked empties and RecordNativeStaticWorldDraws plays into the
 * backend. Pass state belongs to one thread, the frame's map needs the bridge mutex, and the
 * material bind has a small mutex of its own.
 */
#include "native_graphics/hooks/scene/static_world_pass.h"

#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/scene/native_static_route_lookup.h"
#include "native_graphics/bridge/scene/native_static_walk_state.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/scene/native_visibility_math.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_full_frame_pass_state.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "tsc_steady_clock.h"

namespace qel::native {
namespace {

constexpr const char* kPassName = "RenderNativeStaticWorldPass";
// The pass draws into the frame's colour target; its format and state are
// the bind's to complete.
constexpr std::uint32_t kPassColorFormat = 28;

std::mutex& BindMutex() {
  static std::mutex mutex;
  return mutex;
}
NativeStaticWorldBind& BindSlot() {
  static NativeStaticWorldBind bind;
  return bind;
}
// Hands out a copy, so a run keeps calling the bind it started with even when
// SetNativeStaticWorldBind replaces the slot meanwhile, and the bind mutex is not held while the
// bind runs.
NativeStaticWorldBind CurrentBind() {
  std::lock_guard lock(BindMutex());
  return BindSlot();
}

// One world's draws for the frame. own_dispatch is true when the run that made them had this world
// as its owner, which decides who may replace them.
struct FrameWorldDraws {
  std::vector<NativeStaticWorldGroupDraw> draws;
  bool own_dispatch = false;
};
// Bridge mutex.
std::map<std::uint32_t, FrameWorldDraws>& FrameDraws() {
  static std::map<std::uint32_t, FrameWorldDraws> draws;
  return draws;
}


// A bind that knows no camera leaves the view empty (no viewport).
bool HasView(const NativeSceneView& view) { return view.viewport[2] > 0.0f && view.viewport[3] > 0.0f; }

// A projection of nothing but zeros counts as no camera. The view matrix is not looked at, so a
// bind that fills only that one still gets the frame's camera.
bool HasCamera(const NativeSceneView& view) {
  if (view.view_projection_engaged) return true;
  for (const float value : view.projection) {
    if (value != 0.0f) return true;
  }
  return false;
}

// The camera the draw's constants were made for, over the frame's viewport
// and scissor when the bind's capture knows no viewport of its own.
NativeSceneView DrawView(const NativeSceneView& bound, const NativeSceneView& frame) {
  if (HasView(bound)) return bound;
  // Neither a viewport nor a camera came with the bind, so the frame's view is used whole. Past
  // this line only the matrices are taken from the bind.
  if (!HasCamera(bound)) return frame;
  NativeSceneView view = frame;
  view.view = bound.view;
  view.projection = bound.projection;
  view.view_projection = bound.view_projection;
  view.view_projection_engaged = bound.view_projection_engaged;
  return view;
}

std::shared_ptr<const NativeScenePublication> LivePublication() {
  auto live = std::make_shared<NativeScenePublication>();
  live->tree_images = StaticWalkState().CurrentTreeImages();
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  NativeSceneMirror& mirror = SceneMirror();
  live->sources = mirror.sources.Publish();
  live->membership = mirror.membership.Publish();
  for (const auto& [world, order] : mirror.producer.group_orders) live->group_orders.emplace(world, order);
  // Without a retained scene store the geometry and material tables keep their defaults, and the
  // run then finds nothing to bind in them.
  if (const NativeRetainedSceneStore* store = bridge.retained_scene.get()) {
    live->group_geometry = store->group_geometry;
    live->group_materials = store->group_materials;
    live->pass_cameras = store->pass_cameras;
  }
  return live;
}

// Joins two origins: the camera comes from the publication handed in, the animation from the
// producer's current table. Either may be missing for a world, which its has_ flag tells.
NativeStaticPassView PassViewOf(const NativeScenePublication& publication, std::uint32_t world) {
  NativeStaticPassView view;
  view.has_camera = false;
  if (publication.pass_cameras) {
    if (const auto found = publication.pass_cameras->find(world); found != publication.pass_cameras->end()) {
      view.camera = found->second;
      view.has_camera = true;
    }
  }
  BridgeLock lock(BridgeInstance());
  // This is a reference to the mirror's own pointer, not a copy, so it may be used only while the
  // lock above is held. The animation is assigned to the view before the lock goes.
  const std::shared_ptr<const NativePassAnimationMap>& table = SceneMirror().producer.published_pass_animations;
  if (table) {
    if (const auto found = table->find(world); found != table->end()) {
      view.animation = found->second;
      view.has_animation = true;
    }
  }
  return view;
}

// The average divides by state.runs, which RunNativeStaticWorldPass has already raised, so it is
// at least 1 here. For example 3,000,000 ns over 2 runs logs avg_us=1500.0.
void LogRun(const NativeStaticWorldPassState& state, std::uint32_t owner, const NativeSceneTree& tree,
            const NativeStaticWorldPassTotals& totals, bool published) {
  if (!SceneCountLogged(state.runs, 1000)) return;
  SceneHooksLog(kPassName, spdlog::level::info,
                "Native static world pass: owner={:#x} from={} worlds={} selected={} culled={}/{}/{} clusters={} "
                "flat_walks={} unrouted={} not_direct={} unpublished={} undrawable={} groups={} drawn={} "
                "ungeometried={} unbound={} other_worlds={} count={} avg_us={:.1f}",
                owner, published ? "publication" : "live", tree.worlds, tree.selected, tree.culled_by_distance,
                tree.culled_by_frustum, tree.culled_by_cluster, tree.clusters, tree.flat_walks, tree.unrouted,
                tree.not_direct, tree.unpublished, tree.undrawable, totals.groups, totals.drawn, totals.unpublished,
                totals.unbound, totals.other_world_groups, state.runs,
                static_cast<double>(state.elapsed_ns) / 1000.0 / static_cast<double>(state.runs));
}

// The table's changes since the last run, logged with the run.
void CollectTableChanges(NativeStaticWorldPassState& state, std::uint32_t owner) {
  std::shared_ptr<const NativeStaticWalkTable> table;
  {
    BridgeLock lock(BridgeInstance());
    // Only the pointer is fetched under the lock. The shared reference keeps the table alive while
    // it is compared below without holding up other users of the bridge.
    table = SceneMirror().walk_plans.PublishedTable();
  }
  // Runs ahead of the log gate, because the comparison is against the previous run. Moving it
  // below the gate would make the changes span all the runs that were not logged.
  CollectNativeStaticWorldChanges(state.changes, table);
  if (!SceneCountLogged(state.runs, 1000)) return;
  const NativeStaticWorldChangeState& changes = state.changes;
  SceneHooksLog(kPassName, spdlog::level::info,
                "Native static world changes: owner={:#x} lists={} changed_lists={} changed_members={} "
                "affected_items={} full_rebuild={} count={}",
                owner, table ? table->lists.size() : 0, changes.changed_lists.size(), changes.changed_members.size(),
                changes.affected_items.size(), changes.full_rebuild, state.runs);
}

// The constants the first bound group material uploads, as the shaders
// received them: names and byte counts.
void LogBoundConstantsOnce(std::uint32_t group, bool camera, const std::vector<NativeMaterialConstantRecord>& constants) {
  static std::once_flag once;
  std::call_once(once, [&] {
    std::string names;
    for (const NativeMaterialConstantRecord& constant : constants) {
      if (!names.empty()) names += ",";
      // Two constants A of 64 bytes and B of 16 give "A:64,B:16".
      names += constant.name + ":" + std::to_string(constant.bytes.size());
    }
    SceneHooksLog(kPassName, spdlog::level::info,
                  "Native static world material constants: group={:#x} pass_camera={} uploaded={} (logged once)", group,
                  camera ? "publication" : "guest", names.empty() ? "none" : names);
  });
}

}  // namespace

// Each thread has its own state, so the selection, draws and counters are used without a lock. The
// run counts and averages in the log are therefore per thread too.
NativeStaticWorldPassState& ThisThreadStaticWorldPass() {
  static kuv::thread::ThreadSlot<NativeStaticWorldPassState> state;
  return state.Get();
}

// The view holds its scene without a type, and the static cast checks nothing at run time:
// whatever is stored there has to be a NativeScenePublication. One without tree images is treated
// like none at all.
std::shared_ptr<const NativeScenePublication> NativeStaticWorldPublication(bool& published) {
  std::shared_ptr<const NativeScenePublication> thread_scene =
      std::static_pointer_cast<const NativeScenePublication>(ThisThreadRenderView().scene);
  published = thread_scene != nullptr && !thread_scene->tree_images.empty();
  return published ? thread_scene : LivePublication();
}

void SetNativeStaticWorldBind(NativeStaticWorldBind bind) {
  std::lock_guard lock(BindMutex());
  BindSlot() = std::move(bind);
}

void RunNativeStaticWorldPass(NativeStaticWorldPassState& state, const NativeScenePublication& publication,
                              std::uint32_t owner, const NativeVisibilityView& view,
                              const NativeStaticRouteLookup& routes, NativeStaticWorldPassRun& run) {
  state.selection.reuse_off = FLAGS_qel_native_reuse_off_storage_();
  // Raised before the selection, which can throw. A failed run is therefore counted here, while
  // its time never reaches elapsed_ns.
  state.runs += 1;
  const NativeSceneTree& tree = UpdateNativeSceneTree(state.selection, publication, view, routes);
  // Reached only when the update returned. A throw skips this line and the clearing of the draws
  // below it.
  state.selection.previous_valid = true;
  state.draws.clear();
  // The pass draws only what it binds; the guest's group iteration queues
  // the rest, skipping what was drawn.
  run.rest_to_guest = true;
  const NativeStaticWorldBind bind = CurrentBind();
  NativeStaticWorldHooks hooks;
  hooks.bind = bind;
  NativeFullFramePassTargets targets;
  targets.color_format = kPassColorFormat;
  const NativeStaticPassRenderState render_state = BuildNativeStaticPassRenderState(targets);
  // Totals describe one run, unlike the run counters in the state. When the loops finish, groups
  // equals unpublished plus unbound plus drawn, since each group takes exactly one of those ways.
  state.totals = {};
  for (const NativeSceneTree::World& world : tree.world_groups) {
    // Another world's groups are drawn too (a world no dispatch owns would
    // never be drawn), but the frame keeps one set of draws per world and
    // prefers its own dispatch's; the guest's group iteration is the owner's.
    const bool own = world.world == owner;
    // Looked up once per world and shared by its groups, so they are all bound with the same
    // camera and animation.
    const NativeStaticPassView pass_view = PassViewOf(publication, world.world);
    for (const NativeSceneTree::Group& group : world.groups) {
      // With 10 groups of the owner and 3 of another world, one of the owner's being unpublished,
      // the run ends with groups=13, other_world_groups=3, unpublished=1 and drawn=12, and
      // run.drawn_groups holds 9.
      if (!own) state.totals.other_world_groups += 1;
      state.totals.groups += 1;
      const auto* geometry = publication.group_geometry.FindByKey(group.group);
      const auto* material = publication.group_materials.FindByKey(group.group);
      // The order of the tests matters: a table entry can exist and still hold no geometry or
      // program, and the inner pointers may be followed only once the entries are known. A group
      // skipped here is not listed as drawn, so the guest keeps it.
      if (geometry == nullptr || material == nullptr || !(*geometry)->geometry || !(*material)->program) {
        state.totals.unpublished += 1;
        continue;
      }
      const NativeSceneMaterialProgram& program = *(*material)->program;
      // A program whose shaders no one has compiled yet cannot be bound by
      // any bind: the group stays with the guest instead of failing the pass.
      const NativeSceneShaderReference& vertex = targets.reversed_depth ? program.vertex_reversed : program.vertex_main;
      // Only the vertex variant for the targets' depth direction has to carry bytecode; the other
      // one may be missing. An empty bind sends every group that gets this far into the unbound
      // count.
      if (!bind || !vertex.HasBytecode() || !program.pixel.HasBytecode()) {
        state.totals.unbound += 1;
        continue;
      }
      const NativeRetainedDraw& retained = *(*geometry)->geometry;
      // The group material's constants, its model-pass values when it has
      // them; the pass writes the camera's into them.
      const std::vector<NativeMaterialConstantRecord> constants =
          BuildStaticPassConstants(NativeGroupMaterialPassConstants(**material), pass_view);
      // The span points into the retained draw's input layout, so the layout must not outlive that
      // geometry. A draw without an input layout gives an empty span.
      const NativeStaticGeometryLayout layout{retained.backend(), retained.input_layout()
                                                                      ? retained.input_layout()->elements()
                                                                      : std::span<const NativeBackendInputElement>{}};
      NativeStaticWorldGroupDraw drawn{world.world, group.group, group.parts, (*geometry)->geometry, {}};
      {
        // Held for one draw build at a time and released between groups, so other users of the
        // bridge are not shut out for the whole pass.
        BridgeLock lock(BridgeInstance());
        drawn.draw = BuildNativeStaticWorldDraw(program, layout, targets, render_state, constants, hooks);
      }
      LogBoundConstantsOnce(group.group, pass_view.has_camera, constants);
      state.draws.push_back(std::move(drawn));
      if (own) run.drawn_groups.push_back(group.group);
      state.totals.drawn += 1;
    }
  }
}

void RenderNativeStaticWorldPass(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner,
                                 NativeStaticWorldPassRun& run) {
  (void)ctx;
  const std::int64_t start = qel::SteadyClockNowNs();
  NativeStaticWorldPassState& state = ThisThreadStaticWorldPass();
  bool published = false;
  const std::shared_ptr<const NativeScenePublication> publication = NativeStaticWorldPublication(published);
  const GuestReader reader(base);
  const NativeVisibilityView view = ReadGuestVisibilitySource(reader, run.view);
  RunNativeStaticWorldPass(state, *publication, owner, view, MakeNativeStaticRouteLookup(reader), run);
  {
    // The draws are copied because state.draws has to keep the last run's groups. Sorting them by
    // world happens before the lock is taken, which keeps the hold short.
    std::map<std::uint32_t, std::vector<NativeStaticWorldGroupDraw>> by_world;
    for (const NativeStaticWorldGroupDraw& draw : state.draws) by_world[draw.world].push_back(draw);
    BridgeLock lock(BridgeInstance());
    // A world for which nothing was bound in this run is not in by_world, so its entry in the
    // frame's map is left untouched.
    for (auto& [world, draws] : by_world) HandNativeStaticWorldDrawsLocked(world, std::move(draws), world == owner);
  }
  (published ? state.published_runs : state.live_runs) += 1;
  // Measured after the hand-over but before the two log calls, so logging does not count as pass
  // time.
  state.elapsed_ns += qel::SteadyClockNowNs() - start;
  LogRun(state, owner, state.selection.tree, state.totals, published);
  CollectTableChanges(state, owner);
}

void InstallNativeStaticWorldPass() { SetNativeStaticWorldPass(&RenderNativeStaticWorldPass); }

void HandNativeStaticWorldDrawsLocked(std::uint32_t world, std::vector<NativeStaticWorldGroupDraw> draws,
                                      bool own_dispatch) {
  auto& frame = FrameDraws();
  auto found = frame.find(world);
  if (found == frame.end()) {
    frame.emplace(world, FrameWorldDraws{std::move(draws), own_dispatch});
  } else if (own_dispatch || !found->second.own_dispatch) {
    found->second = {std::move(draws), own_dispatch};
  }
}

// Draws come out by ascending world number, and within a world in the order the run bound them.
// The map is emptied, so a second call in the same frame returns nothing.
std::vector<NativeStaticWorldGroupDraw> TakeNativeStaticWorldDrawsLocked() {
  std::vector<NativeStaticWorldGroupDraw> all;
  for (auto& [world, entry] : FrameDraws()) {
    for (NativeStaticWorldGroupDraw& draw : entry.draws) all.push_back(std::move(draw));
  }
  FrameDraws().clear();
  return all;
}

NativeStaticWorldRecordTotals RecordNativeStaticWorldDraws(NativeSceneRecordContext& context,
                                                           NativeRenderBackend& backend,
                                                           std::span<const NativeStaticWorldGroupDraw> draws,
                                                           const NativeSceneView& frame_view) {
  NativeStaticWorldRecordTotals totals;
  for (const NativeStaticWorldGroupDraw& draw : draws) {
    // Checked draw by draw, so the draws ahead of an incomplete one have already been recorded
    // when this throws.
    if (!draw.geometry || !draw.draw.material) throw std::runtime_error("native static world draw is incomplete");
    // A fresh result for each draw, so the sum below takes in only what this one recorded.
    NativeSceneRecordResult result;
    const NativeSceneMatrix worlds[] = {draw.draw.world};
    RecordNativeSceneSnapshotInstanced(context, result, backend, *draw.geometry, *draw.draw.material, worlds,
                                       DrawView(draw.draw.view, frame_view));
    totals.groups += 1;
    totals.draws += result.draws;
  }
  return totals;
}

}  // namespace qel::native
