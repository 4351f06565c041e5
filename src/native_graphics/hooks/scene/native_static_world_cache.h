#pragma once

// The hooked static world pass's per-group cache: the last native
// resolution of a group with everything it came from (the key), the guest
// bytes its eligibility test read and the test's witness, the group's
// constants as they were. An entry is reused while all of that still
// holds; a miss records why, bit by bit. One process-wide table, touched
// only by the pass on the render-helper thread under the bridge locks.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "native_graphics/hooks/draw/native_published_static_groups.h"
#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/materials/native_static_group_eligibility.h"
#include "native_graphics/scene/native_pass_camera.h"
#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {

class GuestReader;

// The device's native render state, the material colour scale and the 16
// pixel sampler states; compared bitwise.
struct NativeStaticWorldMaterialState {
  NativeMaterialState state;
  std::uint32_t colour_scale = 0;  // float bits
  NativeMaterialSamplerStates samplers{};
  friend bool operator==(const NativeStaticWorldMaterialState&, const NativeStaticWorldMaterialState&) = default;
};

// Shared published records are compared by identity.
struct NativeStaticWorldCacheKey {
  std::uint32_t group = 0;
  std::uint32_t device = 0;
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  std::shared_ptr<const void> program;
  std::array<std::uint8_t, 32> draw_key{};
  std::shared_ptr<const void> geometry;
  std::shared_ptr<const void> backend;
  NativeStaticWorldMaterialState pass_state;
  NativeStaticGroupPassView pass_view;
  std::int32_t filtering = -1;
  std::uint64_t shader_set = 0;
};

enum NativeStaticWorldCacheMissReason : std::uint32_t {
  kStaticCacheAbsent = 0,
  kStaticCacheDevice,
  kStaticCacheVertex,
  kStaticCachePixel,
  kStaticCacheProgram,
  kStaticCacheSetup,
  kStaticCacheGeometry,
  kStaticCacheBackend,
  kStaticCachePass,
  kStaticCacheView,
  kStaticCacheFiltering,
  kStaticCacheShaders,
  kStaticCacheReads,
  kStaticCacheWitness,
  kStaticCacheConstants,
  kStaticCacheCamera,
  kStaticCacheWorld,
  kStaticCachePublished,
  kStaticCacheStack,
  kStaticCacheReasonCount,
};
inline constexpr std::uint32_t StaticCacheBit(NativeStaticWorldCacheMissReason reason) { return 1u << reason; }
const char* NativeStaticWorldCacheMissName(std::uint32_t reason);

// A guest range the eligibility test read and the bytes it returned.
struct NativeStaticWorldRecordedRead {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

struct NativeStaticWorldCacheEntry {
  NativeStaticWorldCacheKey key;
  std::vector<NativeMaterialConstantRecord> constants;
  std::vector<std::uint8_t> camera_dependent;
  std::vector<std::uint8_t> world_slot;
  bool camera_matched = false;
  std::vector<NativeStaticWorldRecordedRead> reads;
  NativeStaticGroupEligibility witness;
  NativeStaticWorldMaterialState material;
  std::optional<NativeStaticGroupBinding> binding;
  std::uint32_t stack_pointer = 0;
  std::shared_ptr<const void> published_group;
  std::uint64_t last_use = 0;
};

struct NativeStaticWorldCacheCounters {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t stores = 0;
  std::uint64_t miss_events = 0;
  std::array<std::uint64_t, kStaticCacheReasonCount> reasons{};
};

// The result of the constant check: on failure a reason (constants, camera
// or world) and the offending index (the constant count when none).
struct NativeStaticWorldConstantCheck {
  bool ok = false;
  std::uint32_t reason = 0;
  std::size_t index = 0;
  std::optional<NativeConstantCamera> camera;
};

class NativeStaticWorldCache {
 public:
  static constexpr std::size_t kEntryLimit = 16383;
  static constexpr std::uint64_t kAgeingPeriod = 256;

  NativeStaticWorldCacheEntry* FindNativeStaticWorldCacheEntry(std::uint32_t group);
  // Reasons 0 to 11 by which the entry's key differs from `key`.
  static std::uint32_t CompareNativeStaticWorldCacheKey(const NativeStaticWorldCacheEntry& entry,
                                                        const NativeStaticWorldCacheKey& key);
  // The entry whose whole key equals `key`, its last use stamped.
  NativeStaticWorldCacheEntry* MatchNativeStaticWorldCacheEntry(const NativeStaticWorldCacheKey& key);
  static NativeStaticWorldConstantCheck ValidateNativeStaticWorldConstants(
      const NativeStaticWorldCacheEntry& entry, std::span<const NativeMaterialConstantRecord> constants,
      std::span<const NativeCameraBindingGroup> camera_bindings);
  NativeStaticWorldCacheEntry& StoreNativeStaticWorldCacheEntry(
      NativeStaticWorldCacheKey key, std::vector<NativeMaterialConstantRecord> constants,
      std::vector<NativeStaticWorldRecordedRead> reads, NativeStaticGroupEligibility witness,
      const NativeStaticWorldMaterialState& material, std::optional<NativeStaticGroupBinding> binding,
      std::span<const NativeCameraBindingGroup> camera_bindings, const NativeScenePassCamera& pass_camera,
      std::uint32_t stack_pointer, std::shared_ptr<const void> published_group);
  std::string FormatNativeStaticWorldCacheTotals() const;

  // Once per native pass: advances the pass number; every 256th pass drops
  // the entries idle for more than 256 passes.
  void AdvancePass();
  std::uint64_t pass() const { return pass_; }

  // Counts the miss of `group` with `reasons` (and the failed read address
  // and constant name when known); logs "Native static world cache miss:
  // ..." at events 1 to 4 and every 10,000th.
  void NoteMiss(std::uint32_t group, std::uint32_t device, std::uint32_t reasons,
                std::optional<std::uint32_t> read_address, const std::string& constant);
  void NoteHit() { counters_.hits += 1; }

  const NativeStaticWorldCacheCounters& counters() const { return counters_; }
  std::size_t size() const { return entries_.size(); }
  void Clear();

 private:
  struct GroupHash {
    std::size_t operator()(std::uint32_t group) const;
  };
  std::unordered_map<std::uint32_t, NativeStaticWorldCacheEntry, GroupHash> entries_;
  NativeStaticWorldCacheCounters counters_;
  std::uint64_t pass_ = 0;
};

// The process's cache, created on first use.
NativeStaticWorldCache& StaticWorldGroupCache();

// The group step's lookup, steps 1 and 2: the miss reasons of the key, the
// stored stack pointer and published record; and the candidate, an entry
// whose whole key matches, whose recorded reads still read back and whose
// witness holds under `stack_pointer` (else the reads or witness bit and
// the first failing read address).
struct NativeStaticWorldCacheLookup {
  std::uint32_t reasons = 0;
  NativeStaticWorldCacheEntry* candidate = nullptr;
  std::optional<std::uint32_t> failed_read;
};
NativeStaticWorldCacheLookup LookUpNativeStaticWorldCache(NativeStaticWorldCache& cache, const GuestReader& reader,
                                                          const NativeStaticWorldCacheKey& key,
                                                          std::uint32_t stack_pointer,
                                                          const std::shared_ptr<const void>& published_group);

// The recorded reads of an eligibility result: each range read now.
// Throws the reader's error for a range that cannot be read.
std::vector<NativeStaticWorldRecordedRead> RecordNativeStaticWorldReads(const GuestReader& reader,
                                                                        std::span<const NativeGuestRange> ranges);

}  // namespace qel::native
