/*
 * Draws the static world of one view. Each call brings a scene tree up to date from the frame's
 * publication, turns the tree's groups into draws with instance lists, and hands the list to the
 * environment for recording. When camera, targets, publication and tree are as before, the
 * previous list is recorded again untouched. Otherwise each group passes through per-group memos
 * (geometry and material, constants, draw, instances) that carry their own validity marks. Those
 * marks rest on frame serials, insertion serials and a cache generation, so the order in which
 * they are stamped and dropped matters.
 */
#include "native_graphics/passes/native_full_frame_static_world_pass.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/scene/native_pass_constants.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "native_graphics/scene/native_static_world_changes.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kScissorState = 200;
// Record compares this with the text of a caught exception, so it must match the gatherer's
// message to the letter; with any other wording the exception is rethrown instead of counted as a
// declined gather.
constexpr std::string_view kUnterminatedGather = "native full-frame gather list does not reach its end";

// Compares the stored bytes, not the values: +0 and -0 differ, while a NaN equals a NaN with the
// same bits. A difference in form alone costs a rebuild and does not let an old result pass as
// current.
template <class T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// What a whole frame's reuse is decided by.
struct FrameKey {
  // Held as an address for comparison and not read through, so a publication object at another
  // address ends the reuse even when its content is equal.
  const void* publication = nullptr;
  NativeScenePassCamera camera{};
  bool has_animation = false;
  NativeScenePassAnimation animation{};
  NativeStaticWorldTargets targets;
  std::array<std::uint32_t, 4> viewport{};
  std::array<float, 2> depth{};
  std::uint32_t sampler_policy = 0;
  // The draw cache's insertion count as it stood after the items ran; any draw inserted later
  // makes the key differ.
  std::uint64_t insertions = 0;

  // The animation counts only when the key has one, so a leftover value in a view without
  // animation cannot block the reuse.
  bool operator==(const FrameKey& o) const {
    return publication == o.publication && SameBytes(camera, o.camera) && has_animation == o.has_animation &&
           (!has_animation || animation == o.animation) && targets == o.targets && viewport == o.viewport &&
           SameBytes(depth, o.depth) && sampler_policy == o.sampler_policy && insertions == o.insertions;
  }
};

// Four registers of four 4-byte floats: 4 * 4 * 4 = 64.
constexpr std::size_t kMatrixBytes = 64;
// Matching a name is not enough: UpdateConstants also requires per_frame to be 1 before it treats
// a constant as following the camera or the animation.
constexpr const char* kCameraNames[] = {"g_mView", "g_mProjection", "g_mViewTranspose", "g_mViewProjection"};
constexpr const char* kAnimatedNames[] = {"m_WaterTime", "g_SignalBrightness"};

bool NamedOneOf(const std::string& name, std::span<const char* const> names) {
  for (const char* candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

// Reads sixteen big-endian floats in stored order. There is no size check here, so the caller must
// vouch for 64 readable bytes.
NativeCameraMatrix LoadMatrix(const std::uint8_t* bytes) {
  NativeCameraMatrix m{};
  for (std::size_t i = 0; i < 16; ++i) m[i] = kuv::LoadBEFloat(bytes + 4 * i);
  return m;
}

NativeCameraMatrix Transposed(const NativeCameraMatrix& m) {
  NativeCameraMatrix t{};
  for (std::size_t r = 0; r < 4; ++r) {
    // Element 4*r+c moves to 4*c+r: with r = 0 and c = 1, index 1 lands at index 4.
    for (std::size_t c = 0; c < 4; ++c) t[4 * c + r] = m[4 * r + c];
  }
  return t;
}

// Bit for bit, NaN never equal.
bool SameMatrix(const NativeCameraMatrix& a, const NativeCameraMatrix& b) {
  for (std::size_t i = 0; i < 16; ++i) {
    // Testing only `a` for NaN is enough: a NaN in `b` could pass the bit comparison only against
    // the same NaN in `a`. A matrix with a NaN is thus unequal even to itself, which keeps
    // InsertStaticWorldDraw from tracking a camera that holds one.
    if (std::isnan(a[i]) || std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
  }
  return true;
}

bool HasNaN(const std::uint8_t* bytes) {
  for (std::size_t i = 0; i < 16; ++i) {
    if (std::isnan(kuv::LoadBEFloat(bytes + 4 * i))) return true;
  }
  return false;
}

// Leaves the depth parameters alone, and the view-projection too when the constants gave none;
// FollowPassCamera fills in those parts from the pass camera.
void TakeCamera(NativeScenePassCamera& camera, const NativeConstantCamera& read) {
  camera.view = read.view;
  camera.projection = read.projection;
  if (read.view_projection) camera.view_projection = *read.view_projection;
}

// What a draw's constants do not hold of the camera it follows: the depth
// parameters and, without a view-projection binding, the view-projection.
void FollowPassCamera(NativeStaticWorldDrawEntry& draw, const NativeScenePassCamera& camera) {
  draw.camera.depth_params = camera.depth_params;
  draw.camera.depth_w = camera.depth_w;
  for (const NativeCameraBindingGroup& group : draw.draw.bindings) {
    for (const NativeCameraBinding& binding : group.bindings) {
      // Kind 3 is the view-projection. TakeCamera has already read it from the constants, so the
      // pass camera's matrix must not replace it.
      if (binding.kind == 3) return;
    }
  }
  draw.camera.view_projection = camera.view_projection;
}

// One key of an item's instance list as it was resolved: the owner whose
// world it has (0 for the group's own world) and its instance.
struct InstanceRecord {
  std::uint32_t key = 0;
  std::uint32_t owner = 0;
  NativeSceneInstanceRef instance;
};

// What the pass remembers of one group between frames, in layers that are checked one by one: the
// resolved geometry and material, the patched constants, the link to a cached draw and the last
// instance list. The raw draw pointers are compared but not dereferenced, because the cache may
// have dropped the entry; the insertion serial beside each tells a replaced draw at the same
// address from the old one.
struct MaterialEntry {
  // Frame serial of the last ProcessItem for the group; UpkeepCaches drops entries by it.
  std::uint64_t seen = 0;
  std::uint64_t resolved = 0;
  bool resolved_valid = false;
  std::shared_ptr<const NativeSceneGroupGeometry> geometry;
  std::shared_ptr<const NativeSceneGroupMaterial> material;
  // The material the constants were copied from, the indices of their
  // camera and animated constants and the view they follow.
  std::shared_ptr<const NativeSceneGroupMaterial> constants_from;
  // The group's own copy, patched in place as camera and animation change, so the shared material
  // stays untouched.
  std::vector<NativeMaterialConstantRecord> constants;
  std::vector<std::size_t> camera_indices;
  std::vector<std::size_t> animated_indices;
  NativeScenePassCamera camera{};
  bool has_animation = false;
  NativeScenePassAnimation animation{};
  // The link to the draw it used last.
  const NativeStaticWorldDrawEntry* link = nullptr;
  std::uint64_t link_serial = 0;
  std::uint64_t link_generation = 0;
  std::uint64_t link_insertion = 0;
  // The draw the constants are known to be compatible with.
  bool compatible = false;
  const NativeStaticWorldDrawEntry* compatible_draw = nullptr;
  std::uint64_t compatible_insertion = 0;
  NativeScenePassCamera compared_camera{};
  NativeStaticCameraSlotMap slots;
  // The last instance list: its keys, the tables and the draw it was
  // resolved with, and what it gave.
  bool instances_valid = false;
  std::vector<std::uint32_t> parts;
  std::shared_ptr<const NativeSceneSources::Publication> tables;
  const NativeStaticWorldDrawEntry* instances_draw = nullptr;
  std::uint64_t instances_insertion = 0;
  std::uint32_t world_register = 0;
  std::uint8_t world_transposed = 0;
  std::vector<InstanceRecord> records;
  std::shared_ptr<const std::vector<NativeSceneMatrix>> worlds;
  std::shared_ptr<const std::vector<NativeSceneInstanceRef>> instances;
  // The counts of the last rebuild. They are added to the frame's counters again on each reuse, so
  // a reused list reports the same declined, published and made instances as the rebuild did.
  std::uint64_t world_declines = 0;
  std::uint64_t published = 0;
  std::uint64_t made = 0;
};

// Compares the spines of both tables instead of walking their keys. Two missing publications count
// as the same, one missing and one present as different.
bool SameTables(const NativeSceneSources::Publication* a, const NativeSceneSources::Publication* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->owners.spine() == b->owners.spine() && a->sources.spine() == b->sources.spine();
}

// Among searches by halving, so each changed-key list must pass through here before it is asked.
void SortUnique(std::vector<std::uint32_t>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

bool Among(const std::vector<std::uint32_t>& sorted, std::uint32_t key) {
  return std::binary_search(sorted.begin(), sorted.end(), key);
}

NativeSceneView FrameView(const NativeScenePassCamera& camera, const NativeFrameContext& context) {
  NativeSceneView view;
  view.view = camera.view;
  view.projection = camera.projection;
  view.view_projection = camera.view_projection;
  view.view_projection_engaged = true;
  view.viewport = {static_cast<float>(context.viewport_x), static_cast<float>(context.viewport_y),
                   static_cast<float>(context.viewport_width), static_cast<float>(context.viewport_height),
                   context.depth_min, context.depth_max};
  // The scissor takes edges where the viewport takes sizes: x = 100 with a width of 640 gives a
  // left edge of 100 and a right edge of 740.
  view.scissor = {static_cast<std::int32_t>(context.viewport_x), static_cast<std::int32_t>(context.viewport_y),
                  static_cast<std::int32_t>(context.viewport_x + context.viewport_width),
                  static_cast<std::int32_t>(context.viewport_y + context.viewport_height)};
  return view;
}

double Milliseconds(std::uint64_t ns) { return static_cast<double>(ns) / 1000000.0; }

}  // namespace

// This comparison is part of the frame key and of each draw key, so a difference in any of these
// fields ends the whole-frame reuse and makes a draw cached for the former targets be built again.
bool NativeStaticWorldTargets::operator==(const NativeStaticWorldTargets& o) const {
  return found == o.found && backend == o.backend && target == o.target &&
         targets.color_format == o.targets.color_format && targets.further_targets == o.targets.further_targets &&
         targets.depth == o.targets.depth && targets.reversed_depth == o.targets.reversed_depth &&
         targets.anisotropy == o.targets.anisotropy && targets.colour_count == o.targets.colour_count &&
         targets.depth_target == o.targets.depth_target;
}

// Packs both settings into one word for the keys. Without a mip bias it is the filtering value
// itself, so 4 gives 4. With a bias, ten bits of it go above the low byte, which holds filtering
// plus one: bias 1 and filtering 4 give 0x40000105, bias -1 and filtering 4 give 0x4003FF05. The
// casts to unsigned make the shift of a negative bias well defined.
std::uint32_t NativeStaticSamplerPolicyWord(std::int32_t view_mip_bias, std::int32_t anisotropic_filtering) {
  const std::uint32_t g = static_cast<std::uint32_t>(anisotropic_filtering);
  if (view_mip_bias == 0) return g;
  const std::uint32_t v = static_cast<std::uint32_t>(view_mip_bias);
  return 0x40000000u + ((v << 8) & 0x3FF00u) + ((g + 1u) & 0xFFu);
}

// ProcessItem counts a group whose program overrides this state and leaves it undrawn.
bool NativeStaticProgramHasScissor(const NativeSceneMaterialProgram& program) {
  for (const NativeMaterialStateOverride& state : program.state_overrides) {
    if (state.id == kScissorState) return true;
  }
  return false;
}

// Geometry, material and program are compared by address, so an equal object at another address
// means a new draw. The depth range is compared by its bytes, and the animation only when both
// keys have one.
bool NativeStaticDrawKeyEquals(const NativeStaticWorldDrawKey& a, const NativeStaticWorldDrawKey& b) {
  return a.group == b.group && a.geometry == b.geometry && a.material == b.material && a.program == b.program &&
         a.targets == b.targets && a.viewport == b.viewport && SameBytes(a.depth, b.depth) &&
         a.sampler_policy == b.sampler_policy && a.has_animation == b.has_animation &&
         (!a.has_animation || a.animation == b.animation);
}

namespace {

// Kind 0, the world, has no name here because the caller passes over it first; any other kind
// without a name makes the slot map incomplete.
const char* CameraKindName(std::int32_t kind) {
  switch (kind) {
    case 1: return "g_mView";
    case 2: return "g_mProjection";
    case 3: return "g_mViewProjection";
    case 5: return "g_mViewTranspose";
    default: return nullptr;
  }
}

}  // namespace

// Finds once, for each camera binding, the index of the constant that feeds it, so that later
// frames can read the camera without searching by name. Bindings of kind 0 are left out, since
// they carry the world and not the camera.
NativeStaticCameraSlotMap NativeStaticWorldCameraSlots(std::span<const NativeCameraBindingGroup> bindings,
                                                       std::span<const NativeMaterialConstantRecord> constants) {
  NativeStaticCameraSlotMap map;
  for (const NativeCameraBindingGroup& group : bindings) {
    for (const NativeCameraBinding& binding : group.bindings) {
      if (binding.kind == 0) continue;
      const char* name = CameraKindName(binding.kind);
      if (name == nullptr) {
        map.incomplete = true;
        continue;
      }
      const bool global = group.stage == 1;
      std::optional<std::size_t> found;
      for (std::size_t i = 0; i < constants.size(); ++i) {
        // A constant fits when both its name and its register class fit the binding's stage: stage
        // 1 takes a nonzero class, other stages class 0. The loop runs on after a hit, so the last
        // match is the one used.
        if (constants[i].name == name && (constants[i].register_class != 0) == global) found = i;
      }
      // One missing or short constant spoils the whole map. ReadNativeStaticCameraSlots then
      // returns nothing, and LookUpDraw falls back to the full comparison of the constants.
      if (!found || constants[*found].bytes.size() < kMatrixBytes) {
        map.incomplete = true;
        continue;
      }
      map.slots.push_back({*found, binding.kind, binding.flags});
    }
  }
  return map;
}

std::optional<NativeConstantCamera> ReadNativeStaticCameraSlots(const NativeStaticCameraSlotMap& map,
                                                                std::span<const NativeMaterialConstantRecord> constants) {
  if (map.incomplete) return std::nullopt;
  std::optional<NativeCameraMatrix> view, projection, view_projection;
  for (const NativeStaticCameraSlot& slot : map.slots) {
    // The indices came from an earlier constant list, so they are checked against the one given
    // now.
    if (slot.index >= constants.size() || constants[slot.index].bytes.size() < kMatrixBytes) return std::nullopt;
    const NativeCameraMatrix read = LoadMatrix(constants[slot.index].bytes.data());
    // Flag bit 0 and kind 5, the transposed view, each mean one transposition, and two cancel out.
    // Kind 1 with the bit clear is used as read and with the bit set is transposed; kind 5 is the
    // other way round.
    const bool as_read = ((slot.flags & 1u) != 0) == (slot.kind == 5);
    const NativeCameraMatrix m = as_read ? read : Transposed(read);
    std::optional<NativeCameraMatrix>& target =
        slot.kind == 2 ? projection : (slot.kind == 3 ? view_projection : view);
    // Several bindings may feed the same matrix, as kinds 1 and 5 both give the view. The first
    // one sets it and the later ones must agree bit for bit, otherwise the constants describe no
    // single camera.
    if (!target) {
      target = m;
    } else if (!SameMatrix(*target, m)) {
      return std::nullopt;
    }
  }
  // A view-projection suffices by itself, and a view or projection missing beside it becomes the
  // identity. Without it both parts are needed.
  if (!view_projection && (!view || !projection)) return std::nullopt;
  constexpr NativeCameraMatrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  NativeConstantCamera camera;
  camera.view = view.value_or(kIdentity);
  camera.projection = projection.value_or(kIdentity);
  camera.view_projection = view_projection;
  return camera;
}

NativeStaticWorldDrawEntry& InsertStaticWorldDraw(NativeStaticWorldDrawCache& cache, const NativeStaticWorldDrawKey& key,
                                                  NativeStaticWorldDraw draw,
                                                  std::span<const NativeMaterialConstantRecord> constants,
                                                  const NativeScenePassCamera& camera) {
  // A full cache is emptied as a whole to make room for a new group; replacing the draw of a group
  // already in it never triggers this. The new generation voids the links that material entries
  // hold to the dropped draws.
  if (cache.entries.size() > NativeStaticWorldDrawCache::kCapacity && !cache.entries.contains(key.group)) {
    cache.entries.clear();
    ++cache.generation;
  }
  NativeStaticWorldDrawEntry& entry = cache.entries[key.group];
  entry.key = key;
  entry.draw = std::move(draw);
  entry.constants.assign(constants.begin(), constants.end());
  entry.last_used = cache.tick;
  // A replaced draw keeps its place in the map, so its address says nothing about its age. This
  // serial, different for each insertion, is what the material entries check.
  entry.serial = ++cache.insertions;
  entry.camera = camera;
  entry.camera_tracked = false;
  entry.camera_flags.clear();
  std::vector<std::uint8_t> flags;
  const std::optional<NativeConstantCamera> rebuilt =
      entry.draw.bindings.empty() ? std::nullopt
                                  : RecoverNativeCameraFromConstants(entry.draw.bindings, entry.constants, &flags);
  // The draw may follow the camera only if the camera recovered from its own constants is the pass
  // camera bit for bit. If so, the flagged constants may change later without a rebuild; if not,
  // any change in them makes the draw incompatible.
  if (rebuilt && SameMatrix(rebuilt->view, camera.view) && SameMatrix(rebuilt->projection, camera.projection) &&
      (!rebuilt->view_projection || SameMatrix(*rebuilt->view_projection, camera.view_projection))) {
    entry.camera_tracked = true;
    entry.camera_flags = std::move(flags);
  }
  entry.world_flags.assign(entry.constants.size(), 0);
  std::size_t worlds = 0;
  bool vertex_world = false;
  for (const NativeCameraBindingGroup& group : entry.draw.bindings) {
    for (const NativeCameraBinding& binding : group.bindings) {
      if (binding.kind != 0) continue;
      ++worlds;
      // Holds the stage of the last world binding seen, which is enough because it is used only
      // when there is exactly one.
      vertex_world = group.stage == 0;
    }
  }
  // With a single world binding, in stage 0, the matrix in g_mWorld may differ from the one the
  // draw was built with, as the instance list carries the worlds. With more bindings, or another
  // stage, no constant is flagged and the world bytes must match too.
  if (worlds == 1 && vertex_world) {
    for (std::size_t i = 0; i < entry.constants.size(); ++i) {
      const NativeMaterialConstantRecord& c = entry.constants[i];
      if (c.register_class == 0 && c.name == "g_mWorld" && c.bytes.size() >= kMatrixBytes && !HasNaN(c.bytes.data())) {
        entry.world_flags[i] = 1;
      }
    }
  }
  return entry;
}

// Tells whether a cached draw can serve these constants, which must have the same layout in the
// same order. On success it also has an effect: a draw that tracks the camera takes over the
// camera these constants hold. On failure the draw's camera is left as it was.
bool StaticDrawConstantsCompatible(std::span<const NativeMaterialConstantRecord> constants,
                                   NativeStaticWorldDrawEntry& draw) {
  if (constants.size() != draw.constants.size()) return false;
  for (std::size_t i = 0; i < constants.size(); ++i) {
    const NativeMaterialConstantRecord& now = constants[i];
    const NativeMaterialConstantRecord& built = draw.constants[i];
    if (now.register_class != built.register_class || now.per_frame != built.per_frame || now.name != built.name ||
        now.bytes.size() != built.bytes.size()) {
      return false;
    }
    // Camera bytes are expected to differ, so they are passed over here and checked as a whole by
    // the recovery after the loop.
    if (draw.camera_tracked && i < draw.camera_flags.size() && draw.camera_flags[i] != 0) continue;
    if (i < draw.world_flags.size() && draw.world_flags[i] != 0) {
      // Only the first 64 bytes are the world matrix and may differ; whatever follows them must
      // still match. The flag is set only for constants of at least 64 bytes and the sizes were
      // found equal above, so the offset stays within both.
      if (!std::equal(now.bytes.begin() + kMatrixBytes, now.bytes.end(), built.bytes.begin() + kMatrixBytes) ||
          HasNaN(now.bytes.data())) {
        return false;
      }
      continue;
    }
    if (now.bytes != built.bytes) return false;
  }
  if (draw.camera_tracked) {
    const std::optional<NativeConstantCamera> rebuilt = RecoverNativeCameraFromConstants(draw.draw.bindings, constants);
    if (!rebuilt) return false;
    TakeCamera(draw.camera, *rebuilt);
  }
  return true;
}

void AgeStaticWorldDraws(NativeStaticWorldDrawCache& cache) {
  ++cache.tick;
  // Sweeps at every 256th tick and drops draws unused for at least 257. At tick 512 a draw last
  // used at 255 goes (512 - 255 = 257), while one last used at 256 stays until the sweep at 768.
  if ((cache.tick & 0xFF) != 0) return;
  const std::size_t erased = std::erase_if(cache.entries, [&](const auto& item) {
    return cache.tick - item.second.last_used >= 257;
  });
  // Raised only when something was dropped, since each raise makes all groups take the slower key
  // comparison once.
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
  // Pointers to locals of Record, good only while its loop over the groups runs.
  struct ItemInputs {
    const NativeScenePublication* publication = nullptr;
    const NativeStaticPassView* pass_view = nullptr;
    const NativeStaticWorldDrawKey* pass_key = nullptr;
    const NativeSceneView* frame_view = nullptr;
    const NativeFrameContext* context = nullptr;
    bool tables_unchanged = false;
    bool targets_unchanged = false;
  };

  // A null reason counts the skip without a census note; Record uses it when there is no camera or
  // no scene.
  void Skip(const char* reason) {
    ++totals.skipped;
    if (reason != nullptr && env_->CensusOn()) {
      const NativeStaticWorldCensusNote note{1, "pass:static_world", reason, 1};
      env_->Census({&note, 1});
    }
  }
  void ProcessItem(const ItemInputs& in, std::uint32_t group, const std::vector<std::uint32_t>& parts);
  void UpdateConstants(MaterialEntry& entry, const NativeStaticPassView& pass_view);
  NativeStaticWorldDrawEntry* LookUpDraw(MaterialEntry& entry, const NativeStaticWorldDrawKey& key, bool fresh,
                                         bool targets_unchanged, const NativeScenePassCamera& camera);
  void GatherInstances(MaterialEntry& entry, const NativeScenePublication& publication,
                       const NativeStaticWorldDrawEntry& draw, std::uint32_t world_register,
                       const std::vector<std::uint32_t>& parts);
  // The frame's changed keys (computed at most once a frame); false when
  // the tables cannot be compared (full invalidation).
  bool ChangedKeys();
  void UpkeepCaches();
  void LogLine(const NativeSceneTree& tree, const NativeStaticWorldRouteCounts& routes,
               const NativeStaticWorldLockStats& locks);

  std::unique_ptr<NativeStaticWorldPassEnvironment> env_;
  NativeStaticWorldChangeState walk_changes_;
  NativeStaticWorldSelectionState selection_;
  NativeStaticWorldDrawCache draws_;
  std::unordered_map<std::uint32_t, MaterialEntry, NativeGroupKeyFnv> materials_;
  std::vector<NativeStaticWorldFrameDraw> frame_draws_;
  // Empty means that the next call must process the groups, whatever else is unchanged.
  std::optional<FrameKey> frame_key_;
  // Counts processed frames, not reused ones, so "the frame before" in the checks on serials means
  // the last frame whose groups were walked.
  std::uint64_t frame_serial_ = 0;
  // The instance tables of the previous processed frame and of this one,
  // and the keys that changed between them.
  std::shared_ptr<const NativeSceneSources::Publication> previous_tables_;
  std::shared_ptr<const NativeSceneSources::Publication> tables_;
  bool changes_known_ = false;
  bool changes_valid_ = false;
  std::vector<std::uint32_t> changed_worlds_;
  std::vector<std::uint32_t> changed_sources_;
  // The lock statistics of the call in progress.
  NativeStaticWorldLockStats* locks_ = nullptr;
};

void NativeFullFrameStaticWorldPass::Record(NativeFrameContext& context) {
  const std::shared_ptr<const NativeScenePublication> publication =
      context.frame != nullptr ? context.frame->scene : nullptr;
  const NativeScenePassCamera* camera = env_->PassCamera();
  if (!publication) return Skip("no_publication");
  if (camera == nullptr || context.scene == 0) return Skip(nullptr);
  // A view without a world has no list to gather.
  try {
    // Only the number of groups is kept; what gets drawn comes from the scene tree. The gathering
    // still decides whether the view is drawn at all, because a list without an end skips it.
    if (context.owner != 0) totals.gathered = env_->GatherStaticGroups(context.owner).groups.size();
  } catch (const std::exception& error) {
    if (std::string_view(error.what()) != kUnterminatedGather) throw;
    ++totals.gather_declines;
    return Skip("static_gather_unterminated");
  }

  const NativeVisibilityView visibility = env_->ReadView(context.view);
  NativeStaticPassView pass_view;
  pass_view.camera = *camera;
  // An animation is taken only when there is exactly one. With none or several the view has no
  // animation, and UpdateConstants then throws for a kept constant copy that followed one, which
  // declines that group.
  if (context.frame->animations && context.frame->animations->size() == 1) {
    pass_view.animation = context.frame->animations->begin()->second;
    pass_view.has_animation = true;
  }

  NativeStaticWorldLockStats locks;
  const NativeStaticWorldTargets targets = env_->DescribeTargets(context.scene, locks);
  if (!targets.found) return Skip("no_targets");

  // Must be set before the first ProcessItem, which passes it on to BuildDraw. It points to a
  // local of this call.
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

  // The walk table's changes since the last frame: a group met again is
  // resolved afresh when they are not known to be none.
  CollectNativeStaticWorldChanges(walk_changes_, env_->StaticWalkTable());
  const bool walk_changed = walk_changes_.full_rebuild || !walk_changes_.changed_lists.empty() ||
                            !walk_changes_.changed_members.empty();
  if (walk_changed) ++totals.walk_changes;

  const bool reuse_off = env_->ReuseOff();
  selection_.reuse_off = reuse_off;
  const NativeSceneTree& tree = UpdateNativeSceneTree(selection_, *publication, visibility, routes);
  selection_.previous_valid = true;
  bool tree_unchanged = selection_.tree_unchanged;

  FrameKey current{publication.get(), *camera, pass_view.has_animation, pass_view.animation, targets,
                   pass_key.viewport, pass_key.depth, pass_key.sampler_policy, 0};
  // With reuse off nothing survives from the last frame: without a key, entries or draws, each
  // group is looked up, built and gathered from nothing.
  if (reuse_off) {
    frame_key_.reset();
    materials_.clear();
    draws_.entries.clear();
    ++draws_.generation;
    tree_unchanged = false;
  }
  // Filled in late, just before the comparison, so that both keys carry the cache's count.
  current.insertions = draws_.insertions;
  const bool reused = !reuse_off && tree_unchanged && frame_key_ && *frame_key_ == current;
  const NativeSceneView frame_view = FrameView(*camera, context);
  if (reused) {
    totals.frame.reused_frame = 1;
  } else {
    ItemInputs in;
    in.publication = publication.get();
    in.pass_view = &pass_view;
    in.pass_key = &pass_key;
    in.frame_view = &frame_view;
    in.context = &context;
    // Groups may keep their geometry and material without a new lookup only if the walk table
    // reported no change and the publication is still the one of the last processed frame.
    in.tables_unchanged = !walk_changed && frame_key_ && frame_key_->publication == current.publication;
    in.targets_unchanged = frame_key_ && frame_key_->targets == targets && frame_key_->viewport == current.viewport &&
                           frame_key_->sampler_policy == current.sampler_policy;
    // The two flags above still need the old key, so it is dropped only here. It stays empty until
    // the loop is done, so that an exception leaving it cannot make the next frame take a
    // half-filled draw list for a complete one.
    frame_key_.reset();
    frame_draws_.clear();
    totals.frame = {};
    ++frame_serial_;
    tables_ = publication->sources;
    changes_known_ = false;
    for (const NativeSceneTree::World& world : tree.world_groups) {
      for (const NativeSceneTree::Group& group : world.groups) ProcessItem(in, group.group, group.parts);
    }
    // Runs after the items, when the groups and draws of this frame already bear the current
    // stamps and cannot be swept.
    UpkeepCaches();
    previous_tables_ = tables_;
    // The items may have inserted draws. With the count taken before the loop, the next frame's
    // key would differ after any build and the reuse would come one frame late.
    current.insertions = draws_.insertions;
    frame_key_ = current;
  }

  totals.renderer_draws = 0;
  // Runs on reused frames as well, with the list left from the last processed one. A false result
  // is counted as stale but does not discard the list or its key.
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
    // Reasons with a count of zero give no note. On a reused frame the counters are still those of
    // the last processed one, so its reasons are reported again.
    for (const auto& [reason, count] : groups) {
      if (count != 0) notes.push_back({1, "static_group", reason, count});
    }
    if (f.world_declines != 0) notes.push_back({1, "static_instance", "static_world_declined", f.world_declines});
    if (!recorded) notes.push_back({1, "pass:static_world", "stale", 1});
    env_->Census(notes);
  }
  ++totals.frames;
  // The count was raised just above, so lines appear for frames 1 to 4 and then for 1000, 2000 and
  // so on.
  if (totals.frames < 5 || totals.frames % 1000 == 0) LogLine(tree, env_->RouteCounts(), locks);
}

bool NativeFullFrameStaticWorldPass::ChangedKeys() {
  // The answer is kept for the frame, a negative one too, so the tables are compared at most once
  // however many groups ask. Record clears the mark before the loop.
  if (changes_known_) return changes_valid_;
  changes_known_ = true;
  changed_worlds_.clear();
  changed_sources_.clear();
  // Needs the tables of both the last processed frame and this one; on the first processed frame
  // there is nothing to compare and the lists are rebuilt in full.
  changes_valid_ = previous_tables_ && tables_;
  if (!changes_valid_) return false;
  DiffPublishedKeys(tables_->owners, previous_tables_->owners, changed_worlds_);
  DiffPublishedKeys(tables_->sources, previous_tables_->sources, changed_sources_);
  SortUnique(changed_worlds_);
  SortUnique(changed_sources_);
  totals.frame.moved_worlds = changed_worlds_.size();
  totals.frame.moved_sources = changed_sources_.size();
  return true;
}

// Same material: only the camera and animated constants are written, in
// place; another material: its constants copied and brought up to date.
void NativeFullFrameStaticWorldPass::UpdateConstants(MaterialEntry& entry, const NativeStaticPassView& pass_view) {
  // The entry shares ownership of the material its constants came from, so the address cannot pass
  // to another material while it is held, and equal pointers mean the same object.
  if (entry.constants_from == entry.material) {
    if (!SameBytes(entry.camera, pass_view.camera)) {
      for (const std::size_t index : entry.camera_indices) {
        NativeMaterialConstantRecord& constant = entry.constants[index];
        // This exception and the others thrown here end in ProcessItem, which declines the one
        // group and goes on with the rest.
        if (constant.bytes.size() != kMatrixBytes) throw std::runtime_error("native pass camera requires four registers");
        WriteNativePassCameraConstant(pass_view.camera, constant);
      }
      entry.camera = pass_view.camera;
    }
    if (entry.has_animation != pass_view.has_animation ||
        (pass_view.has_animation && !(entry.animation == pass_view.animation))) {
      for (const std::size_t index : entry.animated_indices) {
        NativeMaterialConstantRecord& constant = entry.constants[index];
        if (!pass_view.has_animation) {
          throw std::runtime_error("native full-frame static material needs the world animation");
        }
        const std::vector<std::uint8_t> before = constant.bytes;
        ApplyNativePassAnimationConstant(pass_view.animation, constant);
        // A changed animated constant withdraws the known compatibility, so LookUpDraw compares
        // all constants again. Camera writes do not, because LookUpDraw examines the camera
        // separately.
        if (constant.bytes.size() != 16 || constant.bytes != before) entry.compatible = false;
      }
      entry.has_animation = pass_view.has_animation;
      entry.animation = pass_view.animation;
    }
    return;
  }
  // Cleared before the copy is built and set again as the last step but for the camera and
  // animation stamps. If the build throws in between, the next frame starts over instead of
  // patching an unfinished copy.
  entry.constants_from.reset();
  entry.compatible = false;
  entry.constants = BuildStaticPassConstants(NativeGroupMaterialPassConstants(*entry.material), pass_view);
  entry.camera_indices.clear();
  entry.animated_indices.clear();
  for (std::size_t i = 0; i < entry.constants.size(); ++i) {
    const NativeMaterialConstantRecord& constant = entry.constants[i];
    if (constant.per_frame != 1) continue;
    if (NamedOneOf(constant.name, kCameraNames)) {
      if (constant.bytes.size() != kMatrixBytes) throw std::runtime_error("native pass camera requires four registers");
      entry.camera_indices.push_back(i);
    } else if (NamedOneOf(constant.name, kAnimatedNames)) {
      entry.animated_indices.push_back(i);
    }
  }
  entry.constants_from = entry.material;
  entry.camera = pass_view.camera;
  entry.has_animation = pass_view.has_animation;
  entry.animation = pass_view.animation;
}

// Returns the group's cached draw when it can serve the current key and constants, or null when
// ProcessItem must build one. There is one draw per group, so a draw built under another key is
// replaced, not kept beside the new one.
NativeStaticWorldDrawEntry* NativeFullFrameStaticWorldPass::LookUpDraw(MaterialEntry& entry,
                                                                       const NativeStaticWorldDrawKey& key, bool fresh,
                                                                       bool targets_unchanged,
                                                                       const NativeScenePassCamera& camera) {
  NativeStaticWorldFrameCounters& f = totals.frame;
  NativeStaticWorldDrawEntry* used = nullptr;
  const auto found = draws_.entries.find(key.group);
  if (found == draws_.entries.end()) return nullptr;
  // The short way skips the key comparison. It holds only if the inputs were carried over, the
  // targets did not change, the link was made in the last processed frame, no draws were dropped
  // since and the draw is still the same insertion.
  if (fresh && targets_unchanged && entry.link == &found->second && entry.link_serial + 1 == frame_serial_ &&
      entry.link_generation == draws_.generation && found->second.serial == entry.link_insertion) {
    used = &found->second;
    ++f.keyed;
  } else if (NativeStaticDrawKeyEquals(found->second.key, key)) {
    used = &found->second;
  } else {
    return nullptr;
  }
  used->last_used = draws_.tick;

  // Constants known compatible with this very draw: only the camera needs a
  // look.
  bool flagged = true;
  for (const std::size_t index : entry.camera_indices) {
    // Each camera constant of the material must be one the draw lets vary. A single unflagged one
    // sends the group to the full comparison, which checks its bytes; a material without camera
    // constants passes.
    flagged = flagged && used->camera_tracked && index < used->camera_flags.size() && used->camera_flags[index] != 0;
  }
  if (entry.compatible && entry.compatible_draw == used && entry.compatible_insertion == used->serial && flagged) {
    // Nothing is left to check when the draw tracks no camera, as the flags then show that the
    // material has no camera constants, or when the camera is the one compared last. Otherwise the
    // camera is read again through the slots.
    bool decided = !used->camera_tracked || SameBytes(camera, entry.compared_camera);
    if (!decided && !entry.slots.incomplete && !used->draw.bindings.empty()) {
      if (const std::optional<NativeConstantCamera> read = ReadNativeStaticCameraSlots(entry.slots, entry.constants)) {
        TakeCamera(used->camera, *read);
        FollowPassCamera(*used, camera);
        entry.compared_camera = camera;
        decided = true;
      }
    }
    if (decided) {
      ++f.camera_only;
      return used;
    }
  }
  if (!StaticDrawConstantsCompatible(entry.constants, *used)) return nullptr;
  entry.compatible = true;
  entry.compatible_draw = used;
  entry.compatible_insertion = used->serial;
  entry.compared_camera = camera;
  if (used->camera_tracked) {
    FollowPassCamera(*used, camera);
    // The slots index this entry's constants through this draw's bindings, so they are found anew
    // whenever the full comparison had to run.
    entry.slots = NativeStaticWorldCameraSlots(used->draw.bindings, entry.constants);
  }
  return used;
}

// Takes one group from its key to an entry in the frame's draw list. A group that cannot be drawn
// ends at the first test it fails and raises that one counter, so the counters for missing,
// scissor and declined groups do not overlap.
void NativeFullFrameStaticWorldPass::ProcessItem(const ItemInputs& in, std::uint32_t group,
                                                 const std::vector<std::uint32_t>& parts) {
  NativeStaticWorldFrameCounters& f = totals.frame;
  ++f.groups;
  MaterialEntry& entry = materials_[group];
  entry.seen = frame_serial_;
  // A group resolved at serial 41 is fresh at 42 but not at 43: missing a single processed frame
  // forces a new lookup, because the tables were compared only with those of the frame before.
  const bool fresh = entry.resolved_valid && entry.resolved + 1 == frame_serial_ && in.tables_unchanged;
  if (!fresh) {
    const auto* geometry = in.publication->group_geometry.FindByKey(group);
    const auto* material = in.publication->group_materials.FindByKey(group);
    entry.geometry = geometry != nullptr ? *geometry : nullptr;
    entry.material = material != nullptr ? *material : nullptr;
    // A geometry and a material of different publications of the group are
    // not one group.
    if (entry.geometry && entry.material && entry.geometry->identity != entry.material->identity) {
      // Dropping only the material makes the mismatch count as a missing material below.
      entry.material.reset();
    }
  }
  // Stamped before the tests, so a group found missing is remembered as missing and is not looked
  // up again while the tables stay the same.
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
  const std::optional<std::uint32_t> world_register = NativeProgramWorldRegister(program);
  if (!world_register) {
    ++f.declined;
    return;
  }
  try {
    UpdateConstants(entry, *in.pass_view);
    // Record has filled in the part common to all groups; the copy adds what identifies this one.
    NativeStaticWorldDrawKey key = *in.pass_key;
    key.group = group;
    key.geometry = entry.geometry->geometry.get();
    key.material = entry.material.get();
    key.program = &program;

    const NativeScenePassCamera& camera = in.pass_view->camera;
    NativeStaticWorldDrawEntry* used = LookUpDraw(entry, key, fresh, in.targets_unchanged, camera);
    if (used != nullptr) {
      ++f.cache_hits;
    } else {
      ++f.resolves;
      NativeStaticWorldDraw built =
          env_->BuildDraw(program, *entry.geometry->geometry, in.pass_key->targets.targets, entry.constants, *locks_);
      // The reference points into the cache and stays good for the rest of this call, as nothing
      // more is inserted before it ends.
      used = &InsertStaticWorldDraw(draws_, key, std::move(built), entry.constants, camera);
      // Built from these very constants: known compatible.
      entry.compatible = true;
      entry.compatible_draw = used;
      entry.compatible_insertion = used->serial;
      entry.compared_camera = camera;
      if (used->camera_tracked) entry.slots = NativeStaticWorldCameraSlots(used->draw.bindings, entry.constants);
    }
    entry.link = used;
    entry.link_serial = frame_serial_;
    entry.link_generation = draws_.generation;
    entry.link_insertion = used->serial;

    GatherInstances(entry, *in.publication, *used, *world_register, parts);
    // If all parts were declined there is no world to draw at. The group then keeps its draw in
    // the cache but adds nothing to the list.
    if (!entry.worlds || entry.worlds->empty()) return;
    ++f.draws;
    f.instances += entry.worlds->size();
    // A draw that does not follow the camera holds no camera of its own:
    // its bindings take the pass camera.
    NativeSceneView view = *in.frame_view;
    if (used->camera_tracked) view = FrameView(used->camera, *in.context);
    // The world and instance lists are shared with the entry, not copied. A rebuild makes new
    // lists and leaves these alone, so what is already in the draw list does not change.
    frame_draws_.push_back({group, entry.geometry->geometry, used->draw.material, view, entry.worlds, entry.instances});
  } catch (const std::exception&) {
    ++f.declined;
  }
}

// The item's instance list: the last one again while its keys, tables and
// draw are the same (or the tables moved elsewhere), else rebuilt key by
// key. A part whose source places it through the program's world register
// is drawn at its owner's world; the others share one instance at the
// group's own world.
void NativeFullFrameStaticWorldPass::GatherInstances(MaterialEntry& entry, const NativeScenePublication& publication,
                                                     const NativeStaticWorldDrawEntry& draw,
                                                     std::uint32_t world_register,
                                                     const std::vector<std::uint32_t>& parts) {
  NativeStaticWorldFrameCounters& f = totals.frame;
  const bool same_inputs = entry.instances_valid && entry.instances_draw == &draw &&
                           entry.instances_insertion == draw.serial && entry.world_register == world_register &&
                           entry.world_transposed == draw.draw.world_transposed && entry.parts == parts;
  const auto reuse = [&] {
    ++f.reused_draws;
    f.reused_instances += entry.worlds ? entry.worlds->size() : 0;
    f.world_declines += entry.world_declines;
    f.published_instances += entry.published;
    f.made_instances += entry.made;
  };
  const bool same_tables = SameTables(entry.tables.get(), tables_.get());
  if (same_inputs && same_tables) return reuse();
  // The changed keys cover the entry only when it was resolved against the
  // previous frame's tables.
  const bool covered = entry.instances_valid && entry.tables && SameTables(entry.tables.get(), previous_tables_.get()) &&
                       ChangedKeys();
  const auto unchanged = [&](const InstanceRecord& record) {
    // An instance at the group's own world (owner 0) does not depend on the owner's transform, so
    // only a change of its source matters.
    return !Among(changed_sources_, record.key) && (record.owner == 0 || !Among(changed_worlds_, record.owner));
  };
  if (same_inputs && covered) {
    if (std::all_of(entry.records.begin(), entry.records.end(), unchanged)) {
      ++f.reused_moved;
      // Moves the entry on to the current tables; otherwise it would not match the previous tables
      // in the next frame and would have to be rebuilt.
      entry.tables = tables_;
      return reuse();
    }
  }

  std::unordered_map<std::uint32_t, const InstanceRecord*> previous;
  // The same conditions as for reuse except the part list: when parts were added or removed, the
  // instances of the unchanged ones are still taken over one by one.
  const bool patch = covered && entry.instances_draw == &draw && entry.instances_insertion == draw.serial &&
                     entry.world_register == world_register && entry.world_transposed == draw.draw.world_transposed;
  if (patch) {
    // These pointers lead into entry.records, which must therefore stay in place until the loop
    // over the parts is done.
    for (const InstanceRecord& record : entry.records) previous.emplace(record.key, &record);
  }
  std::vector<InstanceRecord> records;
  records.reserve(parts.size());
  auto worlds = std::make_shared<std::vector<NativeSceneMatrix>>();
  auto instances = std::make_shared<std::vector<NativeSceneInstanceRef>>();
  std::uint64_t declines = 0, published = 0, made = 0;
  // Prefers an instance made from the publication. Where there is none it makes one of its own
  // with a key from a running serial, and sets the previous world to the current one so the two
  // show no difference.
  const auto make = [&](const NativeSceneSourceRef& source, const NativeSceneMatrix& world) {
    NativeSceneInstanceRef instance = CreatePublishedNativeSceneInstance(publication, source, entry.geometry->geometry,
                                                                         draw.draw.material, world, nullptr);
    if (instance) {
      ++published;
      return instance;
    }
    NativeSceneInstance own;
    own.key = ++totals.instance_serial;
    own.tick = ~std::uint64_t{0};
    own.desc.geometry = entry.geometry->geometry;
    own.desc.material = draw.draw.material;
    own.desc.world = world;
    own.previous_world = world;
    ++made;
    return NativeSceneInstanceRef(std::make_shared<const NativeSceneInstance>(std::move(own)));
  };
  NativeSceneInstanceRef group_instance;
  const NativeSceneSources::Publication* tables = tables_.get();
  for (const std::uint32_t key : parts) {
    if (patch) {
      if (const auto at = previous.find(key); at != previous.end() && unchanged(*at->second)) {
        const InstanceRecord& record = *at->second;
        if (record.owner == 0) {
          group_instance = record.instance;
        } else {
          worlds->push_back(record.instance->desc.world);
          instances->push_back(record.instance);
        }
        records.push_back(record);
        ++f.reused_instances;
        continue;
      }
    }
    const auto* source = tables != nullptr ? tables->sources.FindByKey(key) : nullptr;
    const auto* owner = source != nullptr ? tables->owners.FindByKey(source->second.owner) : nullptr;
    // The serial guards against an owner key that now belongs to another owner than the one the
    // source names. A missing source leaves the owner null as well, so both cases are declined
    // before the source is read.
    if (owner == nullptr || owner->second.serial != source->second.owner_serial) {
      ++declines;
      continue;
    }
    const NativeSceneSources::Source& s = source->second;
    const NativeSceneSourceRef ref{s.owner, s.owner_serial, s.lod, s.index, s.descriptor_id};
    const bool own_world = s.vertex_register && *s.vertex_register == world_register && s.descriptor_id != 0;
    if (!own_world) {
      // The first such part makes the shared instance and later ones add only a record. Parts A, B
      // and C, of which B alone has its own world, give three records but two instances, the
      // shared one and B's.
      if (!group_instance) group_instance = make(ref, draw.draw.world);
      records.push_back({key, 0, group_instance});
      continue;
    }
    // Without a transform there is no world to place the part at, so it is declined rather than
    // drawn at the group's world.
    if (!owner->second.transform) {
      ++declines;
      continue;
    }
    NativeCameraMatrix world = LoadMatrix(owner->second.transform->data());
    // Brings the matrix into the layout the draw expects; world_transposed is among the inputs
    // checked for reuse because the stored worlds depend on it.
    if (draw.draw.world_transposed != 0) world = Transposed(world);
    NativeSceneInstanceRef instance = make(ref, world);
    worlds->push_back(instance->desc.world);
    instances->push_back(instance);
    records.push_back({key, s.owner, std::move(instance)});
  }
  if (group_instance) {
    // The shared instance goes first in both lists, wherever its parts stood. Both get the same
    // insertion, so index i in one still belongs to index i in the other.
    worlds->insert(worlds->begin(), group_instance->desc.world);
    instances->insert(instances->begin(), group_instance);
  }
  f.world_declines += declines;
  f.published_instances += published;
  f.made_instances += made;
  // The entry is written only after the loop, so an exception while making instances leaves the
  // former list together with the keys and tables it belongs to.
  entry.instances_valid = true;
  entry.parts = parts;
  entry.tables = tables_;
  entry.instances_draw = &draw;
  entry.instances_insertion = draw.serial;
  entry.world_register = world_register;
  entry.world_transposed = draw.draw.world_transposed;
  entry.records = std::move(records);
  entry.worlds = std::move(worlds);
  entry.instances = std::move(instances);
  entry.world_declines = declines;
  entry.published = published;
  entry.made = made;
}

void NativeFullFrameStaticWorldPass::UpkeepCaches() {
  AgeStaticWorldDraws(draws_);
  if ((frame_serial_ & 0xFF) != 0) return;
  // Uses the same rhythm as the draws, a sweep every 256 processed frames for groups unseen for at
  // least 257. No generation is needed, since nothing keeps a pointer to a material entry between
  // frames.
  std::erase_if(materials_, [&](const auto& item) { return frame_serial_ - item.second.seen >= 257; });
}

// Values joined by slashes keep a fixed order: culled by distance, frustum and cluster; missing
// group, material and geometry; moved worlds and sources; list patch entries and items. The
// arguments are matched by position, so a new field needs its argument at the same place.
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
      "uniform_draws={} lock_slices={} lock_ms={:.3f} lock_longest_ms={:.3f} gathered={} gather_declines={} "
      "walk_changes={}",
      totals.frames, totals.skipped, totals.stale, routes.route_reads, routes.slot_reads, routes.route_failures,
      tree.worlds, tree.selected, tree.culled_by_distance, tree.culled_by_frustum, tree.culled_by_cluster,
      tree.clusters, tree.flat_walks, tree.unrouted, tree.not_direct, tree.unpublished, tree.undrawable, f.groups,
      f.draws, f.instances, totals.renderer_draws, f.resolves, f.cache_hits, f.declined, f.missing_group,
      f.missing_material, f.missing_geometry, f.world_declines, f.camera_only, f.reused_draws, f.reused_moved,
      f.reused_instances, f.moved_worlds, f.moved_sources, f.reused_frame, cache.list_hits, cache.list_builds, cache.list_invalidations, cache.list_patch_entries,
      cache.list_patch_items, f.keyed, totals.uniform_draws, locks.slices, Milliseconds(locks.total_ns),
      Milliseconds(locks.longest_ns), totals.gathered, totals.gather_declines, totals.walk_changes));
}

std::unique_ptr<NativeFramePass> MakeNativeFullFrameStaticWorldPass(
    std::unique_ptr<NativeStaticWorldPassEnvironment> environment) {
  return std::make_unique<NativeFullFrameStaticWorldPass>(std::move(environment));
}

const NativeStaticWorldPassTotals& NativeStaticWorldPassTotalsOf(const NativeFramePass& pass) {
  // The cast to a reference throws std::bad_cast for a pass of another kind. The result refers to
  // the pass's own totals and lives no longer than the pass.
  return dynamic_cast<const NativeFullFrameStaticWorldPass&>(pass).totals;
}

}  // namespace qel::native
