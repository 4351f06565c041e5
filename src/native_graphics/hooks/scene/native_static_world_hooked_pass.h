#pragma once

// The static world pass of the hooked renderer, behind the world dispatch's
// seam: the owner's published group order walked group by group, each group
// drawn natively (resolved, checked against the group cache, recorded) or
// handed to the guest's scene queue routine for that one group. Native
// groups drawn since the last guest call are handed off to the guest device
// before any guest call and at the end, so every guest call finds the
// device as the guest's own walk would leave it. A native image of the
// device state (the cursor) is carried from group to group and re-read
// after each guest call. The render-helper thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/scene/native_static_world_cache.h"
#include "native_graphics/hooks/scene/world_dispatch.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {

class GuestReader;
class NativeSceneQueueRegistry;

inline constexpr std::uint32_t kGuestRenderDevicePointer = 0x8257BFB4;
inline constexpr std::uint32_t kGroupCallbackReturn = 0x821C3C04;
inline constexpr std::uint32_t kStaticWorldPassStackFrame = 112;

enum NativeStaticWorldFallbackReason : std::uint32_t {
  kStaticFallbackGuestQueue = 0,
  kStaticFallbackProgram,
  kStaticFallbackScissor,
  kStaticFallbackEligibility,
  kStaticFallbackPassState,
  kStaticFallbackInstance,
  kStaticFallbackReasonCount,
};
const char* NativeStaticWorldFallbackName(std::uint32_t reason);

struct NativeStaticPassCursor {
  std::uint32_t device = 0;
  NativeStaticWorldMaterialState material;
  NativeStaticGroupPassView view;
};

struct NativeStaticWorldGroupResult {
  std::uint32_t reason = 0;
  bool fallback = false;
};

// What the published scene holds of a group: its record, its program (with
// the program's camera bindings) and its geometry for the current back end
// with the geometry's 32-byte draw key.
struct NativeStaticWorldPublishedGroup {
  std::shared_ptr<const void> record;
  std::shared_ptr<const NativeSceneMaterialProgram> program;
  std::shared_ptr<const void> program_record;
  std::vector<NativeCameraBindingGroup> camera_bindings;
  std::optional<std::array<std::uint8_t, 32>> draw_key;
  std::shared_ptr<const void> geometry;
  // The guest material the group's activation binds (its handoff's draw
  // item); 0: the group itself.
  std::uint32_t draw_item = 0;
  // The group's own constant items when its record carries them (the
  // program's otherwise).
  std::optional<std::vector<NativeMaterialConstantRecord>> constants;
};

// One group's native recording: its instances resolved against the
// published scene and recorded with the group's binding.
struct NativeStaticWorldRecordRequest {
  std::uint32_t group = 0;
  std::uint32_t device = 0;
  const NativeStaticWorldPublishedGroup* published = nullptr;
  std::span<const std::uint32_t> instances;
  std::span<const NativeMaterialConstantRecord> constants;
  const NativeStaticWorldMaterialState* material = nullptr;
  const NativeStaticGroupPassView* view = nullptr;
  // The cache's binding on a hit, none on a miss (the recording binds).
  const NativeStaticGroupBinding* cached_binding = nullptr;
  // The pass's instance reuse cache, for the instances' resolution.
  NativeSceneInstanceCache* instance_cache = nullptr;
};
struct NativeStaticWorldRecording {
  // The instances resolved; fewer than taken (or no binding) falls back.
  std::size_t resolved = 0;
  std::optional<NativeStaticGroupBinding> binding;  // the fresh binding on a miss
  bool has_binding = false;
  const void* resolved_geometry = nullptr;
  std::uint64_t batches = 0;
  std::uint64_t draws = 0;
  // The last instance's world and the world constant's register.
  std::optional<std::uint32_t> world_register;
  std::array<std::uint8_t, 64> last_world{};
};

struct NativeStaticWorldPendingGroup {
  std::uint32_t group = 0;
  std::uint32_t draw_item = 0;
  std::shared_ptr<const NativeSceneMaterialProgram> program;
  std::shared_ptr<const void> record;
};

// The last native instance's world, written to the device's registers at
// the handoff.
struct NativeStaticWorldFinalWorld {
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  std::uint32_t world_register = 0;
  std::array<std::uint8_t, 64> world{};
};

struct NativeStaticWorldHandoffRequest {
  std::uint32_t device = 0;
  std::span<const NativeStaticWorldPendingGroup> pending;
  const NativeMaterialState* base_state = nullptr;
  const NativeStaticPassCursor* cursor = nullptr;
  const NativeStaticWorldFinalWorld* final_world = nullptr;
};
struct NativeStaticWorldHandoffResult {
  NativeMaterialState state;
  std::uint64_t replays = 0;
  std::uint64_t binds = 0;
};

// The pass's reach into the guest, the published scene and the back end.
// The program's come from DefaultNativeStaticWorldPassServices; tests give
// their own.
struct NativeStaticWorldPassServices {
  // The owner's published group order, or null (FindPublishedStaticGroupOrder).
  std::function<std::shared_ptr<const std::vector<std::uint32_t>>(std::uint32_t owner)> group_order;
  // The thread's native scene queues.
  std::function<NativeSceneQueueRegistry*()> queues;
  std::function<std::optional<NativeStaticWorldPublishedGroup>(std::uint32_t group)> published_group;
  // The eligibility test of the group's draws; none when it fails.
  std::function<std::optional<NativeStaticGroupEligibility>(std::uint32_t device, std::uint32_t stack_top,
                                                            const NativeStaticWorldPublishedGroup&)>
      eligibility;
  std::function<NativeStaticPassCursor(const GuestReader&, std::uint32_t device)> snapshot;
  // The pass camera and animation constants written into a copy of the
  // program's constants; throws what the writers throw.
  std::function<void(std::vector<NativeMaterialConstantRecord>&)> pass_constants;
  std::function<const NativeScenePassCamera*()> pass_camera;
  // Steps under the bridge locks; throws on failure after recording began.
  std::function<NativeStaticWorldRecording(const NativeStaticWorldRecordRequest&)> record;
  std::function<NativeStaticWorldHandoffResult(PPCContext&, std::uint8_t*, const NativeStaticWorldHandoffRequest&)>
      handoff;
  // The guest group callback (r3 = group, LR set).
  std::function<void(PPCContext&, std::uint8_t*)> group_callback;
  std::function<std::int32_t()> filtering;
  std::function<std::uint64_t()> shader_set;
  std::function<std::shared_ptr<const void>()> backend;
  bool pass_owned = false;
};

struct NativeStaticWorldPassCounters {
  std::uint64_t passes = 0;
  std::uint64_t native_groups = 0;
  std::uint64_t empty_groups = 0;
  std::uint64_t instances = 0;
  std::uint64_t draws = 0;
  std::uint64_t batches = 0;
  std::array<std::uint64_t, kStaticFallbackReasonCount> fallbacks{};
  std::uint64_t handoffs = 0;
  std::uint64_t replays = 0;
  std::uint64_t binds = 0;
  std::uint64_t composed = 0;
  std::uint64_t original = 0;
  std::uint64_t fallback_groups() const;
};
NativeStaticWorldPassCounters& StaticWorldPassCounters();
// The pass's instance reuse cache, aged once per pass.
NativeSceneInstanceCache& StaticWorldInstanceReuseCache();

// The owner's order from the thread's publication, only when every group
// with a native queue this frame is in it.
std::shared_ptr<const std::vector<std::uint32_t>> FindPublishedStaticGroupOrder(
    const NativeScenePublication* publication, const NativeSceneQueueRegistry* queues, std::uint32_t owner);

// The pass; throws std::runtime_error on the failures the caller handles
// (it then runs the guest traversal for the groups not in `run`). Groups
// drawn, natively or by their guest callback, are added to
// `run.drawn_groups` as soon as they are.
void RenderNativeStaticWorldPass(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner,
                                 NativeStaticWorldPassRun& run, const NativeStaticWorldPassServices& services);

void LogNativeStaticWorldGroup(std::uint32_t group, std::uint64_t batches);
void LogNativeStaticWorldGroupDeclined(const std::string& text);

// For tests: counters, decline texts and the group cache emptied.
void ResetNativeStaticWorldPassForTest();

}  // namespace qel::native
