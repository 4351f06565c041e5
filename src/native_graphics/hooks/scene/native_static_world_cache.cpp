/*
 * Keeps one entry per static-world group with the inputs it was built from, and tells whether that
 * entry can stand for the group again. A store records the key, constants, guest bytes and
 * witness; a later lookup compares the key, re-reads the bytes and asks the witness. Constants are
 * checked by a separate call, which lets camera and world values change under set conditions. A
 * pass counter ages out unused entries, and misses are counted per reason and logged sparingly.
 */
#include "native_graphics/hooks/scene/native_static_world_cache.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"

namespace qel::native {
namespace {

constexpr const char* kCacheName = "RenderNativeStaticWorldPass";
constexpr const char* kWorldConstantName = "g_mWorld";
constexpr std::uint64_t kMissLogPeriod = 10000;
constexpr std::uint32_t kDeviceReadWindow = 0x3FFF;

// Indexed by reason bit, the same number used for counters_.reasons and the miss mask, so the
// order has to follow the reason values.
constexpr const char* kReasonNames[kStaticCacheReasonCount] = {
    "absent", "device",  "vertex",  "pixel",     "program",   "setup",  "geometry", "backend", "pass",      "view",
    "filtering", "shaders", "reads", "witness", "constants", "camera", "world",    "published", "stack"};

// Compares all but the byte contents. The equal size it guarantees lets the world check compare
// tails without a second length test.
bool SameHeader(const NativeMaterialConstantRecord& a, const NativeMaterialConstantRecord& b) {
  return a.register_class == b.register_class && a.per_frame == b.per_frame && a.name == b.name &&
         a.bytes.size() == b.bytes.size();
}

// The first 16 big-endian floats of a value of at least 64 bytes.
bool HasNaNWorld(const std::vector<std::uint8_t>& bytes) {
  // A short value reports no NaN, so callers test the size themselves first.
  if (bytes.size() < 64) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint32_t bits = (std::uint32_t{bytes[4 * i]} << 24) | (std::uint32_t{bytes[4 * i + 1]} << 16) |
                               (std::uint32_t{bytes[4 * i + 2]} << 8) | std::uint32_t{bytes[4 * i + 3]};
    if (std::isnan(std::bit_cast<float>(bits))) return true;
  }
  return false;
}

bool SameMatrix(const NativeCameraMatrix& a, const NativeMatrix& b) {
  // Bitwise comparison: 0.0 and -0.0 differ, and a NaN equals itself when its bits match.
  return std::memcmp(a.data(), b.data(), sizeof(float) * 16) == 0;
}

// A program whose world matrix is the single stage-0 kind-0 binding.
bool HasSingleWorldBinding(std::span<const NativeCameraBindingGroup> groups) {
  std::size_t kind0 = 0;
  bool stage0 = false;
  for (const NativeCameraBindingGroup& group : groups) {
    for (const NativeCameraBinding& binding : group.bindings) {
      if (binding.kind != 0) continue;
      kind0 += 1;
      // Holds the stage of the last kind-0 binding seen, which is meaningful only because the
      // result also needs exactly one.
      stage0 = group.stage == 0;
    }
  }
  return kind0 == 1 && stage0;
}

NativeStaticWorldConstantCheck Fail(std::uint32_t reason, std::size_t index) {
  NativeStaticWorldConstantCheck check;
  check.reason = reason;
  check.index = index;
  return check;
}

bool ReadsStillHold(const GuestReader& reader, const std::vector<NativeStaticWorldRecordedRead>& reads,
                    std::optional<std::uint32_t>& failed) {
  // An entry with no recorded reads has nothing to prove it current, so it is refused, with no
  // failed address set.
  if (reads.empty()) return false;
  for (const NativeStaticWorldRecordedRead& read : reads) {
    bool same = false;
    try {
      // A range the reader now rejects by throwing counts as changed, so the exception ends here
      // as a miss.
      const std::uint8_t* bytes = reader.Bytes(read.address, read.bytes.size());
      same = std::memcmp(bytes, read.bytes.data(), read.bytes.size()) == 0;
    } catch (const std::exception&) {
      same = false;
    }
    if (!same) {
      failed = read.address;
      return false;
    }
  }
  return true;
}

std::string ReasonNames(std::uint32_t reasons) {
  std::string names;
  for (std::uint32_t bit = 0; bit < kStaticCacheReasonCount; ++bit) {
    if ((reasons & (1u << bit)) == 0) continue;
    if (!names.empty()) names += ',';
    names += kReasonNames[bit];
  }
  return names;
}

}  // namespace

const char* NativeStaticWorldCacheMissName(std::uint32_t reason) {
  return reason < kStaticCacheReasonCount ? kReasonNames[reason] : "unknown";
}

std::size_t NativeStaticWorldCache::GroupHash::operator()(std::uint32_t group) const {
  return static_cast<std::size_t>(Fnv1a64Append(kFnv1a64OffsetBasis, group));
}

NativeStaticWorldCacheEntry* NativeStaticWorldCache::FindNativeStaticWorldCacheEntry(std::uint32_t group) {
  const auto found = entries_.find(group);
  return found == entries_.end() ? nullptr : &found->second;
}

std::uint32_t NativeStaticWorldCache::CompareNativeStaticWorldCacheKey(const NativeStaticWorldCacheEntry& entry,
                                                                      const NativeStaticWorldCacheKey& key) {
  const NativeStaticWorldCacheKey& k = entry.key;
  // The comparison does not stop at the first difference, so the mask names all key causes of a
  // miss: a changed device and program set both bits. Zero means the keys match.
  std::uint32_t reasons = 0;
  if (k.group != key.group) reasons |= StaticCacheBit(kStaticCacheAbsent);
  if (k.device != key.device) reasons |= StaticCacheBit(kStaticCacheDevice);
  if (k.vertex_shader != key.vertex_shader) reasons |= StaticCacheBit(kStaticCacheVertex);
  if (k.pixel_shader != key.pixel_shader) reasons |= StaticCacheBit(kStaticCachePixel);
  if (k.program != key.program) reasons |= StaticCacheBit(kStaticCacheProgram);
  if (k.draw_key != key.draw_key) reasons |= StaticCacheBit(kStaticCacheSetup);
  if (k.geometry != key.geometry) reasons |= StaticCacheBit(kStaticCacheGeometry);
  if (k.backend != key.backend) reasons |= StaticCacheBit(kStaticCacheBackend);
  if (!(k.pass_state == key.pass_state)) reasons |= StaticCacheBit(kStaticCachePass);
  // Validity is compared on its own as well, so a valid and an invalid view never match.
  if (!NativeStaticPassViewEquals(k.pass_view, key.pass_view) || k.pass_view.valid != key.pass_view.valid) {
    reasons |= StaticCacheBit(kStaticCacheView);
  }
  if (k.filtering != key.filtering) reasons |= StaticCacheBit(kStaticCacheFiltering);
  if (k.shader_set != key.shader_set) reasons |= StaticCacheBit(kStaticCacheShaders);
  return reasons;
}

NativeStaticWorldCacheEntry* NativeStaticWorldCache::MatchNativeStaticWorldCacheEntry(
    const NativeStaticWorldCacheKey& key) {
  NativeStaticWorldCacheEntry* entry = FindNativeStaticWorldCacheEntry(key.group);
  if (entry == nullptr || CompareNativeStaticWorldCacheKey(*entry, key) != 0) return nullptr;
  // Stamped on a key match alone, so an entry that later fails its reads or witness still counts
  // as used for ageing.
  entry->last_use = pass_;
  return entry;
}

// Each constant falls under one of three rules: camera, world or exact equality. Camera wins when
// both flags are set, but applies only if the entry's camera matched the pass at store time;
// otherwise a camera-dependent constant falls through to the other two rules.
NativeStaticWorldConstantCheck NativeStaticWorldCache::ValidateNativeStaticWorldConstants(
    const NativeStaticWorldCacheEntry& entry, std::span<const NativeMaterialConstantRecord> constants,
    std::span<const NativeCameraBindingGroup> camera_bindings) {
  if (constants.size() != entry.constants.size()) return Fail(kStaticCacheConstants, constants.size());
  for (std::size_t i = 0; i < constants.size(); ++i) {
    const NativeMaterialConstantRecord& now = constants[i];
    const NativeMaterialConstantRecord& stored = entry.constants[i];
    const bool camera = i < entry.camera_dependent.size() && entry.camera_dependent[i] != 0;
    const bool world = i < entry.world_slot.size() && entry.world_slot[i] != 0;
    if (entry.camera_matched && camera) {
      if (!SameHeader(now, stored)) return Fail(kStaticCacheCamera, i);
    } else if (world) {
      // The first 64 bytes may change; the rest must not. An 80-byte value has bytes 64 to 79
      // compared. The size test comes before the subtraction, which would wrap for a shorter
      // value.
      if (!SameHeader(now, stored) || now.bytes.size() < 64 ||
          std::memcmp(now.bytes.data() + 64, stored.bytes.data() + 64, now.bytes.size() - 64) != 0) {
        return Fail(kStaticCacheConstants, i);
      }
      if (HasNaNWorld(now.bytes)) return Fail(kStaticCacheWorld, i);
    } else if (!(now == stored)) {
      return Fail(kStaticCacheConstants, i);
    }
  }
  NativeStaticWorldConstantCheck check;
  if (entry.camera_matched) {
    std::optional<NativeConstantCamera> camera;
    // Camera bytes were let through above, so the current camera has to be recovered from them. A
    // failure carries the constant count as its index, since it belongs to no single constant.
    if (!camera_bindings.empty()) camera = RecoverNativeCameraFromConstants(camera_bindings, constants);
    if (!camera) return Fail(kStaticCacheCamera, constants.size());
    check.camera = std::move(camera);
  }
  check.ok = true;
  return check;
}

NativeStaticWorldCacheEntry& NativeStaticWorldCache::StoreNativeStaticWorldCacheEntry(
    NativeStaticWorldCacheKey key, std::vector<NativeMaterialConstantRecord> constants,
    std::vector<NativeStaticWorldRecordedRead> reads, NativeStaticGroupEligibility witness,
    const NativeStaticWorldMaterialState& material, std::optional<NativeStaticGroupBinding> binding,
    std::span<const NativeCameraBindingGroup> camera_bindings, const NativeScenePassCamera& pass_camera,
    std::uint32_t stack_pointer, std::shared_ptr<const void> published_group) {
  // Copied out because key is moved into the entry below.
  const std::uint32_t group = key.group;
  // The whole cache is dropped when a new group arrives with the count already above the limit, so
  // it can hold kEntryLimit + 1 entries. Replacing a known group does not trigger this. Entry
  // pointers from earlier lookups do not survive it.
  if (entries_.size() > kEntryLimit && !entries_.contains(group)) entries_.clear();
  std::vector<std::uint8_t> camera_flags(constants.size(), 0);
  std::vector<std::uint8_t> world_flags(constants.size(), 0);
  bool camera_matched = false;
  if (!camera_bindings.empty()) {
    std::vector<std::uint8_t> flags;
    const std::optional<NativeConstantCamera> camera =
        RecoverNativeCameraFromConstants(camera_bindings, constants, &flags);
    if (camera) {
      // Flags of another length can't be matched to the constants, so the zeros stay and no
      // constant gets the camera rule.
      if (flags.size() == constants.size()) camera_flags = std::move(flags);
      // The pass camera always carries a view-projection.
      camera_matched = SameMatrix(camera->view, pass_camera.view) &&
                       SameMatrix(camera->projection, pass_camera.projection) && camera->view_projection &&
                       SameMatrix(*camera->view_projection, pass_camera.view_projection);
    }
    if (HasSingleWorldBinding(camera_bindings)) {
      for (std::size_t i = 0; i < constants.size(); ++i) {
        const NativeMaterialConstantRecord& constant = constants[i];
        // A matrix holding a NaN is not marked as a world slot, so that constant falls under the
        // exact comparison instead.
        if (constant.register_class == 0 && constant.name == kWorldConstantName && constant.bytes.size() >= 64 &&
            !HasNaNWorld(constant.bytes)) {
          world_flags[i] = 1;
        }
      }
    }
  }
  NativeStaticWorldCacheEntry& entry = entries_[group];
  entry.key = std::move(key);
  entry.constants = std::move(constants);
  entry.camera_dependent = std::move(camera_flags);
  entry.world_slot = std::move(world_flags);
  entry.camera_matched = camera_matched;
  entry.reads = std::move(reads);
  entry.witness = std::move(witness);
  entry.material = material;
  entry.binding = std::move(binding);
  entry.stack_pointer = stack_pointer;
  // Holding the owner keeps the published object alive, so a new one can't take its address and
  // compare equal in a lookup.
  entry.published_group = std::move(published_group);
  entry.last_use = pass_;
  counters_.stores += 1;
  return entry;
}

std::string NativeStaticWorldCache::FormatNativeStaticWorldCacheTotals() const {
  std::string text;
  for (std::uint32_t bit = 0; bit < kStaticCacheReasonCount; ++bit) {
    if (bit != 0) text += ' ';
    text += fmt::format("{}={}", kReasonNames[bit], counters_.reasons[bit]);
  }
  return text;
}

void NativeStaticWorldCache::AdvancePass() {
  pass_ += 1;
  if (pass_ % kAgeingPeriod != 0) return;
  // Sweeps happen once a period, so an unused entry leaves at an age above one period and at most
  // two. An entry exactly one period old stays.
  std::erase_if(entries_, [this](const auto& item) { return pass_ - item.second.last_use > kAgeingPeriod; });
}

void NativeStaticWorldCache::NoteMiss(std::uint32_t group, std::uint32_t device, std::uint32_t reasons,
                                      std::optional<std::uint32_t> read_address, const std::string& constant) {
  // One miss can raise several reason counters, so their sum may exceed misses.
  counters_.misses += 1;
  for (std::uint32_t bit = 0; bit < kStaticCacheReasonCount; ++bit) {
    if ((reasons & (1u << bit)) != 0) counters_.reasons[bit] += 1;
  }
  const std::uint64_t events = ++counters_.miss_events;
  // Events 1 to 4 are logged, then 10000, 20000 and so on.
  if (events >= 5 && events % kMissLogPeriod != 0) return;
  std::string read = "-";
  if (read_address) {
    // Unsigned subtraction: an address just below the device wraps to a large offset, fails the
    // window test and is printed whole. With device 0x1000, a read at 0x1010 prints as device+0x10
    // and one at 0xFF0 as 0xff0.
    const std::uint32_t offset = *read_address - device;
    read = offset <= kDeviceReadWindow ? fmt::format("device+{:#x}", offset) : fmt::format("{:#x}", *read_address);
  }
  SceneHooksLog(kCacheName, spdlog::level::info,
                "Native static world cache miss: events={} group={:#x} reasons=[{}] read={} constant={} totals: {}",
                events, group, ReasonNames(reasons), read, constant.empty() ? "-" : constant,
                FormatNativeStaticWorldCacheTotals());
}

void NativeStaticWorldCache::Clear() {
  // Entries and the pass counter are reset together; an entry kept across the reset could have a
  // last_use above pass_, and its age would come out wrong.
  entries_.clear();
  counters_ = {};
  pass_ = 0;
}

NativeStaticWorldCache& StaticWorldGroupCache() {
  static NativeStaticWorldCache cache;
  return cache;
}

NativeStaticWorldCacheLookup LookUpNativeStaticWorldCache(NativeStaticWorldCache& cache, const GuestReader& reader,
                                                          const NativeStaticWorldCacheKey& key,
                                                          std::uint32_t stack_pointer,
                                                          const std::shared_ptr<const void>& published_group) {
  NativeStaticWorldCacheLookup lookup;
  if (const NativeStaticWorldCacheEntry* entry = cache.FindNativeStaticWorldCacheEntry(key.group)) {
    // Reasons are gathered before the match, because the match reports a difference only as null.
    lookup.reasons = NativeStaticWorldCache::CompareNativeStaticWorldCacheKey(*entry, key);
    // The stack and published bits don't block the match, which tests the key alone. A candidate
    // can therefore come back with either bit set, so reasons has to be read along with candidate.
    if (entry->stack_pointer != stack_pointer) lookup.reasons |= StaticCacheBit(kStaticCacheStack);
    if (entry->published_group != published_group) lookup.reasons |= StaticCacheBit(kStaticCachePublished);
  } else {
    lookup.reasons = StaticCacheBit(kStaticCacheAbsent);
  }
  NativeStaticWorldCacheEntry* match = cache.MatchNativeStaticWorldCacheEntry(key);
  if (match == nullptr) return lookup;
  if (!ReadsStillHold(reader, match->reads, lookup.failed_read)) {
    lookup.reasons |= StaticCacheBit(kStaticCacheReads);
    return lookup;
  }
  if (!match->witness.StillHolds(reader, stack_pointer)) {
    lookup.reasons |= StaticCacheBit(kStaticCacheWitness);
    return lookup;
  }
  // Constants have not been compared at this point; that is left to
  // ValidateNativeStaticWorldConstants.
  lookup.candidate = match;
  return lookup;
}

std::vector<NativeStaticWorldRecordedRead> RecordNativeStaticWorldReads(const GuestReader& reader,
                                                                        std::span<const NativeGuestRange> ranges) {
  // The bytes are copied, since ReadsStillHold compares them with guest memory at a later time. An
  // exception from the reader leaves this function, and an empty span yields an empty list, which
  // no lookup accepts.
  std::vector<NativeStaticWorldRecordedRead> reads;
  reads.reserve(ranges.size());
  for (const NativeGuestRange& range : ranges) {
    const std::uint8_t* bytes = reader.Bytes(range.address, range.length);
    reads.push_back({range.address, std::vector<std::uint8_t>(bytes, bytes + range.length)});
  }
  return reads;
}

}  // namespace qel::native
