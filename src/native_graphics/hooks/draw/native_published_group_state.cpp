#include "native_graphics/hooks/draw/native_published_group_state.h"

#include <utility>

namespace qel::native {
namespace {

const NativeSceneSources::Group* SourcesGroup(const NativeSceneSources::Publication* sources, std::uint32_t group) {
  if (sources == nullptr) return nullptr;
  const auto* found = sources->groups.FindByKey(group);
  return found != nullptr ? &found->second : nullptr;
}

}  // namespace

NativeRetainedStaticGroups& RetainedStaticGroupsLocked() {
  static NativeRetainedStaticGroups groups;
  return groups;
}

std::optional<std::array<std::uint64_t, 4>> ObserveNativeGroupBuffers(const NativeWriteSubscriptions& buffers,
                                                                      const NativeSceneGeometrySource& source) {
  const NativeTrackedModelBuffer* vertex = buffers.Find(source.vertex_buffer);
  const NativeTrackedModelBuffer* index = buffers.Find(source.index_buffer);
  if (vertex == nullptr || index == nullptr || vertex->index() || !index->index()) return std::nullopt;
  return std::array<std::uint64_t, 4>{vertex->generation, vertex->revision, index->generation, index->revision};
}

bool RetainNativeStaticGroup(NativeRetainedStaticGroups& groups, const NativeWriteSubscriptions& buffers,
                             std::uint32_t group, std::uint64_t identity, std::uint32_t geometry_count,
                             const NativeSceneGeometrySource& source) {
  const std::optional<std::array<std::uint64_t, 4>> observed = ObserveNativeGroupBuffers(buffers, source);
  if (!observed) return false;
  groups.insert_or_assign(group, NativeRetainedStaticGroup{identity, geometry_count, source, (*observed)[0],
                                                           (*observed)[2], *observed});
  return true;
}

std::optional<std::uint64_t> NativeBridgePublishedGroupState::SourcesGroupIdentity(std::uint32_t group) const {
  const NativeSceneSources::Group* found = SourcesGroup(in_.sources, group);
  if (found == nullptr) return std::nullopt;
  return found->revision;
}

bool NativeBridgePublishedGroupState::SourcesGroupHolds(std::uint32_t group, std::uint32_t instance) const {
  const NativeSceneSources::Group* found = SourcesGroup(in_.sources, group);
  return found != nullptr && found->parts.FindByKey(instance) != nullptr;
}

const NativeRetainedStaticGroup* NativeBridgePublishedGroupState::RetainedGroup(std::uint32_t group) const {
  if (in_.retained == nullptr) return nullptr;
  const auto found = in_.retained->find(group);
  return found != in_.retained->end() ? &found->second : nullptr;
}

const void* NativeBridgePublishedGroupState::PublishedGeometry(std::uint32_t group, std::uint64_t identity) const {
  if (in_.scene == nullptr) return nullptr;
  const auto* found = in_.scene->group_geometry.FindByKey(group);
  if (found == nullptr || !*found || (*found)->identity != identity || !(*found)->geometry) return nullptr;
  return found->get();
}

NativeTrackedBufferState NativeBridgePublishedGroupState::TrackedBuffer(std::uint32_t buffer, bool index) const {
  NativeTrackedBufferState state;
  const NativeTrackedModelBuffer* found = in_.buffers != nullptr ? in_.buffers->Find(buffer) : nullptr;
  if (found == nullptr) return state;
  state.found = true;
  state.registered = found->index() == index;
  state.live = found->physical.has_value();
  state.published = index ? (found->index_buffer != nullptr || found->index_snapshot != nullptr)
                          : found->vertex_snapshot != nullptr;
  state.generation = found->generation;
  return state;
}

std::optional<std::array<std::uint64_t, 4>> NativeBridgePublishedGroupState::CachedGeometryCheck(
    const NativeSceneGeometrySource& source, std::uint64_t, std::uint64_t) {
  if (in_.buffers == nullptr) return std::nullopt;
  return ObserveNativeGroupBuffers(*in_.buffers, source);
}

void NativeBridgePublishedGroupState::BindGroup(const NativePublishedGroupKey& key,
                                                const NativeStaticGroupPassView& view, NativeStaticGroupBinding& out) {
  if (in_.bind) in_.bind(key, view, out);
}

}  // namespace qel::native
