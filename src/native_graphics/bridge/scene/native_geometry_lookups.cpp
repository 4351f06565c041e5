/*
 * Decides whether a vertex and index buffer pair may reuse captured bytes, with the registrations
 * in hub.geometry as the state shared under the hub mutex. ResolveNativeGeometryBuffers compares
 * guest bytes and notes on each registration which vector it answered with and at which revision.
 * FindCachedNativeGeometryBuffers and AcquireGuarded rely on that note to answer without reading
 * guest bytes. The three advance the same use counts, so a trusted use on a fast path brings the
 * next sampled comparison nearer.
 */
#include "native_graphics/bridge/scene/native_geometry_lookups.h"

#include <cstring>
#include <mutex>

namespace qel::native {
namespace {

// The retained bytes are the candidate's very vector: the same owner, which
// the candidate keeps alive (retained bytes are never aliased pointers).
bool SameVector(const std::weak_ptr<const std::vector<std::uint8_t>>& retained, const NativeGeometryBytes& candidate) {
  // Two pointers share an owner when neither orders before the other, which needs no lock() on the
  // weak one. The null test comes first because an empty weak pointer and a null candidate would
  // otherwise count as the same owner.
  return candidate != nullptr && !retained.owner_before(candidate) && !candidate.owner_before(retained);
}

// Testing for zero first also keeps the modulo from dividing by zero. With interval 4, uses 0, 4
// and 8 are due.
bool Due(std::uint64_t use, const NativeGeometryVerifyPolicy& policy) {
  return policy.interval == 0 || use % policy.interval == 0;
}

// Counts the open writers that could touch either buffer; true when any.
bool WritersBlock(NativeWriteSubscriptionHub& hub, const NativeGeometryBufferQuery& vertex,
                  const NativeGeometryBufferQuery& index, NativeGeometryLookupReport* report) {
  const NativeOpenWriters writers =
      hub.CountOpenWritersLocked({{vertex.physical, vertex.size}, {index.physical, index.size}});
  if (writers.blocking() == 0) return false;
  // The report is written only when writers block, so otherwise the caller's contents stay as they
  // were.
  if (report != nullptr) {
    *report = NativeGeometryLookupReport{};
    report->overlapping_writers = writers.overlapping;
    report->unranged_writers = writers.unranged;
    report->same_thread_writers = writers.same_thread;
    report->release_writers = writers.releases;
    report->unranged_by_kind = writers.unranged_by_kind;
    report->reason = static_cast<std::uint32_t>(NativeGeometryLookupStatus::kWritersOpen);
    report->active = hub.open_transactions;
  }
  return true;
}

// Whether the schedule lets any use go uncompared.
bool ScheduleMayTrust(const NativeGeometryRegistrations& g, const NativeGeometryVerifyPolicy& policy) {
  // miss_latch is set by ResolveNativeGeometryBuffers after a trusted candidate turned out to
  // differ; while it is set, both fast paths refuse every pair.
  return !g.revisions_exhausted && !g.miss_latch && !policy.compare_always && policy.interval != 0;
}

// The registration matches the query, still retains its candidate at the
// current revision, and this use is neither an initial nor a sampled one.
bool TrustsUse(const NativeGeometryRegistration& r, const NativeGeometryBufferQuery& q,
               const NativeGeometryVerifyPolicy& policy) {
  // r.uses is read before it is incremented, so it is this use's number counted from 0. With
  // initial 2 and interval 4, uses 0 and 1 are refused, 2 and 3 pass, and 4 is refused. A refusal
  // leaves the count at 4, so the fast paths keep refusing until a full lookup performs the
  // comparison and moves it on.
  return q.candidate && r.physical == q.physical && r.size == q.size && q.candidate->size() == q.size &&
         SameVector(r.retained, q.candidate) && r.retained_revision == r.revision && r.uses >= policy.initial &&
         !Due(r.uses, policy);
}

// Counts one trusted use of both registrations and describes them.
NativeGeometryLookupResult TrustedPair(NativeWriteSubscriptionHub& hub, NativeGeometryRegistration* const (&pair)[2]) {
  // Called only once both registrations have passed, so a refused pair never advances one side
  // alone. The bytes are left empty here: AcquireGuarded fills them in, while callers of
  // FindCachedNativeGeometryBuffers use their own candidates.
  NativeGeometryLookupResult result;
  for (std::size_t i = 0; i < 2; ++i) {
    NativeGeometryRegistration& r = *pair[i];
    ++r.uses;
    ++hub.geometry.unverified_reuses;
    result.buffers[i].identity = r.identity;
    result.buffers[i].revision = r.revision;
    result.buffers[i].writer_counter = hub.writers_begun;
  }
  result.found = true;
  return result;
}

void Refuse(NativeGeometryLookupReport* report, NativeGeometryLookupStatus status, std::uint64_t writers,
            std::uint32_t address) {
  if (report == nullptr) return;
  report->reason = static_cast<std::uint32_t>(status);
  report->active = writers;
  report->key = address;
}

}  // namespace

NativeGeometryRegistration& RegisterNativeGeometryBufferLocked(NativeWriteSubscriptionHub& hub, std::uint32_t address,
                                                               std::uint32_t physical, std::uint32_t size,
                                                               std::uint64_t identity) {
  NativeGeometryRegistrations& g = hub.geometry;
  // Replacing a registration reuses its map element, so pointers held in g.slot still lead to it
  // and the generation can stay; only an added address changes it.
  auto [at, added] = g.buffers.try_emplace(address);
  if (added) ++g.generation;
  NativeGeometryRegistration& registration = at->second;
  registration.physical = physical;
  registration.size = size;
  registration.identity = identity;
  AdvanceNativeGeometryRevision(g, registration);
  return registration;
}

bool ForgetNativeGeometryBufferLocked(NativeWriteSubscriptionHub& hub, std::uint32_t address) {
  if (hub.geometry.buffers.erase(address) == 0) return false;
  // The erased element may still be pointed to by g.slot. The new generation makes the next cached
  // lookup clear the slots before it reads them.
  ++hub.geometry.generation;
  return true;
}

NativeGeometryLookupResult FindCachedNativeGeometryBuffers(NativeWriteSubscriptionHub& hub,
                                                           const NativeGeometryBufferQuery& vertex,
                                                           const NativeGeometryBufferQuery& index,
                                                           const NativeGeometryVerifyPolicy& policy) {
  NativeGeometryLookupResult result;
  const std::lock_guard<std::mutex> lock(hub.mutex);
  NativeGeometryRegistrations& g = hub.geometry;
  // Any open transaction refuses here, whatever range it covers, which avoids the per-range writer
  // count that AcquireGuarded makes.
  if (hub.open_transactions != 0 || !ScheduleMayTrust(g, policy)) return result;
  // Slots remember the last registration found for each side and save the map search when
  // consecutive draws use the same buffers. They are raw pointers, so they must be dropped before
  // use whenever an address was added or removed.
  if (g.slot_generation != g.generation) {
    g.slot_address = {};
    g.slot = {};
    g.slot_generation = g.generation;
  }
  const NativeGeometryBufferQuery* queries[2] = {&vertex, &index};
  NativeGeometryRegistration* registrations[2] = {nullptr, nullptr};
  for (std::size_t i = 0; i < 2; ++i) {
    const NativeGeometryBufferQuery& q = *queries[i];
    // One address for both sides is refused because both checks would see the same count. At use 3
    // with interval 4 both would pass, then two increments would reach 5 and skip the comparison
    // due at 4.
    if (!q.candidate || (i == 1 && q.guest_address == vertex.guest_address)) return result;
    NativeGeometryRegistration* r = nullptr;
    if (g.slot[i] != nullptr && g.slot_address[i] == q.guest_address) {
      r = g.slot[i];
    } else {
      const auto found = g.buffers.find(q.guest_address);
      if (found == g.buffers.end()) return result;
      r = &found->second;
      // Stored before the trust check, so even a refused use leaves the slot ready for the next
      // draw.
      g.slot[i] = r;
      g.slot_address[i] = q.guest_address;
    }
    if (!TrustsUse(*r, q, policy)) return result;
    registrations[i] = r;
  }
  return TrustedPair(hub, registrations);
}

NativeGeometryLookupResult AcquireGuarded(NativeWriteSubscriptionHub& hub, const NativeGeometryBufferQuery& vertex,
                                          const NativeGeometryBufferQuery& index,
                                          const NativeGeometryVerifyPolicy& policy) {
  NativeGeometryLookupResult result;
  const std::lock_guard<std::mutex> lock(hub.mutex);
  NativeGeometryRegistrations& g = hub.geometry;
  if (!ScheduleMayTrust(g, policy) || vertex.guest_address == index.guest_address) return result;
  const NativeGeometryBufferQuery* queries[2] = {&vertex, &index};
  NativeGeometryRegistration* registrations[2] = {nullptr, nullptr};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto found = g.buffers.find(queries[i]->guest_address);
    if (found == g.buffers.end() || !TrustsUse(found->second, *queries[i], policy)) return result;
    registrations[i] = &found->second;
  }
  // Writers are counted after the cheaper checks but before TrustedPair, so a blocked pair
  // consumes no use.
  if (WritersBlock(hub, vertex, index, nullptr)) return result;
  result = TrustedPair(hub, registrations);
  for (NativeResolvedGeometryBuffer& buffer : result.buffers) buffer.trusted = true;
  result.buffers[0].bytes = vertex.candidate;
  result.buffers[1].bytes = index.candidate;
  return result;
}

NativeGeometryScheduleCounts ReadNativeGeometrySchedule(NativeWriteSubscriptionHub& hub) {
  const std::lock_guard<std::mutex> lock(hub.mutex);
  const NativeGeometryRegistrations& g = hub.geometry;
  // Filled by position, so the order must follow the fields of NativeGeometryScheduleCounts.
  return {g.comparisons, g.unverified_reuses, g.stale_candidates, g.miss_latch};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> NativeGeometryRegistrationStamp(NativeWriteSubscriptionHub& hub,
                                                                                       std::uint32_t address) {
  const std::lock_guard<std::mutex> lock(hub.mutex);
  const auto found = hub.geometry.buffers.find(address);
  if (found == hub.geometry.buffers.end()) return std::nullopt;
  // Copied out under the lock; the registration may move on as soon as this returns.
  return std::pair{found->second.identity, found->second.revision};
}

NativeGeometryLookupResult ResolveNativeGeometryBuffers(NativeWriteSubscriptionHub& hub,
                                                        const NativeGeometryBufferQuery& vertex,
                                                        const NativeGeometryBufferQuery& index,
                                                        NativeGeometryLookupReport* report,
                                                        const NativeGeometryVerifyPolicy& policy) {
  NativeGeometryLookupResult result;
  const std::lock_guard<std::mutex> lock(hub.mutex);
  if (report != nullptr) *report = NativeGeometryLookupReport{};
  NativeGeometryRegistrations& g = hub.geometry;
  // Comes before anything reads q.bytes, since an open writer could change them during the
  // comparison.
  if (WritersBlock(hub, vertex, index, report)) return result;
  if (g.revisions_exhausted) {
    Refuse(report, NativeGeometryLookupStatus::kRevisionsExhausted, hub.open_transactions, 0);
    return result;
  }
  const NativeGeometryBufferQuery* queries[2] = {&vertex, &index};
  NativeGeometryRegistration* registrations[2] = {nullptr, nullptr};
  // Both sides are checked before either is changed, so an index buffer that fails leaves the
  // vertex registration's count and retained bytes untouched.
  for (std::size_t i = 0; i < 2; ++i) {
    const NativeGeometryBufferQuery& q = *queries[i];
    const auto found = g.buffers.find(q.guest_address);
    if (found == g.buffers.end()) {
      Refuse(report, NativeGeometryLookupStatus::kNotRegistered, hub.open_transactions, q.guest_address);
      return result;
    }
    // A query without its guest bytes cannot be compared: refused like a
    // registration that does not match it.
    if (found->second.physical != q.physical || found->second.size != q.size || (q.bytes == nullptr && q.size != 0)) {
      Refuse(report, NativeGeometryLookupStatus::kRegistrationDiffers, hub.open_transactions, q.guest_address);
      return result;
    }
    registrations[i] = &found->second;
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const NativeGeometryBufferQuery& q = *queries[i];
    NativeGeometryRegistration& r = *registrations[i];
    NativeResolvedGeometryBuffer& out = result.buffers[i];
    const bool trusted = SameVector(r.retained, q.candidate) && r.retained_revision == r.revision;
    // Every resolved use is counted, compared or not. If both sides name one registration, they
    // take consecutive numbers.
    const std::uint64_t use = r.uses++;
    const bool compare = policy.compare_always || policy.interval == 0 || use < policy.initial || g.miss_latch ||
                         !trusted || Due(use, policy);
    out.trusted = trusted;
    if (!compare) {
      ++g.unverified_reuses;
      out.bytes = q.candidate;
    } else {
      ++g.comparisons;
      out.compared = true;
      // The size test keeps memcmp inside the candidate, and a zero size skips it because q.bytes
      // may then be null.
      const bool equal = q.candidate && q.candidate->size() == q.size &&
                         (q.size == 0 || std::memcmp(q.candidate->data(), q.bytes, q.size) == 0);
      if (equal) {
        out.bytes = q.candidate;
      } else {
        out.bytes = std::make_shared<const std::vector<std::uint8_t>>(q.bytes, q.bytes + q.size);
        out.stale = trusted;
        // A difference is ordinary when the revision moved or another candidate was offered. Under
        // a matching revision it means the bytes changed without the registration noticing, so the
        // latch makes every later use of all registrations compare.
        if (trusted) {
          ++g.stale_candidates;
          g.miss_latch = true;
        }
      }
    }
    // A later query is trusted only if it offers this very vector as its candidate; an equal copy
    // has another owner and is compared again. After a mismatch the caller must therefore adopt
    // out.bytes.
    r.retained = out.bytes;
    r.retained_revision = r.revision;
    out.identity = r.identity;
    out.revision = r.revision;
    out.writer_counter = hub.writers_begun;
  }
  result.found = true;
  return result;
}

}  // namespace qel::native
