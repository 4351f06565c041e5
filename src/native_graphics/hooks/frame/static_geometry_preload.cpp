/*
 * Keeps the published geometry of the listed static scene groups current with as little work as it
 * can. PreloadStaticSceneGeometryLocked drops records of unlisted groups, lets worker slices try
 * to prove the others unchanged, then walks the groups in order and sends unproved ones through
 * RunFullPath. That path reads the guest description again, resolves the buffers and reuses,
 * verifies or loads. The records link one call to the next: they hold the source bytes, identities
 * and observations that a later proof compares. A group that fails loses its publication and its
 * record.
 */
#include "native_graphics/hooks/frame/static_geometry_preload.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/frame/native_preload_slices.h"
#include "native_graphics/hooks/frame/scene_tick_cadence.h"

namespace qel::native {
namespace {

// Can return null, so each caller tests the result before logging.
spdlog::logger* CoreLogger() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

constexpr int kPhasePreloadPrecheck = 126;

// The sum is formed in 64 bits so that a wrap shows: 0xFFFFFFF0 + 0x0F gives 0xFFFFFFFF and
// passes, while + 0x10 throws.
std::uint32_t At(std::uint32_t base, std::uint32_t offset) {
  if (std::uint64_t{base} + offset > 0xFFFFFFFFu) throw std::runtime_error("guest shader reference overflow");
  return base + offset;
}

// Cuts an observation down to the two words that SameObservations compares.
std::array<std::uint64_t, 2> FirstTwo(const NativeObservation& words) { return {words[0], words[1]}; }

// Falls back to the owner's bytes when the buffer has none of its own. The result refers to a
// member, so it is valid only as long as the buffer is.
const NativeRetainedBytes& IndexBytes(const StaticGeometryBuffer& index) {
  return index.retained ? index.retained : index.owner_retained;
}

// Vertex buffers have no fallback to an owner's bytes, unlike index buffers below.
StaticGeometryBufferQuery VertexQuery(const StaticGeometryDescription& description,
                                      const StaticGeometryBuffer& vertex) {
  return {description.vertex_buffer, vertex.data_key, vertex.data_size, vertex.retained};
}
StaticGeometryBufferQuery IndexQuery(const StaticGeometryDescription& description, const StaticGeometryBuffer& index) {
  return {description.index_buffer, index.data_key, index.data_size, IndexBytes(index)};
}

// The source spans are mostly single words: compared inline, since a call
// into the C library per word costs more than the word.
bool SameSourceBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t length) {
  // Longer spans go to memcmp. A length of 15 takes one step of 8 bytes, one of 4 and then 3
  // single bytes.
  if (length > 64) return std::memcmp(a, b, length) == 0;
  for (; length >= 8; length -= 8, a += 8, b += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    // Copied instead of dereferenced, since neither pointer need be aligned to 8 bytes.
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  if (length >= 4) {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    if (x != y) return false;
    length -= 4;
    a += 4;
    b += 4;
  }
  for (; length != 0; --length, ++a, ++b) {
    if (*a != *b) return false;
  }
  return true;
}

// `source_bytes` holds the bytes of the spans one after another. Spans of 4 and 8 bytes are
// compared with bytes 0 to 3 and 4 to 11. A record without spans passes, which is why the proof
// turns away records with capture off first.
bool SourceBytesUnchanged(GuestPageCache& cache, const StaticGeometryPreloadRecord& record) {
  std::uint64_t offset = 0;
  for (const GuestReadCapture::Span& span : record.source_spans) {
    // Written as a subtraction so that it cannot overflow; `offset` never exceeds the size,
    // because each step passed this test.
    if (span.length > record.source_bytes.size() - offset) return false;
    try {
      const std::uint8_t* host = cache.Resolve(span.address, span.length, false);
      if (!SameSourceBytes(host, record.source_bytes.data() + offset, span.length)) return false;
    } catch (const std::runtime_error&) {
      // Source memory that no longer resolves counts as changed, which sends the group to the full
      // path.
      return false;
    }
    offset += span.length;
  }
  return true;
}

// Points into the cache, so the result holds only until the entries change; the sampling memo uses
// the generation to notice that.
const StaticGeometryBufferCache::Entry* FindEntry(const StaticGeometryBufferCache& cache, std::uint32_t buffer) {
  const auto found = cache.entries.find(buffer);
  return found == cache.entries.end() ? nullptr : &found->second;
}

// The sampled skip for one buffer; the cache's mutex is held.
bool EntryAllowsSkip(const StaticGeometryBufferCache& cache, const StaticGeometryVerifySettings& settings,
                     const StaticGeometrySample& query, const StaticGeometryBufferCache::Entry* found) {
  if (found == nullptr) return false;
  const StaticGeometryBufferCache::Entry& entry = *found;
  const NativeObservation& observation = *query.observation;
  // The entry must describe the same observation and the same data range as the caller's record;
  // otherwise it says nothing about the record.
  if (entry.observation[0] != observation[0] || entry.observation[1] != observation[1]) return false;
  if (entry.data_key != query.data_key || entry.data_size != query.data_size) return false;
  const NativeRetainedBytes& bytes = *query.bytes;
  if (!bytes || bytes->size() != query.data_size) return false;
  if (entry.current != entry.observation[1]) return false;
  // With initial 4 and interval 16, counts 0 to 3 refuse the skip, 4 to 15 allow it, 16 refuses
  // and 17 allows again. The caller has already turned away interval 0, so the remainder never
  // divides by zero.
  if (entry.observations < settings.initial || entry.observations % settings.interval == 0) return false;
  // The address alone could belong to a new allocation after the old bytes were freed; the expiry
  // test rules that out.
  if (entry.retained_address != bytes.get() || entry.retained.expired()) return false;
  if (cache.pending.empty()) return true;
  const std::uint64_t begin = entry.data_key;
  const std::uint64_t end = begin + entry.data_size;
  for (const StaticGeometryBufferCache::PendingWrite& write : cache.pending) {
    // A pending write in any state but 1 blocks the skip wherever it lies; one in state 1 blocks
    // only when it overlaps the data.
    if (write.state != 1) return false;
    const std::uint64_t write_begin = write.address;
    const std::uint64_t write_end = write_begin + write.length;
    // Both ranges exclude their end. For data at 0x1000 with size 0x100, a write starting at
    // 0x1100 does not touch it and one at 0x10FF does.
    if (write_begin < end && begin < write_end) return false;
  }
  return true;
}

// The identities are compared besides the description, because a buffer can be replaced while its
// guest address stays the same.
bool RecordMatches(const StaticGeometryPreloadRecord& record, const StaticGeometryDescription& description,
                   std::uint64_t identity, const StaticGeometryBuffer& vertex, const StaticGeometryBuffer& index,
                   const std::shared_ptr<const void>& declaration, const StaticGeometryShader& shader) {
  return record.description == description && record.identity == identity &&
         record.vertex_identity == vertex.identity && record.index_identity == index.identity &&
         record.declaration_ref == declaration && record.program == shader.program;
}

bool SameObservations(const StaticGeometryPreloadRecord& record, const StaticGeometryTransaction& transaction) {
  return FirstTwo(record.vertex_observation) == FirstTwo(transaction.vertex.observation) &&
         FirstTwo(record.index_observation) == FirstTwo(transaction.index.observation);
}

// Empties the capture into the record, so it is called at most once on each way through
// RunFullPath.
void MoveCapture(StaticGeometryPreloadRecord& record, GuestReadCapture& capture) {
  record.source_spans = std::move(capture.spans);
  record.source_bytes = std::move(capture.bytes);
  record.capture_off = capture.disabled;
}

// Slots keep this pointer between calls. Code that removes a record must therefore set
// `slots_stale`, or a slot would point at a destroyed record.
const StaticGeometryPreloadRecord* FindRecord(const StaticGeometryPreloadState& state, std::uint32_t group) {
  const auto found = state.records.find(group);
  return found == state.records.end() ? nullptr : &found->second;
}

// How the full path ended: cached buffers matched the record, buffers resolved from guest data
// turned out the same, or the geometry was published anew.
enum class FullPathOutcome { kReused, kVerified, kLoaded };

// Each check that fails throws, and the caller turns the exception into a deferral of this one
// group. The cheap outcomes are tried first; loading is what remains when neither of them applies.
FullPathOutcome RunFullPath(StaticGeometryPreloadState& state, StaticGeometryPreloadServices& services,
                            const StaticGeometryPreloadCall& call, GuestPageCache& cache,
                            const StaticSceneGroup& group) {
  GuestReadCapture capture;
  // Reading through the capture notes which guest spans the description came from and what they
  // held, for the next proof to compare.
  const CapturingGuestReader capturing{&cache, &capture};
  const StaticGeometryDescription description = ReadNativeSceneGroupGeometry(capturing, group.address);

  // Comes before the look-ups, since a buffer that is not registered fails the group.
  services.AdoptBuffers(description);
  const StaticGeometryBuffer* vertex = services.FindBuffer(description.vertex_buffer);
  const StaticGeometryBuffer* index = services.FindBuffer(description.index_buffer);
  // Both buffers must be of the expected kind, ready and not empty, and the vertex stride must
  // agree with the one the guest geometry names.
  if (!vertex || !index || vertex->kind != kStaticVertexBufferKind || index->kind != kStaticIndexBufferKind ||
      !vertex->ready || !index->ready || vertex->stride_or_format != description.stride || vertex->data_size == 0 ||
      index->data_size == 0) {
    throw std::runtime_error("static preload requires registered physical geometry");
  }
  const std::shared_ptr<const void> declaration = services.FindDeclaration(description.declaration);
  // The text becomes the deferral reason, and Defer logs equal texts once.
  if (!declaration) throw std::out_of_range("invalid map<K, T> key");
  const StaticGeometryShader* shader = services.FindShader(description.vertex_shader);
  if (!shader) throw std::out_of_range("invalid unordered_map<K, T> key");

  const StaticGeometryBufferQuery vertex_query = VertexQuery(description, *vertex);
  const StaticGeometryBufferQuery index_query = IndexQuery(description, *index);
  const StaticGeometryPreloadRecord* record = FindRecord(state, group.address);
  // A matching record is not enough: the publication must still exist too, or a reuse would leave
  // the group without geometry.
  const auto matches = [&] {
    return record && RecordMatches(*record, description, group.identity, *vertex, *index, declaration, *shader) &&
           services.HasPublishedGeometry(group.address, group.identity);
  };

  // First try, without touching the guest's buffer data.
  std::optional<StaticGeometryTransaction> transaction =
      services.FindCachedBuffers(vertex_query, index_query, call.settings);
  if (transaction && matches() && SameObservations(*record, *transaction)) {
    // The record takes the bytes just read. If it kept the old ones, a source word that changed
    // without changing the description would fail each later proof.
    MoveCapture(state.records.at(group.address), capture);
    return FullPathOutcome::kReused;
  }
  if (!transaction) {
    // The guest data is fetched only when the cache gave no answer, as resolving may have to
    // compare or copy it.
    const std::uint8_t* vertex_data = call.reader->Bytes(vertex->data_address, vertex->data_size);
    const std::uint8_t* index_data = call.reader->Bytes(index->data_address, index->data_size);
    transaction = services.ResolveBuffers(vertex_query, vertex_data, index_query, index_data, call.settings);
  }
  if (!transaction) throw std::runtime_error("static preload geometry writer transaction is unavailable");
  for (const StaticGeometryBufferReport* report : {&transaction->vertex, &transaction->index}) {
    // A repair is reported but does not stop the path; the transaction already holds the corrected
    // bytes.
    if (!report->repaired) continue;
    if (spdlog::logger* core = CoreLogger()) {
      core->warn(
          "Native scene preload detected an unreported geometry write; source comparison repaired the "
          "snapshot");
    }
  }
  // Compares the handles of the retained bytes, not their contents. A transaction from the cache
  // cannot succeed here, since it failed the same record and observation tests above, so it goes
  // on to the load.
  if (matches() && transaction->vertex.bytes == vertex->retained && transaction->index.bytes == IndexBytes(*index) &&
      SameObservations(*record, *transaction)) {
    MoveCapture(state.records.at(group.address), capture);
    return FullPathOutcome::kVerified;
  }

  // Published before the record is written, so a load that throws leaves no record claiming the
  // new state.
  services.LoadGroupGeometry(group.address, group.identity, description, *transaction);
  // A new record, or one whose lookups the slot's memo no longer describes.
  state.slots_stale = true;
  StaticGeometryPreloadRecord& stored = state.records[group.address];
  stored.description = description;
  stored.identity = group.identity;
  stored.vertex_identity = vertex->identity;
  stored.index_identity = index->identity;
  stored.vertex_observation = transaction->vertex.observation;
  stored.index_observation = transaction->index.observation;
  stored.declaration_ref = declaration;
  stored.program = shader->program;
  MoveCapture(stored, capture);
  return FullPathOutcome::kLoaded;
}

void Defer(StaticGeometryPreloadState& state, StaticGeometryPreloadServices& services, std::uint32_t group,
           const char* what) {
  // Withdrawing the publication keeps outdated geometry from being used. With the record gone too,
  // the next preload takes the full path for this group again.
  services.ErasePublishedGeometry(group);
  if (state.records.erase(group) != 0) state.slots_stale = true;
  // Counts each deferral, while the log below takes each text once and stops at a fixed number of
  // texts.
  ++state.counters.deferred;
  if (state.deferral_texts.size() >= kStaticPreloadDeferralTexts) return;
  if (!state.deferral_texts.insert(what).second) return;
  if (spdlog::logger* core = CoreLogger()) core->info("Native scene geometry preload deferred: {}", what);
}

}  // namespace

// A binary search, so `groups` must be sorted by ascending address.
bool StaticSceneGroupListed(const std::vector<StaticSceneGroup>& groups, std::uint32_t address) {
  const auto found =
      std::lower_bound(groups.begin(), groups.end(), address,
                       [](const StaticSceneGroup& group, std::uint32_t key) { return group.address < key; });
  return found != groups.end() && found->address == address;
}

// Follows guest pointers from the group to its geometry, declaration node and shading. Null links,
// odd extents and wrapped addresses throw instead of giving a partial description.
StaticGeometryDescription ReadNativeSceneGroupGeometry(const CapturingGuestReader& reader, std::uint32_t group) {
  const std::uint32_t geometry = reader.ReadU32(At(group, 12));
  const std::uint32_t list = reader.ReadU32(At(geometry, 72));
  const std::uint32_t node = reader.ReadU32(At(geometry, 76));
  // A node equal to the word at list + 4 is treated as the end of the list, not as an entry. The
  // null tests come first, so that word is not read through a null list.
  if (list == 0 || node == 0 || node == reader.ReadU32(At(list, 4))) {
    throw std::runtime_error("native scene geometry has no declaration node");
  }
  StaticGeometryDescription description;
  description.vertex_buffer = At(geometry, 4);
  description.index_buffer = At(geometry, 84);
  description.declaration = reader.ReadU32(At(node, 28));
  description.stride = reader.ReadU32(At(geometry, 60));
  // Read as signed, so that a negative count falls to the test for values below 1.
  const auto stored = static_cast<std::int32_t>(reader.ReadU32(At(geometry, 140)));
  // Leaves strides of 4 to 2048 bytes in steps of 4.
  if (description.stride < 1 || description.stride > 2048 || description.stride % 4 != 0 || stored < 1) {
    throw std::runtime_error("unsupported native scene geometry extent");
  }
  // Rounds down to whole triangles: 100 indices become 99, and 2 become 0, which the next line
  // refuses.
  description.index_count = static_cast<std::uint32_t>(stored / 3 * 3);
  if (description.index_count == 0) throw std::runtime_error("native scene geometry has no triangles");
  description.shading = reader.ReadU32(At(reader.ReadU32(geometry), 16));
  // Three reads from the inside out: the word at shading + 108 is an address, the word there is
  // another, and the word at that one is the shader.
  description.vertex_shader = reader.ReadU32(reader.ReadU32(reader.ReadU32(At(description.shading, 108))));
  if (description.declaration == 0 || description.vertex_shader == 0) {
    throw std::runtime_error("native scene geometry has incomplete inputs");
  }
  return description;
}

StaticGeometryVerifySettings MakeStaticGeometryVerifySettings(std::int32_t initial, std::int32_t interval,
                                                              bool retirement_audit, bool mesh_watch_alive) {
  StaticGeometryVerifySettings settings;
  settings.full_compare = retirement_audit;
  // With the audit or the mesh watch on, `initial` and `interval` keep the defaults of the
  // settings type and the arguments are ignored.
  if (retirement_audit || mesh_watch_alive) return settings;
  // Clamped before the cast, so -5 becomes 0 and not a huge unsigned number. An interval of 0
  // switches the sampled skip off.
  settings.initial = static_cast<std::uint64_t>(std::clamp(initial, 0, 65536));
  settings.interval = static_cast<std::uint64_t>(std::clamp(interval, 0, 1048576));
  return settings;
}

// Both buffers must allow the skip. The memo remembers entries, not buffer addresses, so one memo
// may serve only one pair of buffers.
bool StaticGeometrySamplingAllowsSkip(StaticGeometryBufferCache& cache, const StaticGeometryVerifySettings& settings,
                                      const StaticGeometrySample& vertex, const StaticGeometrySample& index,
                                      StaticGeometrySamplingMemo& memo) {
  const std::lock_guard lock(cache.mutex);
  if (cache.held || cache.full_compare || settings.full_compare || settings.interval == 0) return false;
  // Entries are only added or removed under the mutex, which moves the
  // generation, so remembered entries stay valid while it holds.
  const std::uint64_t generation = cache.entries.generation();
  if (memo.owner != &cache || memo.generation != generation) {
    memo.owner = &cache;
    memo.generation = generation;
    // An absent entry is remembered as null and refuses the skip until the generation moves.
    memo.entries = {FindEntry(cache, vertex.buffer), FindEntry(cache, index.buffer)};
  }
  return EntryAllowsSkip(cache, settings, vertex,
                         static_cast<const StaticGeometryBufferCache::Entry*>(memo.entries[0])) &&
         EntryAllowsSkip(cache, settings, index, static_cast<const StaticGeometryBufferCache::Entry*>(memo.entries[1]));
}

// Returns true only if nothing the last load relied on has changed: source bytes, buffers, shader,
// declaration, publication and sampled buffer data. False claims no change; it only means the
// proof failed and the full path must decide. It changes the memo and the page cache but not the
// record, so slices can run it side by side.
bool ProveStaticGeometryUnchanged(const StaticGeometryPreloadServices& services,
                                  const StaticGeometryVerifySettings& settings, GuestPageCache& cache,
                                  std::uint32_t group, const std::uint64_t* identity,
                                  const StaticGeometryPreloadRecord& record, StaticGeometryProofMemo& memo) {
  if (record.identity != *identity || record.capture_off) return false;
  if (!SourceBytesUnchanged(cache, record)) return false;
  const StaticGeometryDescription& description = record.description;
  const std::uint64_t generation = services.BufferGeneration();
  // A generation of 0 forces new look-ups at each call; otherwise the remembered buffers serve as
  // long as the generation stays the same.
  if (generation == 0 || memo.buffers_generation != generation) {
    memo.vertex = services.FindBuffer(description.vertex_buffer);
    memo.index = services.FindBuffer(description.index_buffer);
    memo.buffers_generation = generation;
  }
  const StaticGeometryBuffer* vertex = memo.vertex;
  const StaticGeometryBuffer* index = memo.index;
  if (!vertex || !index || vertex->kind != kStaticVertexBufferKind || index->kind != kStaticIndexBufferKind ||
      !vertex->ready || !index->ready || vertex->identity != record.vertex_identity ||
      index->identity != record.index_identity) {
    return false;
  }
  // The record holds both objects, so their addresses cannot be reused by
  // replacements while it lives.
  const StaticGeometryShader* shader = services.FindShader(description.vertex_shader);
  // A shader without a program never counts as unchanged, even if the record holds none either.
  if (!shader || !shader->program || shader->program != record.program) return false;
  const void* declaration = services.FindDeclarationObject(description.declaration);
  if (!declaration || declaration != record.declaration_ref.get()) return false;
  if (!services.HasPublishedGeometryAt(group, *identity, memo.publication)) return false;
  // The samples only point into the buffers and the record, so they must not outlive this call.
  const StaticGeometrySample vertex_sample{description.vertex_buffer, vertex->data_key, vertex->data_size,
                                           &vertex->retained, &record.vertex_observation};
  const StaticGeometrySample index_sample{description.index_buffer, index->data_key, index->data_size,
                                          &IndexBytes(*index), &record.index_observation};
  return services.SamplingAllowsSkip(settings, vertex_sample, index_sample, memo.sampling);
}

bool ProveStaticGeometryUnchanged(const StaticGeometryPreloadServices& services,
                                  const StaticGeometryVerifySettings& settings, GuestPageCache& cache,
                                  std::uint32_t group, const std::uint64_t* identity,
                                  const StaticGeometryPreloadRecord& record) {
  // A memo for this call only: everything is looked up anew, which suits the serial pass, where
  // loads may have changed what a slot remembers.
  StaticGeometryProofMemo memo;
  return ProveStaticGeometryUnchanged(services, settings, cache, group, identity, record, memo);
}

bool StaticGeometryPreloadServices::SamplingAllowsSkip(const StaticGeometryVerifySettings& settings,
                                                       const StaticGeometrySample& vertex,
                                                       const StaticGeometrySample& index,
                                                       StaticGeometrySamplingMemo& memo) const {
  // Takes the buffer cache's mutex, so slices running at the same time pass this step one after
  // another.
  return StaticGeometrySamplingAllowsSkip(BufferCache(), settings, vertex, index, memo);
}

std::uint64_t NextStaticGeometryGeneration() {
  // Starts at 1, so 0 is not handed out as a generation.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void PreloadStaticSceneGeometryLocked(StaticGeometryPreloadState& state, StaticGeometryPreloadServices& services,
                                      const StaticGeometryPreloadCall& call) {
  const std::vector<StaticSceneGroup>& groups = services.Groups();
  const std::uint64_t revision = services.SourcesRevision();
  // Work that depends on the list of groups runs only when the source revision moved. Erasing
  // records leaves slot pointers dangling, hence the stale mark at the end of the block.
  if (state.revision_watermark != revision) {
    services.PruneStalePublications();
    std::erase_if(state.records, [&](const auto& entry) { return !StaticSceneGroupListed(groups, entry.first); });
    if (call.prune_materials) call.prune_materials(groups);
    state.revision_watermark = revision;
    state.slots_stale = true;
  }
  // Slots hold pointers into `records`, so they are also rebuilt when the state's record container
  // is a different object than the one they were built from. The fresh assignment clears their
  // memos too.
  if (state.slots_stale || state.slots_of != &state.records || state.slots.size() != groups.size()) {
    state.slots.assign(groups.size(), {});
    for (std::size_t i = 0; i < groups.size(); ++i) {
      state.slots[i].address = groups[i].address;
      state.slots[i].record = FindRecord(state, groups[i].address);
    }
    state.slots_stale = false;
    state.slots_of = &state.records;
  }
  // For the serial pass only. Each slice makes a page cache of its own, so none is shared between
  // threads.
  GuestPageCache main_cache(*call.reader, nullptr);
  const std::uint64_t loaded_before = state.counters.loaded;

  // 1: proved unchanged, 2: take the full path, 0: prove again here.
  std::vector<std::uint8_t>& results = state.results;
  results.assign(groups.size(), 0);
  if (!groups.empty()) {
    HookTiming phase(kPhasePreloadPrecheck);
    NativeWorkerPool& workers = call.workers ? *call.workers : NativePreloadWorkers();
    // Slices write to separate elements of `results`; bytes, unlike packed bits, can be written by
    // several threads at once. Nothing is loaded or erased here, so the records stay fixed while
    // the slices read them.
    RunNativeSlices(workers, groups.size(), [&](std::uint64_t begin, std::uint64_t end) {
      GuestPageCache cache(*call.reader, nullptr);
      for (std::uint64_t i = begin; i < end; ++i) {
        try {
          // Each slice touches only its own slots.
          StaticGeometryRecordSlot& slot = state.slots[i];
          StaticGeometryProofMemo unlisted;
          // If the slot belongs to another group, the record is searched by address and a
          // throwaway memo is used, so the slot's memo never mixes two groups.
          const bool listed = slot.address == groups[i].address;
          const StaticGeometryPreloadRecord* record = listed ? slot.record : FindRecord(state, groups[i].address);
          results[i] = !record ? 2
                       : ProveStaticGeometryUnchanged(services, call.settings, cache, groups[i].address,
                                                      &groups[i].identity, *record, listed ? slot.memo : unlisted)
                           ? 1
                           : 2;
        } catch (...) {
          // Caught here so that no exception leaves the slice; 0 makes the serial pass repeat the
          // proof.
          results[i] = 0;
        }
      }
    });
  }

  // Set once a group enters the full path, which may change buffers that later groups share. With
  // results 1, 2, 1 the first group counts as unchanged, the second takes the full path and the
  // third is proved again despite its 1.
  bool precheck_stale = false;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const StaticSceneGroup& group = groups[i];
    if (!precheck_stale && results[i] == 1) {
      ++state.counters.unchanged;
      continue;
    }
    const StaticGeometryPreloadRecord* record = FindRecord(state, group.address);
    // A group with result 2 goes straight to the full path while the precheck still holds; after
    // that it gets a second proof as well.
    if (record && (precheck_stale || results[i] == 0) &&
        ProveStaticGeometryUnchanged(services, call.settings, main_cache, group.address, &group.identity, *record)) {
      ++state.counters.unchanged;
      continue;
    }
    // Set before the attempt, because a path that throws may have changed shared state already.
    precheck_stale = true;
    try {
      switch (RunFullPath(state, services, call, main_cache, group)) {
        case FullPathOutcome::kReused:
          ++state.counters.reused;
          break;
        case FullPathOutcome::kVerified:
          ++state.counters.verified;
          break;
        case FullPathOutcome::kLoaded:
          ++state.counters.loaded;
          break;
      }
    } catch (const std::exception& error) {
      // One failing group is deferred and the loop goes on with the next.
      Defer(state, services, group.address, error.what());
    }
  }

  // Logs after a call that loaded something, and otherwise about every 120 ticks. A step of 3
  // ticks to 241 passes 240 and still logs.
  if (!groups.empty() && (state.counters.loaded != loaded_before ||
                          SceneTickReachedMultiple(call.scene_tick, call.scene_ticks_advanced, 120))) {
    if (spdlog::logger* core = CoreLogger()) {
      const StaticGeometryPreloadCounters& c = state.counters;
      core->info(
          "Native scene geometry preload: groups={} ready={} loaded={} reused={} verified={} unchanged={} "
          "deferred={} (simulation publication; no draws)",
          groups.size(), services.PublishedGeometryCount(), c.loaded, c.reused, c.verified, c.unchanged, c.deferred);
    }
  }
}

}  // namespace qel::native
