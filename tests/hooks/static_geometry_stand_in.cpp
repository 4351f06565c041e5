/*
 * Keeps a scene in plain maps and runs the preload's buffer and publish steps against it.
 * FindCachedBuffers answers from the cache without reading guest data; when it gives nothing,
 * ResolveBuffers compares the bytes and records what it saw, and LoadGroupGeometry then commits
 * the resulting transaction. The two buffer calls share the cache entries under cache.mutex, while
 * write_sequence numbers each change of data they report. SetGroup and RemoveGroup move the
 * revision, but a publication left stale by them stays until PruneStalePublications runs.
 */
#include "hooks/static_geometry_stand_in.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qel::native {
namespace {

// Null retained bytes count as different. The size is compared first, so memcmp never reads past
// the retained vector.
bool SameBytes(const NativeRetainedBytes& bytes, const std::uint8_t* data, std::uint32_t size) {
  return bytes && bytes->size() == size && std::memcmp(bytes->data(), data, size) == 0;
}

}  // namespace

// A publication is stale when its group is gone or when the same address now carries another
// identity.
void StaticGeometryStandIn::PruneStalePublications() {
  // The map's own erase, so that its generation moves.
  for (auto entry = published.begin(); entry != published.end();) {
    const auto found = std::find_if(groups.begin(), groups.end(),
                                    [&](const StaticSceneGroup& group) { return group.address == entry->first; });
    // erase returns the following entry, so the loop never steps from an erased one.
    entry = found == groups.end() || found->identity != entry->second.first ? published.erase(entry) : std::next(entry);
  }
}

const StaticGeometryBuffer* StaticGeometryStandIn::FindBuffer(std::uint32_t address) const {
  const auto found = buffers.find(address);
  return found == buffers.end() ? nullptr : &found->second;
}

std::shared_ptr<const void> StaticGeometryStandIn::FindDeclaration(std::uint32_t address) const {
  const auto found = declarations.find(address);
  return found == declarations.end() ? nullptr : found->second;
}

// The raw pointer takes no share of ownership; it is good only while the map or another holder
// keeps the object.
const void* StaticGeometryStandIn::FindDeclarationObject(std::uint32_t address) const {
  const auto found = declarations.find(address);
  return found == declarations.end() ? nullptr : found->second.get();
}

const StaticGeometryShader* StaticGeometryStandIn::FindShader(std::uint32_t address) const {
  const auto found = shaders.find(address);
  return found == shaders.end() ? nullptr : &found->second;
}

bool StaticGeometryStandIn::HasPublishedGeometry(std::uint32_t group, std::uint64_t identity) const {
  const auto found = published.find(group);
  return found != published.end() && found->second.first == identity;
}

// at[0] holds the map generation and at[1] the entry's address, with 0 for a miss, so misses are
// remembered too. Use one hint per group: at an unchanged generation a hint filled for another
// group answers false without a search.
bool StaticGeometryStandIn::HasPublishedGeometryAt(std::uint32_t group, std::uint64_t identity,
                                                   StaticGeometryPublicationHint& hint) const {
  using Entry = decltype(published)::value_type;
  if (hint.at[0] != published.generation()) {
    const auto found = published.find(group);
    hint.at = {published.generation(), found == published.end() ? 0 : reinterpret_cast<std::uintptr_t>(&*found)};
  }
  const auto* entry = reinterpret_cast<const Entry*>(static_cast<std::uintptr_t>(hint.at[1]));
  return entry != nullptr && entry->first == group && entry->second.first == identity;
}

std::optional<StaticGeometryTransaction> StaticGeometryStandIn::FindCachedBuffers(
    const StaticGeometryBufferQuery& vertex, const StaticGeometryBufferQuery& index,
    const StaticGeometryVerifySettings& settings) {
  const std::lock_guard lock(cache.mutex);
  // An interval of 0 must leave here, because the modulo below would divide by it.
  if (cache.full_compare || settings.full_compare || settings.interval == 0) return std::nullopt;
  StaticGeometryTransaction transaction;
  for (auto [query, report] : {std::pair{&vertex, &transaction.vertex}, std::pair{&index, &transaction.index}}) {
    const auto found = cache.entries.find(query->buffer);
    if (found == cache.entries.end()) return std::nullopt;
    StaticGeometryBufferCache::Entry& entry = found->second;
    // The address ties the entry to the very bytes object the caller holds; an equal copy
    // elsewhere is a miss.
    if (entry.data_key != query->data_key || entry.data_size != query->data_size || !query->bytes ||
        entry.retained_address != query->bytes.get()) {
      return std::nullopt;
    }
    // The look being made is observations + 1. With initial 4 and interval 10, looks 2 and 3 miss,
    // 4 to 9 hit, and 10 misses again to force a compare.
    if (entry.observations + 1 < settings.initial || (entry.observations + 1) % settings.interval == 0) {
      return std::nullopt;
    }
    report->observation = {entry.observation[0], entry.observation[1], write_sequence};
    report->bytes = query->bytes;
  }
  // Counted only after both buffers passed, so a hit on one side alone leaves the counts as they
  // were.
  ++cache.entries[vertex.buffer].observations;
  ++cache.entries[index.buffer].observations;
  return transaction;
}

std::optional<StaticGeometryTransaction> StaticGeometryStandIn::ResolveBuffers(const StaticGeometryBufferQuery& vertex,
                                                                               const std::uint8_t* vertex_data,
                                                                               const StaticGeometryBufferQuery& index,
                                                                               const std::uint8_t* index_data,
                                                                               const StaticGeometryVerifySettings&) {
  const std::lock_guard lock(cache.mutex);
  if (cache.held) return std::nullopt;
  StaticGeometryTransaction transaction;
  for (auto [query, data, report] :
       {std::tuple{&vertex, vertex_data, &transaction.vertex}, std::tuple{&index, index_data, &transaction.index}}) {
    StaticGeometryBufferCache::Entry& entry = cache.entries[query->buffer];
    // Read before the count below goes up; afterwards an entry made by this call would look like
    // an old one.
    const bool fresh = entry.observations == 0;
    if (SameBytes(query->bytes, data, query->data_size)) {
      report->bytes = query->bytes;
    } else {
      // New or changed data: new retained bytes and a new observation.
      report->bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + query->data_size);
      report->repaired = !fresh && query->bytes != nullptr;
      // From an empty cache, two different new buffers give the vertex entry {1, 1} and the index
      // entry {1, 2}.
      entry.observation = {entry.observation[0] + 1, ++write_sequence};
      entry.current = entry.observation[1];
    }
    entry.data_key = query->data_key;
    entry.data_size = query->data_size;
    entry.retained = report->bytes;
    entry.retained_address = report->bytes.get();
    ++entry.observations;
    report->observation = {entry.observation[0], entry.observation[1], write_sequence};
  }
  return transaction;
}

void StaticGeometryStandIn::LoadGroupGeometry(std::uint32_t group, std::uint64_t identity,
                                              const StaticGeometryDescription& description,
                                              const StaticGeometryTransaction& transaction) {
  // Thrown before the first write, so a refused commit leaves registrations, publications and the
  // load count alone.
  if (refuse_commit) throw std::runtime_error("native scene geometry changed before publication");
  // The commit: the registrations keep the bytes the mesh was built from.
  buffers.at(description.vertex_buffer).retained = transaction.vertex.bytes;
  StaticGeometryBuffer& index = buffers.at(description.index_buffer);
  // Index bytes stay unset only when owner_retained is set and nothing was retained before.
  if (index.retained || !index.owner_retained) index.retained = transaction.index.bytes;
  published[group] = {identity, description};
  ++loads;
}

// The binary search needs groups sorted by address, and inserting at the found place keeps them
// so. The revision moves even if the identity is the same.
void StaticGeometryStandIn::SetGroup(std::uint32_t address, std::uint64_t identity) {
  const auto found =
      std::lower_bound(groups.begin(), groups.end(), address,
                       [](const StaticSceneGroup& group, std::uint32_t key) { return group.address < key; });
  if (found != groups.end() && found->address == address) {
    found->identity = identity;
  } else {
    groups.insert(found, {address, identity});
  }
  ++revision;
}

void StaticGeometryStandIn::RemoveGroup(std::uint32_t address) {
  std::erase_if(groups, [&](const StaticSceneGroup& group) { return group.address == address; });
  ++revision;
}

}  // namespace qel::native
