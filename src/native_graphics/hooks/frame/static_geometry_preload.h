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
#include <initializer_list>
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

// A value no generation had before in this process (never 0).
std::uint64_t NextStaticGeometryGeneration();

// A map keyed by guest address whose generation moves to a fresh value
// whenever it gains or loses an entry or is assigned as a whole, so that
// the proof may keep pointers to its values while the generation holds.
// Changing a value in place keeps the generation: the proof reads the
// values through the pointers each time.
template <typename Value>
class StaticGeometryKeyedMap : public std::unordered_map<std::uint32_t, Value> {
  using Base = std::unordered_map<std::uint32_t, Value>;

 public:
  StaticGeometryKeyedMap() = default;
  StaticGeometryKeyedMap(const StaticGeometryKeyedMap& other) : Base(other) {}
  StaticGeometryKeyedMap(StaticGeometryKeyedMap&& other) noexcept : Base(std::move(other)) { other.Moved(); }
  StaticGeometryKeyedMap& operator=(const StaticGeometryKeyedMap& other) {
    Base::operator=(other);
    Moved();
    return *this;
  }
  StaticGeometryKeyedMap& operator=(StaticGeometryKeyedMap&& other) noexcept {
    Base::operator=(std::move(other));
    Moved();
    other.Moved();
    return *this;
  }
  StaticGeometryKeyedMap& operator=(std::initializer_list<typename Base::value_type> values) {
    Base::operator=(values);
    Moved();
    return *this;
  }
  ~StaticGeometryKeyedMap() = default;

  std::uint64_t generation() const { return generation_; }

  Value& operator[](std::uint32_t key) {
    const std::size_t before = this->size();
    Value& value = Base::operator[](key);
    if (this->size() != before) Moved();
    return value;
  }
  template <typename... Args>
  std::pair<typename Base::iterator, bool> emplace(Args&&... args) {
    auto result = Base::emplace(std::forward<Args>(args)...);
    if (result.second) Moved();
    return result;
  }
  template <typename... Args>
  std::pair<typename Base::iterator, bool> try_emplace(std::uint32_t key, Args&&... args) {
    auto result = Base::try_emplace(key, std::forward<Args>(args)...);
    if (result.second) Moved();
    return result;
  }
  template <typename V>
  std::pair<typename Base::iterator, bool> insert_or_assign(std::uint32_t key, V&& value) {
    auto result = Base::insert_or_assign(key, std::forward<V>(value));
    if (result.second) Moved();
    return result;
  }
  std::pair<typename Base::iterator, bool> insert(const typename Base::value_type& value) {
    auto result = Base::insert(value);
    if (result.second) Moved();
    return result;
  }
  std::size_t erase(std::uint32_t key) {
    const std::size_t erased = Base::erase(key);
    if (erased != 0) Moved();
    return erased;
  }
  typename Base::iterator erase(typename Base::const_iterator at) {
    Moved();
    return Base::erase(at);
  }
  typename Base::iterator erase(typename Base::iterator at) {
    Moved();
    return Base::erase(at);
  }
  void clear() noexcept {
    Base::clear();
    Moved();
  }
  void swap(StaticGeometryKeyedMap& other) noexcept {
    Base::swap(other);
    Moved();
    other.Moved();
  }

 private:
  void Moved() { generation_ = NextStaticGeometryGeneration(); }
  std::uint64_t generation_ = NextStaticGeometryGeneration();
};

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
  StaticGeometryKeyedMap<Entry> entries;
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

// One buffer as the proof's sampled skip asks about it. `bytes` points at
// the registration's own retained bytes and `observation` at the record's,
// so that nothing is copied per group.
struct StaticGeometrySample {
  std::uint32_t buffer = 0;
  std::uint32_t data_key = 0;
  std::uint32_t data_size = 0;
  const NativeRetainedBytes* bytes = nullptr;
  const NativeObservation* observation = nullptr;
};

// What a sampling remembers of one group's buffers between steps: its own
// entries for the vertex and the index buffer, valid while `owner` and
// `generation` hold (generation 0: nothing remembered).
struct StaticGeometrySamplingMemo {
  const void* owner = nullptr;
  std::uint64_t generation = 0;
  std::array<const void*, 2> entries{};
};

// Where a group's publication was last found in the services' table: only a
// hint, which the services check by the element's key before they use it.
struct StaticGeometryPublicationHint {
  std::array<std::uint64_t, 2> at{~std::uint64_t{0}, ~std::uint64_t{0}};
};

// Whether the cache lets both buffers skip their byte comparison this time;
// takes the cache's mutex and changes nothing but `memo`.
bool StaticGeometrySamplingAllowsSkip(StaticGeometryBufferCache& cache, const StaticGeometryVerifySettings& settings,
                                      const StaticGeometrySample& vertex, const StaticGeometrySample& index,
                                      StaticGeometrySamplingMemo& memo);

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
  // Registers the description's buffer objects as their owners know them
  // now, before the full path looks them up (engine thread).
  virtual void AdoptBuffers(const StaticGeometryDescription&) {}
  // Moves to a fresh value whenever a buffer registration is added or
  // removed, so that FindBuffer's results may be remembered while it holds;
  // 0: nothing may be remembered.
  virtual std::uint64_t BufferGeneration() const { return 0; }
  // Null when the declaration is not registered.
  virtual std::shared_ptr<const void> FindDeclaration(std::uint32_t address) const = 0;
  // The registered declaration object itself, without taking a reference.
  virtual const void* FindDeclarationObject(std::uint32_t address) const { return FindDeclaration(address).get(); }
  virtual const StaticGeometryShader* FindShader(std::uint32_t address) const = 0;

  virtual bool HasPublishedGeometry(std::uint32_t group, std::uint64_t identity) const = 0;
  // The same, starting where `hint` says the publication was last time;
  // moves the hint only.
  virtual bool HasPublishedGeometryAt(std::uint32_t group, std::uint64_t identity,
                                      StaticGeometryPublicationHint& hint) const {
    (void)hint;
    return HasPublishedGeometry(group, identity);
  }
  virtual std::size_t PublishedGeometryCount() const = 0;
  virtual void ErasePublishedGeometry(std::uint32_t group) = 0;

  virtual StaticGeometryBufferCache& BufferCache() const = 0;
  // Whether both buffers may skip their byte comparison this time (the
  // proof's last step); read-only but for `memo`, which only the caller's
  // thread uses. By default the sampled schedule of BufferCache().
  virtual bool SamplingAllowsSkip(const StaticGeometryVerifySettings& settings, const StaticGeometrySample& vertex,
                                  const StaticGeometrySample& index, StaticGeometrySamplingMemo& memo) const;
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

// What the proof remembers of one record's lookups between steps.
struct StaticGeometryProofMemo {
  // The services' BufferGeneration() when `vertex` and `index` were found.
  std::uint64_t buffers_generation = 0;
  const StaticGeometryBuffer* vertex = nullptr;
  const StaticGeometryBuffer* index = nullptr;
  StaticGeometrySamplingMemo sampling;
  StaticGeometryPublicationHint publication;
};

// A group list entry's record (null: none) and its proof's memo.
struct StaticGeometryRecordSlot {
  std::uint32_t address = 0;
  const StaticGeometryPreloadRecord* record = nullptr;
  StaticGeometryProofMemo memo;
};

// Kept across steps for the process.
struct StaticGeometryPreloadState {
  std::unordered_map<std::uint32_t, StaticGeometryPreloadRecord> records;
  StaticGeometryPreloadCounters counters;
  std::optional<std::uint64_t> revision_watermark;
  std::set<std::string> deferral_texts;
  // `records` indexed like the group list, rebuilt after any record was
  // added or removed; each slot's address is checked before use.
  std::vector<StaticGeometryRecordSlot> slots;
  bool slots_stale = true;
  // The map the slots point into; a copied state rebuilds its own.
  const void* slots_of = nullptr;
  // The precheck's results, kept to reuse the allocation.
  std::vector<std::uint8_t> results;
};

// The cheap check: true when the group's publication can stay untouched.
// Read-only but for `memo`; safe on several threads while the engine thread
// holds the bridge mutex, each thread with its own page cache and memos.
bool ProveStaticGeometryUnchanged(const StaticGeometryPreloadServices& services,
                                  const StaticGeometryVerifySettings& settings, GuestPageCache& cache,
                                  std::uint32_t group, const std::uint64_t* identity,
                                  const StaticGeometryPreloadRecord& record, StaticGeometryProofMemo& memo);
// The same with nothing remembered.
bool ProveStaticGeometryUnchanged(const StaticGeometryPreloadServices& services,
                                  const StaticGeometryVerifySettings& settings, GuestPageCache& cache,
                                  std::uint32_t group, const std::uint64_t* identity,
                                  const StaticGeometryPreloadRecord& record);

struct StaticGeometryPreloadCall {
  const GuestReader* reader = nullptr;
  NativeWorkerPool* workers = nullptr;
  StaticGeometryVerifySettings settings;
  std::uint64_t scene_tick = 0;
  // Ticks the step advanced the scene tick by.
  std::uint64_t scene_ticks_advanced = 1;
  // Erases the material preload's state of groups that left the table.
  std::function<void(const std::vector<StaticSceneGroup>&)> prune_materials;
};

void PreloadStaticSceneGeometryLocked(StaticGeometryPreloadState& state, StaticGeometryPreloadServices& services,
                                      const StaticGeometryPreloadCall& call);

// Whether `groups` (ascending) holds `address`.
bool StaticSceneGroupListed(const std::vector<StaticSceneGroup>& groups, std::uint32_t address);

}  // namespace qel::native
