#pragma once

// The view pass "static_world" of the native full frame: the static groups
// the scene tree selects for the view's camera, each with its published
// geometry and material, recorded through the scene back end. It keeps per
// group the resolution, the material constants and the built draw between
// frames, and a whole frame's draw list while its inputs are the same
// objects. What touches the guest or the bridge comes through the
// environment (the frame hooks give the real one). Engine thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/bridge/scene/native_scene_tree_build.h"
#include "native_graphics/bridge/scene/native_static_world_draw.h"
#include "native_graphics/passes/native_frame_host.h"
#include "native_graphics/scene/native_full_frame_pass_targets.h"
#include "native_graphics/scene/native_pass_camera.h"
#include "native_graphics/scene/native_scene_recording.h"
#include "native_graphics/scene/native_static_walk_table.h"
#include "native_graphics/scene/native_visibility_view.h"

namespace qel::native {

// What the first lock slice found: the scene back end's identity and the
// current guest target's description.
struct NativeStaticWorldTargets {
  bool found = false;
  const void* backend = nullptr;
  const void* target = nullptr;
  NativeFullFramePassTargets targets;
  bool operator==(const NativeStaticWorldTargets& other) const;
};

// One recorded draw of the frame: a group's geometry and bound material at
// its instances' worlds, with the camera its constants were made for.
struct NativeStaticWorldFrameDraw {
  std::uint32_t group = 0;
  std::shared_ptr<const NativeRetainedDraw> geometry;
  std::shared_ptr<const NativeSceneMaterial> material;
  NativeSceneView view;
  std::shared_ptr<const std::vector<NativeSceneMatrix>> worlds;
  // The instances the worlds are of, same order.
  std::shared_ptr<const std::vector<NativeSceneInstanceRef>> instances;
};

struct NativeStaticWorldRouteCounts {
  std::uint64_t route_reads = 0;
  std::uint64_t slot_reads = 0;
  std::uint64_t route_failures = 0;
};

// Bridge-lock holds of one call.
struct NativeStaticWorldLockStats {
  std::uint64_t slices = 0;
  std::uint64_t total_ns = 0;
  std::uint64_t longest_ns = 0;
};

// One census observation: state 0 covered, 1 uncovered, 2 parity.
struct NativeStaticWorldCensusNote {
  std::uint8_t state = 0;
  std::string class_name;
  std::string reason;
  std::uint64_t count = 0;
};

// The static world gather of one view: its groups in gather order and where
// the first static-world object's groups end.
struct NativeStaticGroupGather {
  std::vector<std::uint32_t> groups;
  std::optional<std::size_t> world_end;
};

// What the pass asks of the guest and the bridge.
class NativeStaticWorldPassEnvironment {
 public:
  virtual ~NativeStaticWorldPassEnvironment() = default;
  // The view's matrix (+96), plane block and distances (+288) and distance
  // scale (+400); throws "guest shader reference overflow" past 2^32.
  virtual NativeVisibilityView ReadView(std::uint32_t view) = 0;
  // The engine thread's per-view pass camera from BeginView; null before.
  virtual const NativeScenePassCamera* PassCamera() = 0;
  // The view's mip bias in 1/32 steps (0 at output size) and the option's
  // anisotropic filtering value.
  virtual std::int32_t ViewMipBias() = 0;
  virtual std::int32_t AnisotropicFiltering() = 0;
  virtual bool ReuseOff() = 0;
  virtual bool CensusOn() = 0;
  // The routes for one call; the counts are of the last routes begun.
  virtual NativeStaticRouteLookup BeginRoutes() = 0;
  virtual NativeStaticWorldRouteCounts RouteCounts() = 0;
  // First lock slice: the targets of `scene` (not found when it is not the
  // bridge's current scene, or no target or back end is there).
  virtual NativeStaticWorldTargets DescribeTargets(std::uint32_t scene, NativeStaticWorldLockStats& locks) = 0;
  // A group's draw, built inside its own lock slice; throws the build's
  // errors.
  virtual NativeStaticWorldDraw BuildDraw(const NativeSceneMaterialProgram& program, const NativeRetainedDraw& geometry,
                                          const NativeFullFramePassTargets& targets,
                                          std::span<const NativeMaterialConstantRecord> constants,
                                          NativeStaticWorldLockStats& locks) = 0;
  // Second lock slice: records the draws when scene, back end and target
  // are still those of `taken`; false (nothing recorded) otherwise. Adds
  // the recorder's draws to `renderer_draws`.
  virtual bool Record(std::uint32_t scene, const NativeStaticWorldTargets& taken,
                      std::span<const NativeStaticWorldFrameDraw> draws, bool reuse_off,
                      std::uint64_t& renderer_draws, std::uint64_t& uniform_draws,
                      NativeStaticWorldLockStats& locks) = 0;
  // The census of the view's drawn and skipped objects and its untracked
  // lists, sent as one batch; then the pass's totals.
  virtual void CensusObjects(const NativeSceneTree& tree) = 0;
  virtual void Census(std::span<const NativeStaticWorldCensusNote> notes) = 0;
  virtual void Log(const std::string& line) = 0;
  // The static groups of the owner's world list (+44), each once, walked
  // with the world list's bound; throws "native full-frame gather list
  // does not reach its end" and the reads' errors. None by default.
  virtual NativeStaticGroupGather GatherStaticGroups(std::uint32_t /*owner*/) { return {}; }
  // The published static-walk table as the first lock slice found it
  // (null before one, or when there is none).
  virtual std::shared_ptr<const NativeStaticWalkTable> StaticWalkTable() { return nullptr; }
};

// The sampler policy word of a view: g at output size, else the mip bias
// as a 10-bit field in bits 8 to 17 with g + 1 in the low byte.
std::uint32_t NativeStaticSamplerPolicyWord(std::int32_t view_mip_bias, std::int32_t anisotropic_filtering);

// The program's render-state overrides hold the scissor (state 200).
bool NativeStaticProgramHasScissor(const NativeSceneMaterialProgram& program);

// Where a built draw's camera matrices live in its constants: per camera
// binding (kinds 1, 2, 3 and 5) the constant's index, the kind and the
// binding's flags. Incomplete when a binding has another kind or its
// constant is missing or shorter than 64 bytes.
struct NativeStaticCameraSlot {
  std::size_t index = 0;
  std::int32_t kind = 0;
  std::uint32_t flags = 0;
};
struct NativeStaticCameraSlotMap {
  std::vector<NativeStaticCameraSlot> slots;
  bool incomplete = false;
};
NativeStaticCameraSlotMap NativeStaticWorldCameraSlots(std::span<const NativeCameraBindingGroup> bindings,
                                                       std::span<const NativeMaterialConstantRecord> constants);
// The camera the slots hold: each slot's matrix by its kind and flag, one
// kind's slots agreeing exactly; none when they do not or when neither a
// view-projection nor both view and projection are there.
std::optional<NativeConstantCamera> ReadNativeStaticCameraSlots(const NativeStaticCameraSlotMap& map,
                                                                std::span<const NativeMaterialConstantRecord> constants);

struct NativeStaticWorldDrawKey {
  std::uint32_t group = 0;
  const void* geometry = nullptr;
  const void* material = nullptr;
  const void* program = nullptr;
  NativeStaticWorldTargets targets;
  std::array<std::uint32_t, 4> viewport{};
  std::array<float, 2> depth{};
  std::uint32_t sampler_policy = 0;
  bool has_animation = false;
  NativeScenePassAnimation animation{};
};
// Field by field.
bool NativeStaticDrawKeyEquals(const NativeStaticWorldDrawKey& a, const NativeStaticWorldDrawKey& b);

struct NativeGroupKeyFnv {
  std::size_t operator()(std::uint32_t key) const noexcept {
    return static_cast<std::size_t>(Fnv1a64Append(kFnv1a64OffsetBasis, key));
  }
};

struct NativeStaticWorldDrawEntry {
  NativeStaticWorldDrawKey key;
  NativeStaticWorldDraw draw;
  // The constants the draw was built from, the ones that hold its world
  // matrix and, for a draw that follows the camera, the ones that hold a
  // camera matrix.
  std::vector<NativeMaterialConstantRecord> constants;
  std::vector<std::uint8_t> world_flags;
  bool camera_tracked = false;
  std::vector<std::uint8_t> camera_flags;
  // The camera the draw records with.
  NativeScenePassCamera camera{};
  std::uint64_t last_used = 0;
  std::uint64_t serial = 0;
};

// The draw cache and its counters, kept from frame to frame.
struct NativeStaticWorldDrawCache {
  static constexpr std::size_t kCapacity = 16383;
  std::unordered_map<std::uint32_t, NativeStaticWorldDrawEntry, NativeGroupKeyFnv> entries;
  std::uint64_t tick = 0;
  std::uint64_t insertions = 0;
  std::uint64_t generation = 0;
};

// A new entry for `key`: past the capacity a key not in the cache first
// empties it and advances the generation. The draw follows the camera when
// its constants give back `camera` exactly.
NativeStaticWorldDrawEntry& InsertStaticWorldDraw(NativeStaticWorldDrawCache& cache, const NativeStaticWorldDrawKey& key,
                                                  NativeStaticWorldDraw draw,
                                                  std::span<const NativeMaterialConstantRecord> constants = {},
                                                  const NativeScenePassCamera& camera = {});
// The draw can be recorded with `constants` in place of the ones it was
// built from: the same constants but for camera matrices (a draw that
// follows the camera, whose camera is then taken from them) and the world
// matrix (not NaN); everything else byte-equal.
bool StaticDrawConstantsCompatible(std::span<const NativeMaterialConstantRecord> constants,
                                   NativeStaticWorldDrawEntry& draw);
// After a processed frame: every 256th tick, entries 257 or more ticks old
// go (and the generation advances when any went).
void AgeStaticWorldDraws(NativeStaticWorldDrawCache& cache);

// Counters of one processed frame, in the statistics line's terms.
struct NativeStaticWorldFrameCounters {
  std::uint64_t groups = 0;
  std::uint64_t draws = 0;
  std::uint64_t instances = 0;
  std::uint64_t resolves = 0;
  std::uint64_t cache_hits = 0;
  std::uint64_t missing_group = 0;
  std::uint64_t missing_material = 0;
  std::uint64_t missing_geometry = 0;
  std::uint64_t scissor = 0;
  std::uint64_t declined = 0;
  std::uint64_t world_declines = 0;
  std::uint64_t camera_only = 0;
  std::uint64_t reused_draws = 0;
  std::uint64_t reused_moved = 0;
  std::uint64_t moved_worlds = 0;
  std::uint64_t moved_sources = 0;
  std::uint64_t reused_instances = 0;
  std::uint64_t reused_frame = 0;
  std::uint64_t keyed = 0;
  // Instances the publication gave and instances the pass made itself.
  std::uint64_t published_instances = 0;
  std::uint64_t made_instances = 0;
};

// The first instance serial the pass gives is this plus 1.
inline constexpr std::uint64_t kNativeStaticInstanceSerialBase = 0x6000000000000000ull;

struct NativeStaticWorldPassTotals {
  std::uint64_t frames = 0;
  std::uint64_t skipped = 0;
  // Views declined because the world list or a group list did not end.
  std::uint64_t gather_declines = 0;
  // The last gather's groups, and the processed frames whose static-walk
  // table changed (a full rebuild counts).
  std::uint64_t gathered = 0;
  std::uint64_t walk_changes = 0;
  std::uint64_t stale = 0;
  std::uint64_t uniform_draws = 0;
  NativeStaticWorldFrameCounters frame;
  std::uint64_t renderer_draws = 0;
  std::uint64_t draw_list = 0;
  // The last instance serial given.
  std::uint64_t instance_serial = kNativeStaticInstanceSerialBase;
};

// The pass over `environment` (owned).
std::unique_ptr<NativeFramePass> MakeNativeFullFrameStaticWorldPass(
    std::unique_ptr<NativeStaticWorldPassEnvironment> environment);
// The pass's totals after its last call (tests, the console).
const NativeStaticWorldPassTotals& NativeStaticWorldPassTotalsOf(const NativeFramePass& pass);

}  // namespace qel::native
