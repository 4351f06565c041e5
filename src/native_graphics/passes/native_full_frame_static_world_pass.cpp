#include "native_graphics/passes/native_full_frame_static_world_pass.h"

#include <cstring>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kScissorState = 200;

template <class T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// What a whole frame's reuse is decided by.
struct FrameKey {
  const void* publication = nullptr;
  NativeScenePassCamera camera{};
  bool has_animation = false;
  NativeScenePassAnimation animation{};
  NativeStaticWorldTargets targets;
  std::array<std::uint32_t, 4> viewport{};
  std::array<float, 2> depth{};
  std::uint32_t sampler_policy = 0;
  std::uint64_t insertions = 0;

  bool operator==(const FrameKey& o) const {
    return publication == o.publication && SameBytes(camera, o.camera) && has_animation == o.has_animation &&
           (!has_animation || animation == o.animation) && targets == o.targets && viewport == o.viewport &&
           SameBytes(depth, o.depth) && sampler_policy == o.sampler_policy && insertions == o.insertions;
  }
};

struct MaterialEntry {
  std::uint64_t seen = 0;
  std::uint64_t resolved = 0;
  bool resolved_valid = false;
  std::shared_ptr<const NativeSceneGroupGeometry> geometry;
  std::shared_ptr<const NativeSceneGroupMaterial> material;
  // The material the constants were made from and the view they follow.
  std::shared_ptr<const NativeSceneGroupMaterial> constants_from;
  std::vector<NativeMaterialConstantRecord> constants;
  NativeScenePassCamera camera{};
  bool has_animation = false;
  NativeScenePassAnimation animation{};
  // The link to the draw it used last.
  const NativeStaticWorldDrawEntry* link = nullptr;
  std::uint64_t link_serial = 0;
  std::uint64_t link_generation = 0;
  std::uint64_t link_insertion = 0;
  NativeScenePassCamera compared_camera{};
  // The last instance list.
  std::vector<std::uint32_t> parts;
  const NativeStaticWorldDrawEntry* worlds_for = nullptr;
  std::uint64_t worlds_insertion = 0;
  std::shared_ptr<const std::vector<NativeSceneMatrix>> worlds;
};

NativeSceneView FrameView(const NativeScenePassCamera& camera, const NativeFrameContext& context) {
  NativeSceneView view;
  view.view = camera.view;
  view.projection = camera.projection;
  view.view_projection = camera.view_projection;
  view.view_projection_engaged = true;
  view.viewport = {static_cast<float>(context.viewport_x), static_cast<float>(context.viewport_y),
                   static_cast<float>(context.viewport_width), static_cast<float>(context.viewport_height),
                   context.depth_min, context.depth_max};
  view.scissor = {static_cast<std::int32_t>(context.viewport_x), static_cast<std::int32_t>(context.viewport_y),
                  static_cast<std::int32_t>(context.viewport_x + context.viewport_width),
                  static_cast<std::int32_t>(context.viewport_y + context.viewport_height)};
  return view;
}

double Milliseconds(std::uint64_t ns) { return static_cast<double>(ns) / 1000000.0; }

}  // namespace

bool NativeStaticWorldTargets::operator==(const NativeStaticWorldTargets& o) const {
  return found == o.found && backend == o.backend && target == o.target &&
         targets.color_format == o.targets.color_format && targets.further_targets == o.targets.further_targets &&
         targets.depth == o.targets.depth && targets.reversed_depth == o.targets.reversed_depth &&
         targets.anisotropy == o.targets.anisotropy && targets.colour_count == o.targets.colour_count &&
         targets.depth_target == o.targets.depth_target;
}

std::uint32_t NativeStaticSamplerPolicyWord(std::int32_t view_mip_bias, std::int32_t anisotropic_filtering) {
  const std::uint32_t g = static_cast<std::uint32_t>(anisotropic_filtering);
  if (view_mip_bias == 0) return g;
  const std::uint32_t v = static_cast<std::uint32_t>(view_mip_bias);
  return 0x40000000u + ((v << 8) & 0x3FF00u) + ((g + 1u) & 0xFFu);
}

bool NativeStaticProgramHasScissor(const NativeSceneMaterialProgram& program) {
  for (const NativeMaterialStateOverride& state : program.state_overrides) {
    if (state.id == kScissorState) return true;
  }
  return false;
}

bool NativeStaticDrawKeyEquals(const NativeStaticWorldDrawKey& a, const NativeStaticWorldDrawKey& b) {
  return a.group == b.group && a.geometry == b.geometry && a.material == b.material && a.program == b.program &&
         a.targets == b.targets && a.viewport == b.viewport && SameBytes(a.depth, b.depth) &&
         a.sampler_policy == b.sampler_policy && a.has_animation == b.has_animation &&
         (!a.has_animation || a.animation == b.animation);
}

NativeStaticWorldDrawEntry& InsertStaticWorldDraw(NativeStaticWorldDrawCache& cache, const NativeStaticWorldDrawKey& key,
                                                  NativeStaticWorldDraw draw) {
  if (cache.entries.size() > NativeStaticWorldDrawCache::kCapacity && !cache.entries.contains(key.group)) {
    cache.entries.clear();
    ++cache.generation;
  }
  NativeStaticWorldDrawEntry& entry = cache.entries[key.group];
  entry.key = key;
  entry.draw = std::move(draw);
  entry.last_used = cache.tick;
  entry.serial = ++cache.insertions;
  return entry;
}

void AgeStaticWorldDraws(NativeStaticWorldDrawCache& cache) {
  ++cache.tick;
  if ((cache.tick & 0xFF) != 0) return;
  const std::size_t erased = std::erase_if(cache.entries, [&](const auto& item) {
    return cache.tick - item.second.last_used >= 257;
  });
  if (erased != 0) ++cache.generation;
}

class NativeFullFrameStaticWorldPass final : public NativeFramePass {
 public:
  explicit NativeFullFrameStaticWorldPass(std::unique_ptr<NativeStaticWorldPassEnvironment> environment)
      : env_(std::move(environment)), materials_(8) {}

  const char* Name() const override { return "static_world"; }
  void Record(NativeFrameContext& context) override;

  NativeStaticWorldPassTotals totals;

 private:
  void Skip(const char* reason) {
    ++totals.skipped;
    if (reason != nullptr && env_->CensusOn()) {
      const NativeStaticWorldCensusNote note{1, "pass:static_world", reason, 1};
      env_->Census({&note, 1});
    }
  }
  void ProcessItem(const NativeScenePublication& publication, std::uint32_t group,
                   const std::vector<std::uint32_t>& parts, const NativeStaticPassView& pass_view,
                   const NativeStaticWorldDrawKey& pass_key, const NativeSceneView& frame_view, bool tables_unchanged,
                   bool targets_unchanged);
  void UpkeepCaches();
  void LogLine(const NativeSceneTree& tree, const NativeStaticWorldRouteCounts& routes,
               const NativeStaticWorldLockStats& locks);

  std::unique_ptr<NativeStaticWorldPassEnvironment> env_;
  NativeStaticWorldSelectionState selection_;
  NativeStaticWorldDrawCache draws_;
  std::unordered_map<std::uint32_t, MaterialEntry, NativeGroupKeyFnv> materials_;
  std::vector<NativeStaticWorldFrameDraw> frame_draws_;
  std::optional<FrameKey> frame_key_;
  std::uint64_t frame_serial_ = 0;
  // The lock statistics of the call in progress.
  NativeStaticWorldLockStats* locks_ = nullptr;
};

void NativeFullFrameStaticWorldPass::Record(NativeFrameContext& context) {
  const std::shared_ptr<const NativeScenePublication> publication =
      context.frame != nullptr ? context.frame->scene : nullptr;
  const NativeScenePassCamera* camera = env_->PassCamera();
  if (!publication) return Skip("no_publication");
  if (camera == nullptr || context.scene == 0) return Skip(nullptr);

  const NativeVisibilityView visibility = env_->ReadView(context.view);
  NativeStaticPassView pass_view;
  pass_view.camera = *camera;
  if (context.frame->animations && context.frame->animations->size() == 1) {
    pass_view.animation = context.frame->animations->begin()->second;
    pass_view.has_animation = true;
  }

  NativeStaticWorldLockStats locks;
  const NativeStaticWorldTargets targets = env_->DescribeTargets(context.scene, locks);
  if (!targets.found) return Skip("no_targets");

  locks_ = &locks;
  const NativeStaticRouteLookup routes = env_->BeginRoutes();
  const bool census = env_->CensusOn();
  selection_.cache.coverage_census = census;
  NativeStaticWorldDrawKey pass_key;
  pass_key.targets = targets;
  pass_key.viewport = {context.viewport_x, context.viewport_y, context.viewport_width, context.viewport_height};
  pass_key.depth = {context.depth_min, context.depth_max};
  pass_key.sampler_policy = NativeStaticSamplerPolicyWord(env_->ViewMipBias(), env_->AnisotropicFiltering());
  pass_key.has_animation = pass_view.has_animation;
  pass_key.animation = pass_view.animation;

  const bool reuse_off = env_->ReuseOff();
  selection_.reuse_off = reuse_off;
  const NativeSceneTree& tree = UpdateNativeSceneTree(selection_, *publication, visibility, routes);
  selection_.previous_valid = true;
  bool tree_unchanged = selection_.tree_unchanged;

  FrameKey current{publication.get(), *camera, pass_view.has_animation, pass_view.animation, targets,
                   pass_key.viewport, pass_key.depth, pass_key.sampler_policy, 0};
  if (reuse_off) {
    frame_key_.reset();
    materials_.clear();
    draws_.entries.clear();
    ++draws_.generation;
    tree_unchanged = false;
  }
  current.insertions = draws_.insertions;
  const bool reused = !reuse_off && tree_unchanged && frame_key_ && *frame_key_ == current;
  const NativeSceneView frame_view = FrameView(*camera, context);
  if (reused) {
    totals.frame.reused_frame = 1;
  } else {
    const bool tables_unchanged = frame_key_ && frame_key_->publication == current.publication;
    const bool targets_unchanged = frame_key_ && frame_key_->targets == targets &&
                                   frame_key_->viewport == current.viewport &&
                                   frame_key_->sampler_policy == current.sampler_policy;
    frame_key_.reset();
    frame_draws_.clear();
    totals.frame = {};
    ++frame_serial_;
    for (const NativeSceneTree::World& world : tree.world_groups) {
      for (const NativeSceneTree::Group& group : world.groups) {
        ProcessItem(*publication, group.group, group.parts, pass_view, pass_key, frame_view, tables_unchanged,
                    targets_unchanged);
      }
    }
    UpkeepCaches();
    current.insertions = draws_.insertions;
    frame_key_ = current;
  }

  totals.renderer_draws = 0;
  const bool recorded = env_->Record(context.scene, targets, frame_draws_, reuse_off, totals.renderer_draws,
                                     totals.uniform_draws, locks);
  totals.draw_list = frame_draws_.size();
  if (!recorded) ++totals.stale;
  if (census) {
    env_->CensusObjects(tree);
    std::vector<NativeStaticWorldCensusNote> notes;
    const NativeStaticWorldFrameCounters& f = totals.frame;
    if (tree.ungrouped_worlds != 0) notes.push_back({1, "static_world_owner", "static_missing_order", tree.ungrouped_worlds});
    if (tree.missing_groups != 0) notes.push_back({2, "static_group", "unordered_group", tree.missing_groups});
    const std::pair<const char*, std::uint64_t> groups[] = {{"static_missing_group", f.missing_group},
                                                            {"static_missing_material", f.missing_material},
                                                            {"static_missing_geometry", f.missing_geometry},
                                                            {"static_scissor", f.scissor},
                                                            {"static_declined", f.declined}};
    for (const auto& [reason, count] : groups) {
      if (count != 0) notes.push_back({1, "static_group", reason, count});
    }
    if (f.world_declines != 0) notes.push_back({1, "static_instance", "static_world_declined", f.world_declines});
    if (!recorded) notes.push_back({1, "pass:static_world", "stale", 1});
    env_->Census(notes);
  }
  ++totals.frames;
  if (totals.frames < 5 || totals.frames % 1000 == 0) LogLine(tree, env_->RouteCounts(), locks);
}

void NativeFullFrameStaticWorldPass::ProcessItem(const NativeScenePublication& publication, std::uint32_t group,
                                                 const std::vector<std::uint32_t>& parts,
                                                 const NativeStaticPassView& pass_view,
                                                 const NativeStaticWorldDrawKey& pass_key,
                                                 const NativeSceneView& frame_view, bool tables_unchanged,
                                                 bool targets_unchanged) {
  NativeStaticWorldFrameCounters& f = totals.frame;
  ++f.groups;
  MaterialEntry& entry = materials_[group];
  entry.seen = frame_serial_;
  const bool fresh = entry.resolved_valid && entry.resolved + 1 == frame_serial_ && tables_unchanged;
  if (!fresh) {
    const auto* geometry = publication.group_geometry.FindByKey(group);
    const auto* material = publication.group_materials.FindByKey(group);
    entry.geometry = geometry != nullptr ? *geometry : nullptr;
    entry.material = material != nullptr ? *material : nullptr;
    // A geometry and a material of different publications of the group are
    // not one group.
    if (entry.geometry && entry.material && entry.geometry->identity != entry.material->identity) {
      entry.material.reset();
    }
  }
  entry.resolved = frame_serial_;
  entry.resolved_valid = true;
  if (!entry.geometry && !entry.material) {
    ++f.missing_group;
    return;
  }
  if (!entry.material || !entry.material->program) {
    ++f.missing_material;
    return;
  }
  if (!entry.geometry || !entry.geometry->geometry) {
    ++f.missing_geometry;
    return;
  }
  const NativeSceneMaterialProgram& program = *entry.material->program;
  if (NativeStaticProgramHasScissor(program)) {
    ++f.scissor;
    return;
  }
  try {
    // The constants follow the pass camera and the world animation.
    if (entry.constants_from != entry.material || !SameBytes(entry.camera, pass_view.camera) ||
        entry.has_animation != pass_view.has_animation ||
        (pass_view.has_animation && !(entry.animation == pass_view.animation))) {
      entry.constants = BuildStaticPassConstants(NativeGroupMaterialPassConstants(*entry.material), pass_view);
      entry.constants_from = entry.material;
      entry.camera = pass_view.camera;
      entry.has_animation = pass_view.has_animation;
      entry.animation = pass_view.animation;
    }
    NativeStaticWorldDrawKey key = pass_key;
    key.group = group;
    key.geometry = entry.geometry->geometry.get();
    key.material = entry.material.get();
    key.program = &program;

    const NativeStaticWorldDrawEntry* used = nullptr;
    if (fresh && targets_unchanged && entry.link != nullptr && entry.link_serial + 1 == frame_serial_ &&
        entry.link_generation == draws_.generation) {
      const auto found = draws_.entries.find(group);
      if (found != draws_.entries.end() && &found->second == entry.link &&
          found->second.serial == entry.link_insertion && NativeStaticDrawKeyEquals(found->second.key, key)) {
        used = &found->second;
        ++f.keyed;
      }
    }
    if (used == nullptr) {
      const auto found = draws_.entries.find(group);
      if (found != draws_.entries.end() && NativeStaticDrawKeyEquals(found->second.key, key)) used = &found->second;
    }
    if (used != nullptr) {
      // The recording gives the camera: a camera change alone reuses the draw.
      if (!SameBytes(entry.compared_camera, pass_view.camera)) ++f.camera_only;
      entry.compared_camera = pass_view.camera;
      draws_.entries.at(group).last_used = draws_.tick;
      ++f.cache_hits;
    } else {
      ++f.resolves;
      NativeStaticWorldDraw built =
          env_->BuildDraw(program, *entry.geometry->geometry, pass_key.targets.targets, entry.constants, *locks_);
      used = &InsertStaticWorldDraw(draws_, key, std::move(built));
      entry.compared_camera = pass_view.camera;
    }
    entry.link = used;
    entry.link_serial = frame_serial_;
    entry.link_generation = draws_.generation;
    entry.link_insertion = used->serial;

    if (parts.empty()) return;
    // The groups' vertices are in world space: one instance at the draw's
    // world stands for the group's selected parts.
    if (entry.worlds && entry.worlds_for == used && entry.worlds_insertion == used->serial && entry.parts == parts) {
      ++f.reused_draws;
      f.reused_instances += entry.worlds->size();
    } else {
      entry.worlds = std::make_shared<const std::vector<NativeSceneMatrix>>(1, used->draw.world);
      entry.worlds_for = used;
      entry.worlds_insertion = used->serial;
      entry.parts = parts;
    }
    ++f.draws;
    f.instances += entry.worlds->size();
    frame_draws_.push_back({group, entry.geometry->geometry, used->draw.material, frame_view, entry.worlds});
  } catch (const std::exception&) {
    ++f.declined;
  }
}

void NativeFullFrameStaticWorldPass::UpkeepCaches() {
  AgeStaticWorldDraws(draws_);
  if ((frame_serial_ & 0xFF) != 0) return;
  std::erase_if(materials_, [&](const auto& item) { return frame_serial_ - item.second.seen >= 257; });
}

void NativeFullFrameStaticWorldPass::LogLine(const NativeSceneTree& tree, const NativeStaticWorldRouteCounts& routes,
                                             const NativeStaticWorldLockStats& locks) {
  const NativeStaticWorldFrameCounters& f = totals.frame;
  const NativeSceneTreeCache& cache = selection_.cache;
  env_->Log(fmt::format(
      "Native full frame static world: frames={} skipped={} stale={} route_reads={} slot_reads={} route_failures={} "
      "worlds={} selected={} culled={}/{}/{} clusters={} flat_walks={} unrouted={} not_direct={} unpublished={} "
      "undrawable={} groups={} draws={} instances={} renderer_draws={} resolves={} cache_hits={} declined={} "
      "missing={}/{}/{} world_declines={} camera_only={} reused_draws={} reused_moved={} reused_instances={} "
      "moved={}/{} reused_frame={} list_hits={} list_builds={} list_invalidations={} list_patches={}/{} keyed={} "
      "uniform_draws={} lock_slices={} lock_ms={:.3f} lock_longest_ms={:.3f}",
      totals.frames, totals.skipped, totals.stale, routes.route_reads, routes.slot_reads, routes.route_failures,
      tree.worlds, tree.selected, tree.culled_by_distance, tree.culled_by_frustum, tree.culled_by_cluster,
      tree.clusters, tree.flat_walks, tree.unrouted, tree.not_direct, tree.unpublished, tree.undrawable, f.groups,
      f.draws, f.instances, totals.renderer_draws, f.resolves, f.cache_hits, f.declined, f.missing_group,
      f.missing_material, f.missing_geometry, f.world_declines, f.camera_only, f.reused_draws, 0, f.reused_instances,
      0, 0, f.reused_frame, cache.list_hits, cache.list_builds, cache.list_invalidations, cache.list_patch_entries,
      cache.list_patch_items, f.keyed, totals.uniform_draws, locks.slices, Milliseconds(locks.total_ns),
      Milliseconds(locks.longest_ns)));
}

std::unique_ptr<NativeFramePass> MakeNativeFullFrameStaticWorldPass(
    std::unique_ptr<NativeStaticWorldPassEnvironment> environment) {
  return std::make_unique<NativeFullFrameStaticWorldPass>(std::move(environment));
}

const NativeStaticWorldPassTotals& NativeStaticWorldPassTotalsOf(const NativeFramePass& pass) {
  return dynamic_cast<const NativeFullFrameStaticWorldPass&>(pass).totals;
}

}  // namespace qel::native
