#pragma once

// The static scene's geometry preload: once per simulation step, with the
// bridge mutex held on the engine thread, every static scene group is
// proved unchanged (cheaply, in parallel), reused, verified against guest
// memory, loaded afresh, or deferred to the next step. It only publishes;
// nothing is drawn here.
//
// The scene store, the group table, the buffer registrations and the buffer
// cache belong to the retained scene; the preload reaches them through
// StaticGeometryPreloadServices.

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "native_graphics/bridge/guest_read_capture.h"

namespace qel::native {

class GuestPageCache;
class GuestReader;
class NativeWorkerPool;

// One entry of the scene sources' group table.
struct StaticSceneGroup {
  std::uint32_t address = 0;
  std::uint64_t identity = 0;
};

struct StaticGeometryDescription {
  std::uint32_t vertex_buffer = 0;
  std::uint32_t index_buffer = 0;
  std::uint32_t declaration = 0;
  std::uint32_t stride = 0;
  std::uint32_t index_count = 0;
  std::uint32_t shading = 0;
  std::uint32_t vertex_shader = 0;
  bool operator==(const StaticGeometryDescription&) const = default;
};

// Reads the group's geometry record through `reader`, so that every word
// read lands in its capture.
StaticGeometryDescription ReadNativeSceneGroupGeometry(const CapturingGuestReader& reader, std::uint32_t group);

using NativeRetainedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using NativeObservation = std::array<std::uint64_t, 3>;

inline constexpr std::uint32_t kStaticVertexBufferKind = 0;
inline constexpr std::uint32_t kStaticIndexBufferKind = 1;

// A guest buffer object's registration, as far as the preload reads it.
struct StaticGeometryBuffer {
  std::uint32_t kind = 0;
  std::uint32_t data_address = 0;
  std::uint32_t data_size = 0;
  // The vertex stride, or the index format word.
  std::uint32_t stride_or_format = 0;
  std::uint64_t identity = 0;
  std::uint32_t data_key = 0;
  bool ready = false;
  NativeRetainedBytes retained;
  // The owner's bytes, for an index registration without its own.
  NativeRetainedBytes owner_retained;
};

struct StaticGeometryShader {
  std::shared_ptr<const void> program;
};

struct StaticGeometryVerifySettings {
  std::uint64_t initial = 0;
  std::uint64_t interval = 0;
  bool full_compare = false;
};
// Clamped option values; both 0 under the retirement audit or while the
// mesh-watch audit lives.
StaticGeometryVerifySettings MakeStaticGeometryVerifySettings(std::int32_t initial, std::int32_t interval,
                                                              bool retirement_audit, bool mesh_watch_alive);

// The buffer cache's state the proof samples: observations per guest buffer
// and the pending writer transactions. Its mutex guards everything.
struct StaticGeometryBufferCache {
  struct Entry {
    std::uint32_t data_key = 0;
    std::uint32_t data_size = 0;
    std::array<std::uint64_t, 2> observation{};
    std::weak_ptr<const std::vector<std::uint8_t>> retained;
    const std::vector<std::uint8_t>* retained_address = nullptr;
    std::uint64_t current = 0;
    std::uint64_t observations = 0;
  };
  struct PendingWrite {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    // 1: the range is known; any other state blocks everything.
    std::uint8_t state = 0;
  };

  std::mutex mutex;
  bool held = false;
  bool full_compare = false;
  std::unordered_map<std::uint32_t, Entry> entries;
  std::vector<PendingWrite> pending;
};

// One side of a buffer pair the cache is asked about.
struct StaticGeometryBufferQuery {
  std::uint32_t buffer = 0;
  std::uint32_t data_key = 0;
  std::uint32_t data_size = 0;
  NativeRetainedBytes bytes;
};

struct StaticGeometryBufferReport {
  NativeObservation observation{};
  NativeRetainedBytes bytes;
  // The cache repaired its retained bytes from an unreported guest write.
  bool repaired = false;
};
struct StaticGeometryTransaction {
  StaticGeometryBufferReport vertex;
  StaticGeometryBufferReport index;
};

// Whether the cache lets both buffers skip their byte comparison this time;
// takes the cache's mutex and changes nothing.
bool StaticGeometrySamplingAllowsSkip(StaticGeometryBufferCache& cache, const StaticGeometryVerifySettings& settings,
                                      const StaticGeometryBufferQuery& vertex,
                                      const std::array<std::uint64_t, 2>& vertex_observation,
                                      const StaticGeometryBufferQuery& index,
                                      const std::array<std::uint64_t, 2>& index_observation);

// The retained scene's side of the preload. Called on the engine thread
// with the bridge mutex held; the const members also from the precheck's
// workers at the same time, so they only read.
class StaticGeometryPreloadServices {
 public:
  virtual ~StaticGeometryPreloadServices() = default;

  // The sources' group table in ascending address order, and its revision.
  virtual const std::vector<StaticSceneGroup>& Groups() const = 0;
  virtual std::uint64_t SourcesRevision() const = 0;
  // Drops the published geometry and materials of groups no longer in the
  // sources.
  virtual void PruneStalePublications() = 0;

  virtual const StaticGeometryBuffer* FindBuffer(std::uint32_t address) const = 0;
  // Null when the declaration is not registered.
  virtual std::shared_ptr<const void> FindDeclaration(std::uint32_t address) const = 0;
  virtual const StaticGeometryShader* FindShader(std::uint32_t address) const = 0;

  virtual bool HasPublishedGeometry(std::uint32_t group, std::uint64_t identity) const = 0;
  virtual std::size_t PublishedGeometryCount() const = 0;
  virtual void ErasePublishedGeometry(std::uint32_t group) = 0;

  virtual StaticGeometryBufferCache& BufferCache() const = 0;
  // Whether both buffers may skip their byte comparison this time (the
  // proof's last step); read-only. By default the sampled schedule of
  // BufferCache().
  virtual bool SamplingAllowsSkip(const StaticGeometryVerifySettings& settings, const StaticGeometryBufferQuery& vertex,
                                  const NativeObservation& vertex_observation, const StaticGeometryBufferQuery& index,
                                  const NativeObservation& index_observation) const;
  // A hit: both cached observations hold and no re-verification is due.
  virtual std::optional<StaticGeometryTransaction> FindCachedBuffers(const StaticGeometryBufferQuery& vertex,
                                                                     const StaticGeometryBufferQuery& index,
                                                                     const StaticGeometryVerifySettings& settings) = 0;
  // Compares the guest's current data with the retained bytes.
  virtual std::optional<StaticGeometryTransaction> ResolveBuffers(const StaticGeometryBufferQuery& vertex,
                                                                  const std::uint8_t* vertex_data,
                                                                  const StaticGeometryBufferQuery& index,
                                                                  const std::uint8_t* index_data,
                                                                  const StaticGeometryVerifySettings& settings) = 0;
  // Builds the mesh and the retained draw, commits the buffers' sources and
  // publishes the group's geometry; throws "native scene geometry changed
  // before publication" when the commit is refused.
  virtual void LoadGroupGeometry(std::uint32_t group, std::uint64_t identity,
                                 const StaticGeometryDescription& description,
                                 const StaticGeometryTransaction& transaction) = 0;
};

struct StaticGeometryPreloadRecord {
  StaticGeometryDescription description;
  std::uint64_t identity = 0;
  std::uint64_t vertex_identity = 0;
  std::uint64_t index_identity = 0;
  NativeObservation vertex_observation{};
  NativeObservation index_observation{};
  std::shared_ptr<const void> declaration_ref;
  std::shared_ptr<const void> program;
  std::vector<GuestReadCapture::Span> source_spans;
  std::vector<std::uint8_t> source_bytes;
  bool capture_off = false;
};

struct StaticGeometryPreloadCounters {
  std::uint64_t loaded = 0;
  std::uint64_t reused = 0;
  std::uint64_t verified = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t deferred = 0;
};

inline constexpr std::size_t kStaticPreloadDeferralTexts = 32;

// Kept across steps for the process.
struct StaticGeometryPreloadState {
  std::unordered_map<std::uint32_t, StaticGeometryPreloadRecord> records;
  StaticGeometryPreloadCounters counters;
  std::optional<std::uint64_t> revision_watermark;
  std::set<std::string> deferral_texts;
};

// The cheap check: true when the group's publication can stay untouched.
// Read-only; safe on several threads while the engine thread holds the
// bridge mutex. Each thread passes its own page cache.
bool ProveStaticGeometryUnchanged(const StaticGeometryPreloadServices& services,
                                  const StaticGeometryVerifySettings& settings, GuestPageCache& cache,
                                  std::uint32_t group, const std::uint64_t* identity,
                                  const StaticGeometryPreloadRecord& record);

struct StaticGeometryPreloadCall {
  const GuestReader* reader = nullptr;
  NativeWorkerPool* workers = nullptr;
  StaticGeometryVerifySettings settings;
  std::uint64_t scene_tick = 0;
  // Erases the material preload's state of groups that left the table.
  std::function<void(const std::vector<StaticSceneGroup>&)> prune_materials;
};

void PreloadStaticSceneGeometryLocked(StaticGeometryPreloadState& state, StaticGeometryPreloadServices& services,
                                      const StaticGeometryPreloadCall& call);

// Whether `groups` (ascending) holds `address`.
bool StaticSceneGroupListed(const std::vector<StaticSceneGroup>& groups, std::uint32_t address);

}  // namespace qel::native
