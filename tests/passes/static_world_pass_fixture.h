#pragma once

// The full frame's static world pass over a fake environment: the guest
// reads, targets, builds and recordings it asks for, with switches for each
// outcome the pass handles; a publication of one world whose groups each
// have published geometry and material.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/passes/native_full_frame_static_world_pass.h"
#include "scene/scene_test_fixture.h"
#include "scene/scene_tree_test_world.h"

namespace qel::native::static_world_test {

using namespace scene_tree_test;

inline constexpr std::uint32_t kScene = 0x82600000;
inline constexpr std::uint32_t kView = 0x82610000;
inline constexpr std::uint32_t kOwner = 0x82620000;

// The guest and the bridge as the pass sees them, with switches for each
// outcome the pass handles.
class FakeEnvironment final : public NativeStaticWorldPassEnvironment {
 public:
  struct Shared {
    NativeScenePassCamera camera;
    bool has_camera = true;
    bool census = false;
    bool reuse_off = false;
    bool stale = false;
    bool throw_on_view = false;
    std::int32_t mip_bias = 0;
    const void* backend = reinterpret_cast<const void*>(0x10);
    std::uint64_t builds = 0;
    std::uint64_t census_selected = 0;
    std::vector<std::vector<NativeStaticWorldFrameDraw>> recorded;
    std::vector<NativeStaticWorldCensusNote> notes;
    std::vector<std::string> lines;
    test::SceneWorld* world = nullptr;
    // What each build gives: the draw's camera bindings and world.
    std::vector<NativeCameraBindingGroup> bindings;
    NativeSceneMatrix draw_world = kNativeStaticIdentityWorld;
    std::uint8_t world_transposed = 0;
    // The owner's gather: its groups, or the error it throws; and the
    // static-walk table the targets' slice finds.
    std::vector<std::uint32_t> gathered;
    std::string gather_error;
    std::vector<std::uint32_t> gather_owners;
    std::shared_ptr<const NativeStaticWalkTable> walk_table;
  };
  explicit FakeEnvironment(Shared& shared) : s_(shared) {}

  NativeVisibilityView ReadView(std::uint32_t) override {
    if (s_.throw_on_view) throw std::runtime_error("guest shader reference overflow");
    return View();
  }
  const NativeScenePassCamera* PassCamera() override { return s_.has_camera ? &s_.camera : nullptr; }
  std::int32_t ViewMipBias() override { return s_.mip_bias; }
  std::int32_t AnisotropicFiltering() override { return -1; }
  bool ReuseOff() override { return s_.reuse_off; }
  bool CensusOn() override { return s_.census; }
  NativeStaticRouteLookup BeginRoutes() override { return StaticRoutes(); }
  NativeStaticWorldRouteCounts RouteCounts() override { return {}; }
  NativeStaticWorldTargets DescribeTargets(std::uint32_t scene, NativeStaticWorldLockStats& locks) override {
    ++locks.slices;
    NativeStaticWorldTargets targets;
    targets.found = scene == kScene;
    targets.backend = s_.backend;
    targets.target = reinterpret_cast<const void*>(0x20);
    targets.targets.color_format = 28;
    return targets;
  }
  NativeStaticWorldDraw BuildDraw(const NativeSceneMaterialProgram&, const NativeRetainedDraw&,
                                  const NativeFullFramePassTargets&, std::span<const NativeMaterialConstantRecord>,
                                  NativeStaticWorldLockStats& locks) override {
    ++locks.slices;
    ++s_.builds;
    NativeStaticWorldDraw draw;
    draw.material = s_.world->Material();
    draw.bindings = s_.bindings;
    draw.world = s_.draw_world;
    draw.world_transposed = s_.world_transposed;
    return draw;
  }
  bool Record(std::uint32_t, const NativeStaticWorldTargets&, std::span<const NativeStaticWorldFrameDraw> draws, bool,
              std::uint64_t& renderer_draws, std::uint64_t& uniform_draws, NativeStaticWorldLockStats& locks) override {
    ++locks.slices;
    if (s_.stale) return false;
    s_.recorded.emplace_back(draws.begin(), draws.end());
    renderer_draws += draws.size();
    uniform_draws += draws.size();
    return true;
  }
  void CensusObjects(const NativeSceneTree& tree) override { s_.census_selected += tree.selection.size(); }
  void Census(std::span<const NativeStaticWorldCensusNote> notes) override {
    s_.notes.insert(s_.notes.end(), notes.begin(), notes.end());
  }
  void Log(const std::string& line) override { s_.lines.push_back(line); }
  NativeStaticGroupGather GatherStaticGroups(std::uint32_t owner) override {
    s_.gather_owners.push_back(owner);
    if (!s_.gather_error.empty()) throw std::runtime_error(s_.gather_error);
    return {s_.gathered, {}};
  }
  std::shared_ptr<const NativeStaticWalkTable> StaticWalkTable() override { return s_.walk_table; }

 private:
  Shared& s_;
};

inline constexpr std::uint32_t kWorldRegister = 0;

// A program whose "g_mWorld" takes four registers from kWorldRegister.
inline std::shared_ptr<NativeSceneMaterialProgram> Program(bool scissor = false) {
  auto program = std::make_shared<NativeSceneMaterialProgram>();
  if (scissor) program->state_overrides.push_back({200, 1});
  program->vertex_parameters.push_back({"g_mWorld", kWorldRegister, 4});
  return program;
}

// One call of the pass for the fixture's view of `scene` at the size.
inline void RecordView(NativeFramePass& pass, NativeFrameInputs& inputs, std::uint32_t scene, std::uint32_t width,
                       std::uint32_t height) {
  NativeFrameContext context;
  context.frame = &inputs;
  context.view = kView;
  context.scene = scene;
  context.viewport_width = width;
  context.viewport_height = height;
  context.owner = kOwner;
  pass.Record(context);
}

// Geometry and material for each group of `groups` in `publication`; the
// scissor override on `scissor_group`'s program.
inline void PublishGroups(NativeScenePublication& publication, test::SceneWorld& world,
                          const std::vector<std::uint32_t>& groups, std::uint32_t scissor_group = 0) {
  for (const std::uint32_t group : groups) {
    publication.group_geometry.InsertOrAssign(std::make_shared<const NativeSceneGroupGeometry>(
        NativeSceneGroupGeometry{group, 7, world.Draw(), std::nullopt}));
    publication.group_materials.InsertOrAssign(std::make_shared<const NativeSceneGroupMaterial>(
        NativeSceneGroupMaterial{group, 7, Program(group == scissor_group), {}, {}}));
  }
}

}  // namespace qel::native::static_world_test
