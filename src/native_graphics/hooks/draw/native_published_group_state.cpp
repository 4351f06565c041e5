/*
 * Keeps a record of each static group's buffers and tells whether a queued group can still be
 * drawn from it. CheckQueuedRetainedGroupLocked retains a group when it is new, when its sources
 * identity changed, or when its buffers were verified at other revisions; otherwise it asks the
 * resolver to compare the record with the present state. The resolver sees that state through
 * NativeBridgePublishedGroupState, which reads the inputs it was given. The retained map, the
 * counters and the reused binding are static and have no lock of their own, so callers must
 * serialise these calls.
 */
#include "native_graphics/hooks/draw/native_published_group_state.h"

#include <mutex>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace qel::native {
namespace {

// Null stands both for no publication and for a group it does not contain, so callers need a
// single test.
const NativeSceneSources::Group* SourcesGroup(const NativeSceneSources::Publication* sources, std::uint32_t group) {
  if (sources == nullptr) return nullptr;
  const auto* found = sources->groups.FindByKey(group);
  return found != nullptr ? &found->second : nullptr;
}

// A buffer the geometry lookups hold instead of the tracked registry: the
// static groups' buffers are registered there by the preload's producer.
struct RegisteredGeometry {
  std::uint64_t identity = 0;
  std::uint64_t revision = 0;
  bool published = false;
};

// Copies the numbers out while the hub's mutex is held, so the caller can use the result after the
// lock is gone.
std::optional<RegisteredGeometry> FindRegisteredGeometry(const NativeWriteSubscriptions& buffers,
                                                         std::uint32_t buffer) {
  if (buffers.hub == nullptr) return std::nullopt;
  NativeWriteSubscriptionHub& hub = *buffers.hub;
  const std::lock_guard lock(hub.mutex);
  const auto found = hub.geometry.buffers.find(buffer);
  if (found == hub.geometry.buffers.end()) return std::nullopt;
  const NativeGeometryRegistration& r = found->second;
  // Published needs retained bytes that are still alive and belong to the current revision. With
  // retained_revision 3 and revision 4 the bytes are out of date, and the buffer counts as
  // unpublished.
  return RegisteredGeometry{r.identity, r.revision, !r.retained.expired() && r.retained_revision == r.revision};
}

// Generation and revision of one buffer of the group: its tracked record of
// that kind, else its geometry registration.
std::optional<std::array<std::uint64_t, 2>> ObserveBuffer(const NativeWriteSubscriptions& buffers,
                                                          std::uint32_t buffer, bool index) {
  if (const NativeTrackedModelBuffer* tracked = buffers.Find(buffer)) {
    // A tracked record of the wrong kind ends the search; the geometry registration is not tried
    // in its place.
    if (tracked->index() != index) return std::nullopt;
    return std::array<std::uint64_t, 2>{tracked->generation, tracked->revision};
  }
  const std::optional<RegisteredGeometry> registered = FindRegisteredGeometry(buffers, buffer);
  if (!registered) return std::nullopt;
  // A registration has no generation, so its identity takes that position in the pair.
  return std::array<std::uint64_t, 2>{registered->identity, registered->revision};
}

// The revisions of both buffers' geometry registrations when the preload
// has verified (retained) their bytes at those revisions; none otherwise.
std::optional<std::array<std::uint64_t, 2>> VerifiedRegistrations(const NativeWriteSubscriptions& buffers,
                                                                  const NativeSceneGeometrySource& source) {
  const std::optional<RegisteredGeometry> vertex = FindRegisteredGeometry(buffers, source.vertex_buffer);
  const std::optional<RegisteredGeometry> index = FindRegisteredGeometry(buffers, source.index_buffer);
  // Both buffers must be published. One verified buffer alone gives no result, which
  // CheckQueuedRetainedGroupLocked takes as no news and not as a change.
  if (!vertex || !index || !vertex->published || !index->published) return std::nullopt;
  return std::array<std::uint64_t, 2>{vertex->revision, index->revision};
}

}  // namespace

// One map for the whole process, created on first use. It is returned by reference, so changes
// made through it are seen by every later call.
NativeRetainedStaticGroups& RetainedStaticGroupsLocked() {
  static NativeRetainedStaticGroups groups;
  return groups;
}

// The order is vertex generation, vertex revision, index generation, index revision;
// RetainNativeStaticGroup relies on those positions.
std::optional<std::array<std::uint64_t, 4>> ObserveNativeGroupBuffers(const NativeWriteSubscriptions& buffers,
                                                                      const NativeSceneGeometrySource& source) {
  const std::optional<std::array<std::uint64_t, 2>> vertex = ObserveBuffer(buffers, source.vertex_buffer, false);
  const std::optional<std::array<std::uint64_t, 2>> index = ObserveBuffer(buffers, source.index_buffer, true);
  if (!vertex || !index) return std::nullopt;
  return std::array<std::uint64_t, 4>{(*vertex)[0], (*vertex)[1], (*index)[0], (*index)[1]};
}

// Replaces any earlier record of the group as a whole. If a buffer cannot be observed it returns
// false and leaves the earlier record as it was.
bool RetainNativeStaticGroup(NativeRetainedStaticGroups& groups, const NativeWriteSubscriptions& buffers,
                             std::uint32_t group, std::uint64_t identity, std::uint32_t geometry_count,
                             const NativeSceneGeometrySource& source) {
  const std::optional<std::array<std::uint64_t, 4>> observed = ObserveNativeGroupBuffers(buffers, source);
  if (!observed) return false;
  // Elements 0 and 2 are the two generations. An observation of {5, 2, 7, 1} stores generations 5
  // and 7 and keeps all four numbers for later comparison.
  groups.insert_or_assign(group, NativeRetainedStaticGroup{identity, geometry_count, source, (*observed)[0],
                                                           (*observed)[2], *observed});
  return true;
}

std::optional<std::uint64_t> NativeBridgePublishedGroupState::SourcesGroupIdentity(std::uint32_t group) const {
  const NativeSceneSources::Group* found = SourcesGroup(in_.sources, group);
  if (found == nullptr) return std::nullopt;
  // The group's revision in the sources serves as its identity, the same number the retained
  // record is keyed with.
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
  // A record for another identity, or one without geometry, counts as not found. What comes back
  // is the address of the record, not of the geometry inside it.
  if (found == nullptr || !*found || (*found)->identity != identity || !(*found)->geometry) return nullptr;
  return found->get();
}

// Answers from the tracked record first and from the geometry registration only if there is none.
// With neither, the default state is returned.
NativeTrackedBufferState NativeBridgePublishedGroupState::TrackedBuffer(std::uint32_t buffer, bool index) const {
  NativeTrackedBufferState state;
  if (in_.buffers == nullptr) return state;
  const NativeTrackedModelBuffer* found = in_.buffers->Find(buffer);
  if (found == nullptr) {
    const std::optional<RegisteredGeometry> registered = FindRegisteredGeometry(*in_.buffers, buffer);
    if (!registered) return state;
    state.found = true;
    // A registration does not tell vertex from index buffers, so the index argument plays no part
    // here and registered is simply true.
    state.registered = true;
    state.live = true;
    state.published = registered->published;
    state.generation = registered->identity;
    return state;
  }
  state.found = true;
  state.registered = found->index() == index;
  state.live = found->physical.has_value();
  // What counts as published depends on the kind asked for: an index buffer needs either its
  // buffer or its snapshot, a vertex buffer needs its snapshot.
  state.published = index ? (found->index_buffer != nullptr || found->index_snapshot != nullptr)
                          : found->vertex_snapshot != nullptr;
  state.generation = found->generation;
  return state;
}

// The two numbers passed in are ignored; the buffers are observed afresh on each call, so no
// cached answer can outlive a change.
std::optional<std::array<std::uint64_t, 4>> NativeBridgePublishedGroupState::CachedGeometryCheck(
    const NativeSceneGeometrySource& source, std::uint64_t, std::uint64_t) {
  if (in_.buffers == nullptr) return std::nullopt;
  return ObserveNativeGroupBuffers(*in_.buffers, source);
}

void NativeBridgePublishedGroupState::BindGroup(const NativePublishedGroupKey& key,
                                                const NativeStaticGroupPassView& view, NativeStaticGroupBinding& out) {
  // An empty bind function is allowed and leaves the binding untouched.
  if (in_.bind) in_.bind(key, view, out);
}

namespace {

NativeQueuedRetainedGroupCounts g_counts;

// Every group the path declines, the first four times each code is seen.
void NoteDecline(std::uint32_t queue, std::uint32_t code) {
  static std::map<std::uint32_t, std::uint32_t> seen;
  // A new code starts at zero, so its first sighting makes it 1. The count is by code alone: four
  // different groups with one code use up its log lines.
  if (++seen[code] <= 4) {
    kuv::GetLogger("core")->info("Native published static group declined: group={:#x} code={}", queue, code);
  }
}

}  // namespace

// Returns 0 whenever there is no buffer reason to decline, which includes missing input, a group
// retained just now and resolver codes of other kinds. A nonzero result is the resolver's code.
std::uint32_t CheckQueuedRetainedGroupLocked(const NativeQueuedRetainedGroupQuery& query) {
  if (query.geometry == nullptr || !query.geometry->handoff || query.sources == nullptr) return 0;
  const NativeSceneGeometryHandoff& words = *query.geometry->handoff;
  const NativeSceneGeometrySource source{words[0], words[1], words[2], words[3]};
  NativeRetainedStaticGroups& retained = RetainedStaticGroupsLocked();
  NativeWriteSubscriptions& buffers = TrackedModelBuffers();
  const NativeSceneSources::Group* sources_group = SourcesGroup(query.sources, query.queue);
  if (sources_group == nullptr) return 0;
  // The record keys the group by the sources' identity, the one the
  // resolution compares; the publication's record is the geometry's.
  const auto found = retained.find(query.queue);
  const std::optional<std::array<std::uint64_t, 2>> verified = VerifiedRegistrations(buffers, source);
  // True when the buffers are verified now at revisions other than those stored. Stored {3, 5}
  // against {4, 5} retains the group again; if nothing is verified at present the record stays and
  // the resolver judges it.
  const bool reverified = found != retained.end() && verified && found->second.verified != verified;
  if (found == retained.end() || found->second.identity != sources_group->revision || reverified) {
    // Must be read before retaining, which inserts the group and would make every group look like
    // an old one.
    const bool again = found != retained.end();
    if (!RetainNativeStaticGroup(retained, buffers, query.queue, sources_group->revision, 1, source)) return 0;
    // The new record replaced the old one, so the verified revisions are written again here.
    // Without them the next call would see a difference and retain the group once more.
    retained.at(query.queue).verified = verified;
    ++g_counts.retained;
    // The first groups retained, and the first retained anew after their
    // buffers changed, each counted apart so that neither hides the other.
    const std::uint64_t count = again ? ++g_counts.retained_again : g_counts.retained - g_counts.retained_again;
    if (count <= 4) {
      kuv::GetLogger("core")->info("Native published static group retained: group={:#x} vertex={:#x} index={:#x}",
                                   query.queue, source.vertex_buffer, source.index_buffer);
    }
    // A record made from the present buffers has nothing older to be compared with, so the check
    // starts with the group's next call.
    return 0;
  }
  NativePublishedGroupInputs inputs;
  inputs.pending_writes = query.pending_writes;
  inputs.sources = query.sources;
  // No scene is needed, because the State type below overrides the one lookup that would read it.
  inputs.scene = nullptr;
  inputs.buffers = &buffers;
  inputs.retained = &retained;
  const std::uint32_t world_register = query.world_register;
  // The register is captured by value, so the function does not depend on the query.
  inputs.bind = [world_register](const NativePublishedGroupKey&, const NativeStaticGroupPassView&,
                                 NativeStaticGroupBinding& out) {
    out.world = NativeStaticWorldConstant{"g_mWorld", world_register};
  };
  // The publication's geometry record stands for the group's: the queue
  // found it for this very group.
  struct State final : NativeBridgePublishedGroupState {
    State(NativePublishedGroupInputs in, const void* geometry)
        : NativeBridgePublishedGroupState(std::move(in)), geometry_(geometry) {}
    // Ignores the group and identity it is asked for, so this state object must be used only for
    // the group of this query.
    const void* PublishedGeometry(std::uint32_t, std::uint64_t) const override { return geometry_; }
    const void* geometry_;
  } state(std::move(inputs), query.geometry);
  NativePublishedGroupKey key;
  key.group = query.queue;
  key.geometry_count = 1;
  key.identity = sources_group->revision;
  key.program = query.program;
  NativeStaticGroupPassView view;
  view.words = {0, 0, 1, 1, 0, 0x3F800000, 0, 0, 1, 1, 0};
  view.valid = true;
  // Filled by the resolver but not read here, as only the code matters. Being static it is reused
  // by each call.
  static NativeStaticGroupBinding binding;
  const std::uint32_t instances[] = {query.object};
  ++g_counts.checked;
  const std::uint32_t code =
      ResolveNativePublishedStaticGroupLocked(state, key, instances, view, nullptr, binding).code;
  // Only codes 4 to 9 and 17 decline the group. Code 8 is counted, noted and returned, while code
  // 10 gives the caller the same 0 as a success.
  const bool buffer_code = (code >= 4 && code <= 9) || code == 17;
  if (!buffer_code) return 0;
  ++g_counts.declined;
  NoteDecline(query.queue, code);
  return code;
}

// Returns a copy, so a test can compare the counts from before and after a call.
NativeQueuedRetainedGroupCounts QueuedRetainedGroupCountsForTest() { return g_counts; }

}  // namespace qel::native
