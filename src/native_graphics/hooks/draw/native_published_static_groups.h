#pragma once

// A published static group resolved against the guest's live state: still a
// member of its owner's published sources, with the geometry retained for it,
// its model buffers registered in the generations the retained record holds
// and unwritten since, the shaders and the pass view the binding was built
// for. A refusal is a reason code (the decline vocabulary of the published
// draw paths); a success hands out the group's binding, built once per
// program, geometry and view and reused after. Bridge gate and mutex held.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/bridge/native_write_subscriptions.h"
#include "native_graphics/resources/native_guest_targets.h"

namespace qel::native {

// The guest's geometry bindings of a group: vertex buffer, index buffer,
// vertex declaration and stride.
struct NativeSceneGeometrySource {
  std::uint32_t vertex_buffer = 0;
  std::uint32_t index_buffer = 0;
  std::uint32_t declaration = 0;
  std::uint32_t stride = 0;
  bool operator==(const NativeSceneGeometrySource&) const = default;
};

// The pass's viewport and scissor words as read from the device (x, y,
// width, height, minimum and maximum depth as float bits, the scissor
// rectangle and the scissor enable) and its current target.
struct NativeStaticGroupPassView {
  std::array<std::uint32_t, 11> words{};
  bool valid = false;
  NativeTargetDescription target;
};

// The words and the target descriptions; the valid flag is not compared.
bool NativeStaticPassViewEquals(const NativeStaticGroupPassView& a, const NativeStaticGroupPassView& b);

// The native viewport of a view; code 11 of the resolution when none.
std::optional<NativeViewport> NativeStaticPassViewport(const NativeStaticGroupPassView& view);

// Checks of live device state, each optional.
struct NativePublishedResolveCallbacks {
  std::function<bool(const NativeSceneGeometrySource&)> geometry;
  std::function<bool(std::uint32_t vertex_shader, std::uint32_t pixel_shader)> shaders;
  std::function<NativeStaticGroupPassView()> read_view;
  // Throws when the live device disagrees with the view.
  std::function<void(const NativeStaticGroupPassView&)> audit_view;
};

// What the bridge retains of a group when its geometry is published.
struct NativeRetainedStaticGroup {
  std::uint64_t identity = 0;
  std::uint32_t geometry_count = 0;
  NativeSceneGeometrySource source;
  std::uint64_t vertex_generation = 0;
  std::uint64_t index_generation = 0;
  // The buffers' observed identity values when their bytes were retained.
  std::array<std::uint64_t, 4> observed{};
  // The revisions of the buffers' geometry registrations whose bytes the
  // preload had verified when the record was made; none when it had not.
  std::optional<std::array<std::uint64_t, 2>> verified;
};

// The group to resolve: its draw key and its published record.
struct NativePublishedGroupKey {
  std::uint32_t group = 0;
  std::uint32_t geometry_count = 0;
  std::uint64_t identity = 0;
  // The published program record and shader pair.
  const void* program = nullptr;
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  // A deferred draw identity names the geometry source it stands for.
  bool deferred = false;
  NativeSceneGeometrySource deferred_source;
  // A new binding's build is timed as "render.queued.resolve".
  bool timed = false;
};

// The program's world constant: its name and first register.
struct NativeStaticWorldConstant {
  std::string name;
  std::uint32_t register_index = 0;
};

// The group's binding, held by the caller between groups. `material` and
// `group_state` are the bound material program and the queued-group state
// derived from it, whatever the binder makes of them.
struct NativeStaticGroupBinding {
  const void* program = nullptr;
  const void* geometry = nullptr;
  NativeStaticGroupPassView view;
  std::shared_ptr<const void> material;
  std::shared_ptr<const void> group_state;
  std::optional<NativeStaticWorldConstant> world;
  bool world_as_stored = false;
  bool valid = false;

  void Reset();
};

// One tracked buffer as the registry holds it.
struct NativeTrackedBufferState {
  bool found = false;
  bool registered = false;  // of the kind asked for, in the registered state
  bool live = false;
  bool published = false;   // its bytes were published (a version exists)
  std::uint64_t generation = 0;
};

// The full byte check of a group's buffers.
struct NativeFullGeometryCheck {
  bool unreported_write = false;
  std::array<std::uint64_t, 4> observed{};
};

// The bridge state the resolution reads; the program's implementation is
// the bridge's, tests give their own.
class NativePublishedGroupState {
 public:
  virtual ~NativePublishedGroupState() = default;
  virtual bool PendingPhysicalWrites() const = 0;
  // The sources' identity of the group, when the sources hold it.
  virtual std::optional<std::uint64_t> SourcesGroupIdentity(std::uint32_t group) const = 0;
  virtual bool SourcesGroupHolds(std::uint32_t group, std::uint32_t instance) const = 0;
  virtual const NativeRetainedStaticGroup* RetainedGroup(std::uint32_t group) const = 0;
  // The published geometry record of (group, identity) when the group's
  // published group geometry refers to it and it belongs to the current
  // scene back end; null otherwise.
  virtual const void* PublishedGeometry(std::uint32_t group, std::uint64_t identity) const = 0;
  virtual NativeTrackedBufferState TrackedBuffer(std::uint32_t buffer, bool index) const = 0;
  // The cached check of the pair: its four observed values, when it answers.
  virtual std::optional<std::array<std::uint64_t, 4>> CachedGeometryCheck(
      const NativeSceneGeometrySource& source, std::uint64_t initial, std::uint64_t interval) = 0;
  virtual std::optional<NativeFullGeometryCheck> FullGeometryCheck(const NativeSceneGeometrySource& source,
                                                                   std::uint64_t initial, std::uint64_t interval) = 0;
  virtual void CountVerifiedGeometry() = 0;
  // True while the bridge's mesh-watch audit runs.
  virtual bool MeshWatchActive() const = 0;
  // Binds the program's material for the pass and fills `out` (all but the
  // program, geometry and view, which the resolution stores).
  virtual void BindGroup(const NativePublishedGroupKey& key, const NativeStaticGroupPassView& view,
                         NativeStaticGroupBinding& out) = 0;
};

struct NativePublishedGroupResolution {
  std::uint32_t code = 0;
  const void* geometry = nullptr;
  std::optional<NativeViewport> viewport;
  const NativeStaticGroupBinding* binding = nullptr;
};

// Codes 1 to 17 (not 13, 14 or 16, which the instance resolution gives).
// Without callbacks the pass view must be given ("native static instance
// has no pass view"); the view audit's and the state's exceptions pass on.
// A refused group leaves `binding` as it was.
NativePublishedGroupResolution ResolveNativePublishedStaticGroupLocked(
    NativePublishedGroupState& state, const NativePublishedGroupKey& key, std::span<const std::uint32_t> instances,
    const std::optional<NativeStaticGroupPassView>& pass_view, const NativePublishedResolveCallbacks* callbacks,
    NativeStaticGroupBinding& binding);

// The owned-view count of the resolution (views taken from the pass data).
std::uint64_t NativeOwnedPassViewReadsForTest();
void ResetNativeOwnedPassViewReadsForTest();

// The indexed draw's buffer-report refresh, handed to the mesh cache as its
// miss callback: unless `skip`, each buffer (vertex first) whose
// registration is in the registered state gets the hub's report.
struct NativeGeometryBufferReports {
  NativeWriteSubscriptionHub* hub = nullptr;
  bool skip = false;
  std::array<std::uint32_t, 2> buffers{};
  std::array<bool, 2> registered{};
  std::array<NativeBufferRegistrationReport, 2> reports{};
};
void RefreshNativeGeometryBufferReports(void* context);

}  // namespace qel::native
