#pragma once

// The bridge's side of the published static group resolution: what the
// scene sources, the scene publication and the tracked model buffers (or,
// for a buffer not tracked, its geometry registration) say of a group, and the record retained when the group's geometry was published
// (its geometry count, the generations of its two buffers and their
// revisions then). A buffer registered again, or written since, no longer
// matches the record. Bridge gate and mutex held.

#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/draw/native_published_static_groups.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "native_graphics/scene/native_scene_sources.h"

namespace qel::native {

// The groups retained by the scene queue when their parts were published.
using NativeRetainedStaticGroups = std::map<std::uint32_t, NativeRetainedStaticGroup>;
NativeRetainedStaticGroups& RetainedStaticGroupsLocked();

// The buffers' observed values: vertex generation and revision, index
// generation and revision; none unless both are tracked or registered
// with the geometry lookups of the registry's hub.
std::optional<std::array<std::uint64_t, 4>> ObserveNativeGroupBuffers(const NativeWriteSubscriptions& buffers,
                                                                      const NativeSceneGeometrySource& source);

// The record of a group whose geometry is published now; false (nothing
// kept) unless both buffers are tracked or registered.
bool RetainNativeStaticGroup(NativeRetainedStaticGroups& groups, const NativeWriteSubscriptions& buffers,
                             std::uint32_t group, std::uint64_t identity, std::uint32_t geometry_count,
                             const NativeSceneGeometrySource& source);

struct NativePublishedGroupInputs {
  bool pending_writes = false;
  const NativeSceneSources::Publication* sources = nullptr;
  const NativeScenePublication* scene = nullptr;
  const NativeWriteSubscriptions* buffers = nullptr;
  const NativeRetainedStaticGroups* retained = nullptr;
  bool mesh_watch = false;
  // Fills the binding's material, state and world; the resolution keeps
  // program, geometry and view.
  std::function<void(const NativePublishedGroupKey&, const NativeStaticGroupPassView&, NativeStaticGroupBinding&)> bind;
};

class NativeBridgePublishedGroupState : public NativePublishedGroupState {
 public:
  explicit NativeBridgePublishedGroupState(NativePublishedGroupInputs inputs) : in_(std::move(inputs)) {}

  bool PendingPhysicalWrites() const override { return in_.pending_writes; }
  std::optional<std::uint64_t> SourcesGroupIdentity(std::uint32_t group) const override;
  bool SourcesGroupHolds(std::uint32_t group, std::uint32_t instance) const override;
  const NativeRetainedStaticGroup* RetainedGroup(std::uint32_t group) const override;
  const void* PublishedGeometry(std::uint32_t group, std::uint64_t identity) const override;
  NativeTrackedBufferState TrackedBuffer(std::uint32_t buffer, bool index) const override;
  // The tracked records answer without reading guest bytes.
  std::optional<std::array<std::uint64_t, 4>> CachedGeometryCheck(const NativeSceneGeometrySource& source,
                                                                  std::uint64_t initial,
                                                                  std::uint64_t interval) override;
  std::optional<NativeFullGeometryCheck> FullGeometryCheck(const NativeSceneGeometrySource&, std::uint64_t,
                                                           std::uint64_t) override {
    return std::nullopt;
  }
  void CountVerifiedGeometry() override { ++verified_; }
  bool MeshWatchActive() const override { return in_.mesh_watch; }
  void BindGroup(const NativePublishedGroupKey& key, const NativeStaticGroupPassView& view,
                 NativeStaticGroupBinding& out) override;

  std::uint64_t verified() const { return verified_; }

 private:
  NativePublishedGroupInputs in_;
  std::uint64_t verified_ = 0;
};

}  // namespace qel::native

namespace qel::native {

// The scene queue's published path over the retained record of its group
// (`queue`): the record is made when the group's geometry is first used
// with both buffers tracked, and then checked for every object. Gives the
// buffer codes of the group resolution (4 to 9, 17), 0 when they pass or
// the group has no record; the queue binds the group's material itself. A
// buffer written since declines the group until the preload has verified
// the buffers' bytes again (their geometry registrations' new revisions):
// the record is then made anew. Bridge gate and mutex held.
struct NativeQueuedRetainedGroupQuery {
  std::uint32_t queue = 0;
  std::uint32_t object = 0;
  const NativeSceneGroupGeometry* geometry = nullptr;
  const NativeSceneSources::Publication* sources = nullptr;
  const NativeScenePublication* scene = nullptr;
  const void* program = nullptr;
  std::uint32_t world_register = 0;
  bool pending_writes = false;
};
std::uint32_t CheckQueuedRetainedGroupLocked(const NativeQueuedRetainedGroupQuery& query);

struct NativeQueuedRetainedGroupCounts {
  std::uint64_t retained = 0;
  std::uint64_t retained_again = 0;  // groups held before, retained anew
  std::uint64_t checked = 0;
  std::uint64_t declined = 0;
};
NativeQueuedRetainedGroupCounts QueuedRetainedGroupCountsForTest();

}  // namespace qel::native
