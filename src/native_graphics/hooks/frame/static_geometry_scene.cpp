/*
 * Serves the static geometry preload from live scene data: it mirrors group and shader registries,
 * answers lookups, and turns a group's buffers into a published draw. Refresh runs first and
 * replaces the snapshots that the const queries read. A load then goes from AdoptBuffers through
 * FindCachedBuffers or ResolveBuffers, which report bytes with an observation of the registration,
 * to LoadGroupGeometry, which builds the mesh, commits the bytes against that observation and
 * publishes last. Buffer state lives twice, in the preload's table and in the write hub, and the
 * two are tied by a shared identity and changed under the hub mutex.
 */
#include "native_graphics/hooks/frame/static_geometry_scene.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "native_graphics/bridge/native_write_subscriptions.h"
#include "native_graphics/bridge/scene/native_geometry_lookups.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "native_graphics/resources/native_resource_registries.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/scene/native_scene_observation.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/scene/native_scene_sources.h"

namespace qel::native {
namespace {

// The preload's group list as the store's prune asks about it.
class ListedGroups final : public NativeSceneGroupTable {
 public:
  explicit ListedGroups(const std::vector<StaticSceneGroup>& groups) : groups_(groups) {}
  // The binary search needs the groups in ascending address order. Since lower_bound gives the
  // first address not below the key, the equality test is what tells a listed group from its next
  // neighbour.
  std::optional<std::uint64_t> GroupIdentity(std::uint32_t group) const override {
    const auto found =
        std::lower_bound(groups_.begin(), groups_.end(), group,
                         [](const StaticSceneGroup& entry, std::uint32_t key) { return entry.address < key; });
    if (found == groups_.end() || found->address != group) return std::nullopt;
    return found->identity;
  }
  // Visits nothing, because the list holds only an address and an identity for each group.
  void ForEachPart(std::uint32_t, const std::function<void(const NativeScenePopulationPart&)>&) const override {}

 private:
  // Held by reference, so the vector must outlive this adapter and stay unchanged while a prune
  // uses it.
  const std::vector<StaticSceneGroup>& groups_;
};

// The retained bytes are the candidate's very vector.
bool SameVector(const std::weak_ptr<const std::vector<std::uint8_t>>& retained, const NativeRetainedBytes& bytes) {
  // Ownership is compared rather than contents, so the cost does not grow with the buffer and the
  // weak pointer need not be locked. An expired pointer cannot match a newer vector at the same
  // address, because the control blocks differ.
  return bytes != nullptr && !retained.owner_before(bytes) && !bytes.owner_before(retained);
}

// An open writer that may touch either registration: one without a range,
// or one whose range overlaps. Hub mutex held.
bool WriterInTheWay(const NativeWriteSubscriptionHub& hub, const NativeGeometryRegistration& vertex,
                    const NativeGeometryRegistration& index) {
  return hub.CountOpenWritersLocked({{vertex.physical, vertex.size}, {index.physical, index.size}}).blocking() != 0;
}

// The data pointer is null when the caller only wants a cached answer and has no guest bytes to
// compare.
NativeGeometryBufferQuery LookupQuery(const StaticGeometryBufferQuery& query, const std::uint8_t* data) {
  return {query.buffer, query.data_key, data, query.data_size, query.bytes};
}

NativeGeometryVerifyPolicy PolicyOf(const StaticGeometryVerifySettings& settings) {
  return {settings.initial, settings.interval, settings.full_compare};
}

// The word order is fixed as identity, revision, writer counter; CommitNativeGeometrySources and
// SamplingAllowsSkip read the words by these positions.
NativeObservation ObservationOf(const NativeResolvedGeometryBuffer& buffer) {
  return {buffer.identity, buffer.revision, buffer.writer_counter};
}

// Any format word other than the two known ones throws, which stops a load before the mesh cache
// is asked.
std::uint32_t IndexSize(std::uint32_t format) {
  if (format == kStaticIndexFormat16) return 2;
  if (format == kStaticIndexFormat32) return 4;
  throw std::runtime_error("unsupported native scene index format");
}

}  // namespace

void RegisterStaticGeometryBuffer(NativeWriteSubscriptionHub& hub, StaticGeometryBufferTable& table,
                                  std::uint32_t object, std::uint32_t kind, std::uint32_t data, std::uint32_t size,
                                  std::uint32_t stride_or_format, bool ready) {
  // The sum is taken in 64 bits so it cannot wrap. A range may end exactly at 2^32: data
  // 0xFFFFFF00 with size 0x100 passes, with size 0x101 it throws.
  if (object == 0 || kind > kStaticIndexBufferKind || std::uint64_t{data} + size > 0x100000000ull) {
    throw std::runtime_error("invalid native geometry registration");
  }
  const std::lock_guard lock(hub.mutex);
  const auto known = table.buffers.find(object);
  const auto registered = hub.geometry.buffers.find(object);
  // Both records must exist and agree before the call counts as a repeat. If the hub lost or
  // replaced its side, the identities differ and the buffer is registered anew.
  if (known != table.buffers.end() && registered != hub.geometry.buffers.end()) {
    const StaticGeometryBuffer& entry = known->second;
    if (entry.kind == kind && entry.data_address == data && entry.data_size == size &&
        entry.stride_or_format == stride_or_format && entry.ready == ready &&
        registered->second.identity == entry.identity && registered->second.physical == data &&
        registered->second.size == size) {
      return;
    }
  }
  StaticGeometryBuffer entry;
  entry.kind = kind;
  entry.data_address = data;
  entry.data_size = size;
  entry.stride_or_format = stride_or_format;
  // Each new registration takes the next number, so bytes observed under an earlier identity of
  // the same object can no longer be committed.
  entry.identity = table.next_identity++;
  entry.data_key = data;
  entry.ready = ready;
  // The hub gets the same identity as the table entry, and both are written under one lock, so a
  // reader holding the hub mutex does not see one without the other.
  RegisterNativeGeometryBufferLocked(hub, object, data, size, entry.identity);
  table.buffers.insert_or_assign(object, std::move(entry));
}

void ForgetStaticGeometryBuffer(NativeWriteSubscriptionHub& hub, StaticGeometryBufferTable& table,
                                std::uint32_t object) {
  const std::lock_guard lock(hub.mutex);
  // Both sides go under one lock. Registering the object again later finds neither and gives it a
  // new identity.
  ForgetNativeGeometryBufferLocked(hub, object);
  table.buffers.erase(object);
}

// Works in two stages: the table's entries are checked for kind, readiness, identity and size,
// then the hub's registrations are checked against the observations under the mutex. Nothing is
// assigned until every check has passed for both sides, so a refusal cannot leave one buffer
// retained and the other not.
bool CommitNativeGeometrySources(NativeWriteSubscriptionHub& hub, StaticGeometryBufferTable& table,
                                 const StaticGeometryCommitSide& vertex, const NativeRetainedBytes& vertex_bytes,
                                 const StaticGeometryCommitSide& index, const NativeRetainedBytes& index_bytes) {
  const auto vertex_entry = table.buffers.find(vertex.buffer);
  const auto index_entry = table.buffers.find(index.buffer);
  if (vertex_entry == table.buffers.end() || index_entry == table.buffers.end() || !vertex_bytes || !index_bytes) {
    return false;
  }
  StaticGeometryBuffer& v = vertex_entry->second;
  StaticGeometryBuffer& i = index_entry->second;
  // Sizes must match exactly: bytes resolved before a resize would otherwise be kept for a range
  // they do not cover.
  if (v.kind != kStaticVertexBufferKind || i.kind != kStaticIndexBufferKind || !v.ready || !i.ready ||
      v.identity != vertex.identity || i.identity != index.identity || vertex_bytes->size() != v.data_size ||
      index_bytes->size() != i.data_size) {
    return false;
  }
  const std::lock_guard lock(hub.mutex);
  const auto vertex_registration = hub.geometry.buffers.find(vertex.buffer);
  const auto index_registration = hub.geometry.buffers.find(index.buffer);
  if (vertex_registration == hub.geometry.buffers.end() || index_registration == hub.geometry.buffers.end()) {
    return false;
  }
  NativeGeometryRegistration& vr = vertex_registration->second;
  NativeGeometryRegistration& ir = index_registration->second;
  for (const auto& [side, registration] : {std::pair{&vertex, &vr}, std::pair{&index, &ir}}) {
    // The writer counter belongs to the whole hub, so a writer begun anywhere since the lookup
    // refuses the commit, even one far from these ranges. If the lookup saw 41 and the hub now
    // stands at 42, the result is false.
    if (side->observation[0] != registration->identity || side->observation[1] != registration->revision ||
        side->observation[2] != hub.writers_begun) {
      return false;
    }
  }
  // The counter cannot show a writer that began before the lookup and is still open, so open
  // writers are asked for separately.
  if (WriterInTheWay(hub, vr, ir)) return false;
  vr.retained = vertex_bytes;
  // Stamping the current revision marks the bytes as belonging to it. SamplingAllowsSkip trusts
  // retained bytes only while the two revisions are equal.
  vr.retained_revision = vr.revision;
  ir.retained = index_bytes;
  ir.retained_revision = ir.revision;
  v.retained = vertex_bytes;
  i.retained = index_bytes;
  return true;
}

// Brings the two buffers a description names up to date from their owner. An unchanged buffer
// costs one early return in the registration and keeps its identity; an untracked one is left as
// it is, for Refresh to drop.
void NativeStaticGeometryScene::AdoptBuffers(const StaticGeometryDescription& description) {
  if (!parts_.tracked) return;
  for (const std::uint32_t object : {description.vertex_buffer, description.index_buffer}) {
    if (const std::optional<StaticGeometryTrackedBuffer> buffer = parts_.tracked(object)) {
      RegisterStaticGeometryBuffer(*parts_.hub, *parts_.buffers, object, buffer->kind, buffer->data, buffer->size,
                                   buffer->stride_or_format, true);
    }
  }
}

void NativeStaticGeometryScene::Refresh() {
  // A buffer its owner no longer tracks (destroyed) is registered no more.
  if (parts_.tracked) {
    // Collected first and forgotten afterwards, because forgetting erases from the very map this
    // loop walks.
    std::vector<std::uint32_t> gone;
    for (const auto& [object, buffer] : parts_.buffers->buffers) {
      if (!parts_.tracked(object)) gone.push_back(object);
    }
    for (const std::uint32_t object : gone) ForgetStaticGeometryBuffer(*parts_.hub, *parts_.buffers, object);
  }
  const NativeSceneSources& sources = *parts_.sources;
  // The change count is only a cheap gate. It is empty before the first call, so that call takes
  // the groups whatever the count is.
  if (sources_change_ != sources.change_count()) {
    sources_change_ = sources.change_count();
    std::vector<StaticSceneGroup> groups;
    groups.reserve(sources.group_count());
    // The order of the sources' map is kept as it comes, and ListedGroups depends on it being
    // ascending by address.
    for (const auto& [address, group] : sources.groups()) groups.push_back({address, group.revision});
    const auto same = [](const StaticSceneGroup& a, const StaticSceneGroup& b) {
      return a.address == b.address && a.identity == b.identity;
    };
    // The revision moves only when an address or identity really differs, so a source change that
    // leaves this list alone does not look like new groups to the preload.
    if (!std::equal(groups.begin(), groups.end(), groups_.begin(), groups_.end(), same)) {
      groups_ = std::move(groups);
      ++revision_;
    }
  }
  const NativeResourceRegistries& registries = *parts_.registries;
  if (shader_generation_ != registries.shader_generation) {
    shader_generation_ = registries.shader_generation;
    std::unordered_map<std::uint32_t, ShaderEntry> shaders;
    for (const auto& [handle, registered] : registries.shaders) {
      // A shader with no bindings yet is left out, so FindShader reports it as absent.
      if (!registered.bindings) continue;
      ShaderEntry entry{registered.bindings.get(), {}};
      // The old map is still intact here, and the bindings' address decides: the same handle with
      // new bindings gets a new program object, which a holder of the old pointer can tell apart.
      const auto kept = shaders_.find(handle);
      // The program object stays while the compiled shader does.
      entry.shader.program = kept != shaders_.end() && kept->second.bindings == entry.bindings
                                 ? kept->second.shader.program
                                 : std::make_shared<const std::uint32_t>(handle);
      shaders.emplace(handle, std::move(entry));
    }
    shaders_ = std::move(shaders);
  }
}

void NativeStaticGeometryScene::PruneStalePublications() {
  // With no store there is nothing to prune, and asking through existing_store does not create
  // one.
  if (NativeRetainedSceneStore* store = parts_.existing_store()) {
    const ListedGroups table(groups_);
    PruneStaleNativeScenePublications(*store, &table);
  }
}

// The pointer leads into the table itself, so it must not be kept past a forget of that object.
const StaticGeometryBuffer* NativeStaticGeometryScene::FindBuffer(std::uint32_t address) const {
  const auto found = parts_.buffers->buffers.find(address);
  return found == parts_.buffers->buffers.end() ? nullptr : &found->second;
}

// Returns a shared owner, so the declaration stays alive for the caller even if the registry drops
// it.
std::shared_ptr<const void> NativeStaticGeometryScene::FindDeclaration(std::uint32_t address) const {
  const auto found = parts_.declarations->find(address);
  return found == parts_.declarations->end() ? nullptr : found->second;
}

// Gives the bare address without touching a reference count, enough for comparing identity while
// the registry holds the object.
const void* NativeStaticGeometryScene::FindDeclarationObject(std::uint32_t address) const {
  const auto found = parts_.declarations->find(address);
  return found == parts_.declarations->end() ? nullptr : found->second.get();
}

const StaticGeometryShader* NativeStaticGeometryScene::FindShader(std::uint32_t address) const {
  const auto found = shaders_.find(address);
  return found == shaders_.end() ? nullptr : &found->second.shader;
}

// A missing key, an empty element and a publication made under another identity all answer false,
// so a group reusing an address does not inherit the earlier draw.
bool NativeStaticGeometryScene::HasPublishedGeometry(std::uint32_t group, std::uint64_t identity) const {
  const NativeRetainedSceneStore* store = parts_.existing_store();
  if (store == nullptr) return false;
  // Looked at in place: the proof asks for every group each step.
  const auto* found = store->group_geometry.FindByKey(group);
  return found != nullptr && *found != nullptr && (*found)->identity == identity;
}

bool NativeStaticGeometryScene::HasPublishedGeometryAt(std::uint32_t group, std::uint64_t identity,
                                                       StaticGeometryPublicationHint& hint) const {
  const NativeRetainedSceneStore* store = parts_.existing_store();
  if (store == nullptr) return false;
  const NativeSceneGroupGeometryTable& table = store->group_geometry;
  const NativeSceneGroupGeometryTable::Spine* spine = table.spine();
  if (spine == nullptr) return false;
  // Keys are unique, so the element at the hinted place is the group's
  // publication when it carries the group's key; a search only otherwise.
  const auto at = [&](std::uint64_t chunk, std::uint64_t offset) -> const NativeSceneGroupGeometry* {
    if (chunk >= spine->chunks.size()) return nullptr;
    const auto& elements = *spine->chunks[chunk];
    if (offset >= elements.size() || elements[offset] == nullptr || elements[offset]->address != group) {
      return nullptr;
    }
    return elements[offset].get();
  };
  const NativeSceneGroupGeometry* found = at(hint.at[0], hint.at[1]);
  if (found == nullptr) {
    const NativeSceneGroupGeometryTable::Position position = table.LowerBound(group);
    found = at(position.chunk, position.offset);
    if (found == nullptr) return false;
    // Stored before the identity is compared, since the place is right for this key even when the
    // publication is out of date. A failed search leaves the hint as it was.
    hint.at = {position.chunk, position.offset};
  }
  return found->identity == identity;
}

std::size_t NativeStaticGeometryScene::PublishedGeometryCount() const {
  const NativeRetainedSceneStore* store = parts_.existing_store();
  return store == nullptr ? 0 : static_cast<std::size_t>(store->group_geometry.size());
}

void NativeStaticGeometryScene::ErasePublishedGeometry(std::uint32_t group) {
  NativeRetainedSceneStore* store = parts_.existing_store();
  // Looked up first, so that Erase is called only for a key the store has.
  if (store != nullptr && store->group_geometry.FindByKey(group) != nullptr) store->group_geometry.Erase(group);
}

// Decides whether a lookup can be left out this time: true only if both registrations still match
// what the sample saw, both retain the very vectors sampled, neither is due for verification and
// no open writer may touch them. Any doubt gives false, which only costs the ordinary lookup.
bool NativeStaticGeometryScene::SamplingAllowsSkip(const StaticGeometryVerifySettings& settings,
                                                   const StaticGeometrySample& vertex,
                                                   const StaticGeometrySample& index,
                                                   StaticGeometrySamplingMemo& memo) const {
  // An interval of 0 must leave here, before it is used as a divisor below.
  if (settings.full_compare || settings.interval == 0) return false;
  NativeWriteSubscriptionHub& hub = *parts_.hub;
  const std::lock_guard lock(hub.mutex);
  const NativeGeometryRegistrations& g = hub.geometry;
  if (g.revisions_exhausted || g.miss_latch) return false;
  // The hub's generation moves whenever a registration is added or
  // removed, so remembered registrations stay valid while it holds.
  if (memo.owner != &g || memo.generation != g.generation + 1) {
    const auto find = [&](std::uint32_t buffer) -> const void* {
      const auto found = g.buffers.find(buffer);
      return found == g.buffers.end() ? nullptr : &found->second;
    };
    // The memo keeps raw pointers into the hub's map, null for an absent buffer. They may be
    // followed only under the hub mutex and after the owner and generation test above.
    memo.owner = &g;
    memo.generation = g.generation + 1;
    memo.entries = {find(vertex.buffer), find(index.buffer)};
  }
  const NativeGeometryRegistration* registrations[2] = {nullptr, nullptr};
  const StaticGeometrySample* queries[2] = {&vertex, &index};
  for (int i = 0; i < 2; ++i) {
    const StaticGeometrySample& q = *queries[i];
    const auto* remembered = static_cast<const NativeGeometryRegistration*>(memo.entries[i]);
    if (remembered == nullptr) return false;
    const NativeGeometryRegistration& r = *remembered;
    const NativeRetainedBytes& bytes = *q.bytes;
    if (r.physical != q.data_key || r.size != q.data_size || !bytes || bytes->size() != q.data_size) return false;
    if (r.identity != (*q.observation)[0] || r.revision != (*q.observation)[1]) return false;
    // Equal contents in another vector are not enough; the registration must hold the same vector,
    // stamped with its present revision.
    if (r.retained_revision != r.revision || !SameVector(r.retained, bytes)) return false;
    // With initial 4 and interval 16, use counts 0 to 3 are verified, 4 to 15 may skip, 16 is
    // verified again and 17 may skip.
    if (r.uses < settings.initial || r.uses % settings.interval == 0) return false;
    registrations[i] = &r;
  }
  return !WriterInTheWay(hub, *registrations[0], *registrations[1]);
}

// Asks without guest data, so a hit hands back the query's own bytes, marked as not stale,
// together with the registrations' present observation for a later commit.
std::optional<StaticGeometryTransaction> NativeStaticGeometryScene::FindCachedBuffers(
    const StaticGeometryBufferQuery& vertex, const StaticGeometryBufferQuery& index,
    const StaticGeometryVerifySettings& settings) {
  const NativeGeometryLookupResult result = FindCachedNativeGeometryBuffers(
      *parts_.hub, LookupQuery(vertex, nullptr), LookupQuery(index, nullptr), PolicyOf(settings));
  if (!result.found) return std::nullopt;
  StaticGeometryTransaction transaction;
  transaction.vertex = {ObservationOf(result.buffers[0]), vertex.bytes, false};
  transaction.index = {ObservationOf(result.buffers[1]), index.bytes, false};
  return transaction;
}

// Unlike the cached lookup, this one passes the guest data, and the bytes and stale marks come
// from the result; the bytes may therefore be another vector than the one in the query.
std::optional<StaticGeometryTransaction> NativeStaticGeometryScene::ResolveBuffers(
    const StaticGeometryBufferQuery& vertex, const std::uint8_t* vertex_data, const StaticGeometryBufferQuery& index,
    const std::uint8_t* index_data, const StaticGeometryVerifySettings& settings) {
  const NativeGeometryLookupResult result = ResolveNativeGeometryBuffers(
      *parts_.hub, LookupQuery(vertex, vertex_data), LookupQuery(index, index_data), nullptr, PolicyOf(settings));
  if (!result.found) return std::nullopt;
  StaticGeometryTransaction transaction;
  transaction.vertex = {ObservationOf(result.buffers[0]), result.buffers[0].bytes, result.buffers[0].stale};
  transaction.index = {ObservationOf(result.buffers[1]), result.buffers[1].bytes, result.buffers[1].stale};
  return transaction;
}

// Everything that can fail comes before the publication, so an exception leaves the group with
// whatever it had published earlier. The caller passes the transaction from one of the two lookups
// above, whose observations guard the commit.
void NativeStaticGeometryScene::LoadGroupGeometry(std::uint32_t group, std::uint64_t identity,
                                                  const StaticGeometryDescription& description,
                                                  const StaticGeometryTransaction& transaction) {
  const StaticGeometryBuffer* vertex = FindBuffer(description.vertex_buffer);
  const StaticGeometryBuffer* index = FindBuffer(description.index_buffer);
  if (!vertex || !index || !transaction.vertex.bytes || !transaction.index.bytes) {
    throw std::runtime_error("static preload requires registered physical geometry");
  }
  const auto declaration = parts_.declarations->find(description.declaration);
  if (declaration == parts_.declarations->end()) throw std::out_of_range("invalid map<K, T> key");
  const std::uint32_t index_size = IndexSize(index->stride_or_format);
  // A draw past the index data would read past the buffer on the GPU.
  if (std::uint64_t{description.index_count} * index_size > transaction.index.bytes->size()) {
    throw std::runtime_error("unsupported native scene geometry extent");
  }

  const StaticGeometryMeshSource& source = parts_.meshes;
  const std::shared_ptr<NativeRenderBackend> backend = source.backend();
  if (!backend || source.meshes == nullptr) throw std::runtime_error("native scene geometry has no back end");
  NativeMeshKey key;
  // The key names guest objects by address, which can be reused with other contents; the
  // declaration object and byte vectors in the request below carry what the addresses cannot tell.
  key.words = {description.vertex_buffer, description.index_buffer, description.declaration, description.vertex_shader,
               0};
  NativeMeshRequest request;
  request.declaration = declaration->second->bytes;
  request.guest_stride = description.stride;
  request.vertices = *transaction.vertex.bytes;
  request.indices = *transaction.index.bytes;
  request.index_size = index_size;
  request.declaration_identity = declaration->second;
  request.guest_vertex_bytes = transaction.vertex.bytes;
  request.guest_index_bytes = transaction.index.bytes;
  NativeIndexedMesh* mesh = source.meshes->Acquire(*backend, source.shader(), key, std::move(request));
  if (mesh == nullptr) throw std::runtime_error("the native mesh cache gave no mesh");
  NativeRetainedSceneStore& store = source.store();
  // The draw starts at zero and covers the whole index count, the same extent that was checked
  // above.
  std::shared_ptr<const NativeRetainedDraw> draw =
      CreateNativeRetainedDraw(store, backend, *mesh, 0, description.index_count, 0);

  // Committed after the mesh is built, so a write that began during the build is noticed and the
  // draw made from older bytes is dropped instead of published.
  if (!CommitNativeGeometrySources(
          *parts_.hub, *parts_.buffers, {description.vertex_buffer, vertex->identity, transaction.vertex.observation},
          transaction.vertex.bytes, {description.index_buffer, index->identity, transaction.index.observation},
          transaction.index.bytes)) {
    throw std::runtime_error("native scene geometry changed before publication");
  }
  const NativeSceneGeometryHandoff handoff{description.vertex_buffer, description.index_buffer, description.declaration,
                                           description.stride,        description.index_count,  description.shading,
                                           description.vertex_shader};
  // Must come last: from here HasPublishedGeometry answers true for this group and identity.
  PublishNativeSceneGroupGeometry(store, group, identity, std::move(draw), handoff);
}

}  // namespace qel::native
