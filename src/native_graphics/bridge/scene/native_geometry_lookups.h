#pragma once

// Which captured geometry bytes a draw may use for one (vertex buffer,
// index buffer) pair. The fast path answers only when nothing needs
// checking: no writer open, both registrations unchanged since their bytes
// were retained and the sampled comparison not due. The full lookup refuses
// while a writer could touch either buffer, checks both registrations, and
// compares the guest bytes with the retained candidate on a sampled
// schedule, replacing a candidate that differs. Both hold the hub mutex
// throughout and never throw for a buffer they cannot resolve. Guest
// threads.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "native_graphics/bridge/native_write_subscriptions.h"

namespace qel::native {

using NativeGeometryBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct NativeGeometryBufferQuery {
  std::uint32_t guest_address = 0;
  std::uint32_t physical = 0;
  // The buffer's current guest bytes (full lookup only).
  const std::uint8_t* bytes = nullptr;
  std::uint64_t size = 0;
  NativeGeometryBytes candidate;
};

struct NativeGeometryVerifyPolicy {
  // Uses of a registration that always compare.
  std::uint64_t initial = 0;
  // Afterwards every use whose count is a multiple compares; 0 = every use.
  std::uint64_t interval = 0;
  bool compare_always = false;
};

struct NativeResolvedGeometryBuffer {
  std::uint64_t identity = 0;
  std::uint64_t revision = 0;
  std::uint64_t writer_counter = 0;
  NativeGeometryBytes bytes;
  // Trusted by revision, but the bytes differed.
  bool stale = false;
  bool trusted = false;
  bool compared = false;
};

struct NativeGeometryLookupResult {
  std::array<NativeResolvedGeometryBuffer, 2> buffers;
  bool found = false;
};

enum class NativeGeometryLookupStatus : std::uint32_t {
  kResolved = 0,
  kRevisionsExhausted = 1,
  kWritersOpen = 2,
  kNotRegistered = 3,
  kRegistrationDiffers = 4,
};

// The hub's snapshot diagnostics: the reason is a NativeGeometryLookupStatus,
// the key the buffer that failed (statuses 3 and 4).
using NativeGeometryLookupReport = NativeSnapshotDiagnostics;

// Vertex buffer first, index buffer second.
NativeGeometryLookupResult FindCachedNativeGeometryBuffers(NativeWriteSubscriptionHub& hub,
                                                           const NativeGeometryBufferQuery& vertex,
                                                           const NativeGeometryBufferQuery& index,
                                                           const NativeGeometryVerifyPolicy& policy);
NativeGeometryLookupResult ResolveNativeGeometryBuffers(NativeWriteSubscriptionHub& hub,
                                                        const NativeGeometryBufferQuery& vertex,
                                                        const NativeGeometryBufferQuery& index,
                                                        NativeGeometryLookupReport* report,
                                                        const NativeGeometryVerifyPolicy& policy);

// The guarded acquisition of a registered pair: answers, without reading
// guest bytes, only when no writer may touch either buffer and the verify
// schedule trusts this use of both (each registration unchanged since it
// retained its candidate, past the initial uses, not a sampled comparison,
// no unreported change seen in the run). Otherwise nothing (found false),
// and the caller compares live bytes through ResolveNativeGeometryBuffers.
// Each trusted use counts as one.
NativeGeometryLookupResult AcquireGuarded(NativeWriteSubscriptionHub& hub, const NativeGeometryBufferQuery& vertex,
                                          const NativeGeometryBufferQuery& index,
                                          const NativeGeometryVerifyPolicy& policy);

// The comparison schedule so far, read under the hub mutex.
struct NativeGeometryScheduleCounts {
  std::uint64_t compared = 0;
  std::uint64_t trusted = 0;
  std::uint64_t unreported_changes = 0;
  bool revoked = false;
};
NativeGeometryScheduleCounts ReadNativeGeometrySchedule(NativeWriteSubscriptionHub& hub);

// The identity and revision of the registration of `address`; none
// without one. Takes the hub mutex.
std::optional<std::pair<std::uint64_t, std::uint64_t>> NativeGeometryRegistrationStamp(NativeWriteSubscriptionHub& hub,
                                                                                       std::uint32_t address);

// Adds or replaces a registration (hub mutex held by the caller).
NativeGeometryRegistration& RegisterNativeGeometryBufferLocked(NativeWriteSubscriptionHub& hub, std::uint32_t address,
                                                               std::uint32_t physical, std::uint32_t size,
                                                               std::uint64_t identity);
bool ForgetNativeGeometryBufferLocked(NativeWriteSubscriptionHub& hub, std::uint32_t address);

}  // namespace qel::native
