/*
 * Resolves one object of a queued group to its published scene instance and its current world
 * matrix. The source record becomes a part description, whose world register is checked either
 * from the record alone or against the guest's parameter list, depending on the options. Only then
 * is the instance looked up by its source key and the matrix copied from guest memory. The rest
 * serves that path: a predicate for world-only parts, cache ageing, a log of declines, and audits
 * that compare published data with the guest's.
 */
#include "native_graphics/hooks/draw/native_published_static_instances.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/materials/native_material_constant_slot.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_scene_publication.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kConstantsBegin = 0x700;
constexpr std::uint64_t kConstantsEnd = 0x1700;
constexpr std::uint64_t kAgeEvery = 64;

// Relaxed order is enough for these counters, since no other data is published through them.
std::atomic<std::uint64_t> g_owned_reads{0};
std::atomic<std::uint64_t> g_world_checks{0};
std::atomic<std::uint64_t> g_world_mismatches{0};

std::mutex& DeclineMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string, std::less<>>& DeclineTexts() {
  static std::set<std::string, std::less<>> texts;
  return texts;
}

// The transform audit turns the short form off, so that the guest's own list is read and compared.
bool FastForm(const NativeScenePartWorld& part) {
  return FLAGS_qel_native_scene_instance_owned_storage_() && part.world_only &&
         !FLAGS_qel_native_scene_transform_audit_storage_();
}

// A world of 64 bytes at `address` that writing the device's vertex
// constants cannot touch.
bool OutsideDeviceConstants(std::uint32_t address, std::uint32_t device) {
  // Widened to 64 bits so that a device address near the top of the 32-bit range cannot wrap the
  // window round to low addresses.
  const std::uint64_t begin = std::uint64_t{device} + kConstantsBegin;
  const std::uint64_t end = std::uint64_t{device} + kConstantsEnd;
  // For a device at 0x10000 the window is 0x10700 up to 0x11700. A world at 0x106C0 ends exactly
  // where it begins and passes, 0x106C4 overlaps and fails, and 0x11700 passes.
  return std::uint64_t{address} + 64 <= begin || address >= end;
}

bool SameEntries(const std::vector<NativeInstanceVertexParameter>& a,
                 const std::vector<NativeInstanceVertexParameter>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Entries are compared in place, so the same entries in another order count as a difference.
    if (a[i].data != b[i].data || a[i].first_register != b[i].first_register || a[i].count != b[i].count) return false;
  }
  return true;
}

std::vector<NativeInstanceVertexParameter>& ThreadParameters() {
  static kuv::thread::ThreadSlot<std::vector<NativeInstanceVertexParameter>> list;
  return list.Get();
}

}  // namespace

NativeScenePartWorld ScenePartWorld(std::uint32_t key, const NativeSceneSources::Source& source) {
  NativeScenePartWorld part;
  part.key = key;
  part.source = {source.owner, source.owner_serial, source.lod, source.index, source.descriptor_id};
  part.world_address = source.descriptor_id;
  // Register 0 also stands in for a missing register, so it means something only when `world_only`
  // is true.
  part.world_register = source.vertex_register.value_or(0);
  part.world_only = source.vertex_register.has_value() && source.descriptor_id != 0;
  return part;
}

void ReadNativeSceneInstanceParameters(const GuestReader& reader, const NativeScenePartWorld& part,
                                       std::uint32_t instance, std::vector<NativeInstanceVertexParameter>& out) {
  if (!FLAGS_qel_native_scene_instance_owned_storage_() || !part.world_only) {
    ReadNativeInstanceVertexParameters(reader, instance, out);
    return;
  }
  // The entry comes from the source record without a guest read. Its count of 4 registers matches
  // the 64 bytes of a world matrix.
  out.assign(1, NativeInstanceVertexParameter{part.world_address, part.world_register, 4});
  const bool audited = FLAGS_qel_native_scene_transform_audit_storage_();
  if (audited) {
    std::vector<NativeInstanceVertexParameter> guest;
    ReadNativeInstanceVertexParameters(reader, instance, guest);
    // `out` is already filled when this throws. AcceptWorldOnlySceneSourcePart turns the exception
    // into a plain no, while ResolvePublishedQueuedInstance lets it reach its caller.
    if (!SameEntries(guest, out)) {
      kuv::GetLogger("core")->error("Native instance metadata mismatch: instance={:#x} owner={:#x}", instance,
                                    part.source.owner);
      throw std::runtime_error("published world-only instance metadata changed without a source event");
    }
  }
  // fetch_add returns the value before the addition, so adding 1 gives this read its own number
  // even when threads overlap. Reads 1 to 4 are logged, then each 100000th.
  const std::uint64_t reads = g_owned_reads.fetch_add(1, std::memory_order_relaxed) + 1;
  if (reads <= 4 || reads % 100000 == 0) {
    kuv::GetLogger("core")->info("Native owned instance metadata: reads={} audited={}", reads, audited);
  }
}

bool ResolveInstanceWorldRegister(const GuestReader& reader, const NativeScenePartWorld& part, std::uint32_t instance,
                                  std::uint32_t world_register, std::uint32_t device) {
  const std::uint32_t address = part.world_address;
  if (address == 0) return false;
  // The record alone answers here. A part that is not world-only, or is under audit, goes through
  // the parameter list below.
  if (FastForm(part)) return part.world_register == world_register && OutsideDeviceConstants(address, device);
  std::vector<NativeInstanceVertexParameter>& entries = ThreadParameters();
  ReadNativeSceneInstanceParameters(reader, part, instance, entries);
  // A second parameter, a count other than 4, or data at another address means that the object
  // needs more than its published world, or a different one, so it is turned down.
  return entries.size() == 1 && entries[0].count == 4 && entries[0].first_register == world_register &&
         entries[0].data == address && OutsideDeviceConstants(address, device);
}

NativeSceneInstanceRef FindPublishedSceneInstance(const NativeScenePublication& publication,
                                                  const NativeScenePartWorld& part, std::uint32_t world_address) {
  // Address 0 means no world, and it has to be refused by itself because a part without one also
  // holds 0 and would compare equal.
  if (world_address == 0 || world_address != part.world_address) return nullptr;
  // The owner's serial is part of the key: a part another owner took over
  // finds nothing.
  const auto* found = publication.source_index.FindByKey(MakeNativeSceneSourceKey(part.source));
  return found != nullptr ? found->second : nullptr;
}

void TryAppendPublishedNativeSceneInstance::LogDeclined(std::string_view text) {
  {
    // The lock covers only the set, and the logging happens after its release. Each distinct text
    // is logged once until the test reset clears the set.
    const std::lock_guard lock(DeclineMutex());
    if (!DeclineTexts().emplace(text).second) return;
  }
  kuv::GetLogger("core")->info("Native published geometry draw declined: {}", text);
}

bool AcceptWorldOnlySceneSourcePart::operator()(std::uint32_t part) const {
  try {
    const auto* found = FindNativeSharedVectorEntry(parts_, part);
    if (found == nullptr) return false;
    return ResolveInstanceWorldRegister(reader_, ScenePartWorld(part, found->second), part, world_register_, device_);
  } catch (const std::exception&) {
    // Any standard exception, including the audit's mismatch, counts as not accepted, so one bad
    // part does not end the caller's walk.
    return false;
  }
}

void AgeNativeSceneInstanceReuseCache(NativeSceneInstanceCache& cache) {
  const std::uint64_t pass = ++cache.stamp;
  // The sweep runs on passes 64, 128 and so on. At pass 128 an entry stamped 63 has age 65 and
  // goes, while one stamped 64 stays, so an unused entry can outlast the limit until the next
  // sweep.
  if (pass % kAgeEvery != 0) return;
  std::erase_if(cache.entries, [&](const auto& entry) { return pass - entry.second.stamp > kAgeEvery; });
}

NativePublishedInstanceWorld ResolvePublishedQueuedInstance(const GuestReader& reader,
                                                            const NativePublishedInstanceQuery& query) {
  NativePublishedInstanceWorld result;
  const auto refuse = [&](std::uint32_t code) {
    result.code = code;
    return result;
  };
  if (query.pending_writes) return refuse(1);
  if (query.scene == nullptr || query.sources == nullptr) return refuse(2);
  const auto* group = query.sources->groups.FindByKey(query.queue);
  // The object must be listed in this group and also have a source of its own. Either one missing
  // gives code 2.
  if (group == nullptr || group->second.parts.FindByKey(query.object) == nullptr) return refuse(2);
  const auto* found = query.sources->sources.FindByKey(query.object);
  if (found == nullptr) return refuse(2);
  const auto* geometry = query.scene->group_geometry.FindByKey(query.queue);
  if (geometry == nullptr || *geometry == nullptr || (*geometry)->geometry == nullptr) return refuse(3);
  // A missing program and a program without a world register both end in code 12, as does a part
  // whose register does not match.
  const std::optional<std::uint32_t> world_register =
      query.program != nullptr ? NativeProgramWorldRegister(*query.program) : std::nullopt;
  if (!world_register) return refuse(12);
  // Stored before the remaining checks, so refusals from here on still carry the part.
  result.part = ScenePartWorld(query.object, found->second);
  if (!ResolveInstanceWorldRegister(reader, result.part, query.object, *world_register, query.device)) {
    return refuse(12);
  }
  result.geometry = *geometry;
  result.world_register = *world_register;
  NativeSceneInstanceRef instance = FindPublishedSceneInstance(*query.scene, result.part, result.part.world_address);
  if (!instance) return refuse(14);
  // Copied last, once nothing can refuse any more, so a refused result holds no guest matrix. The
  // caller gets its own 64 bytes, which later guest writes do not change.
  std::memcpy(result.world.data(), reader.Bytes(result.part.world_address, 64), 64);
  result.instance = std::move(instance);
  return result;
}

// True means no mismatch was found, which includes the case where the audit did not run. It runs
// only with the transform audit on and the sources owned, through either the option or the gate.
bool AuditPublishedFirstWorld(const NativeSceneInstance& published, const NativeSceneMatrix& guest,
                              std::uint32_t owner, std::uint32_t instance) {
  const bool sources_owned =
      FLAGS_qel_native_scene_sources_owned_storage_() || NativeGateEnabled(NativeGate::kSceneSourcesOwned);
  if (!sources_owned || !FLAGS_qel_native_scene_transform_audit_storage_()) return true;
  g_world_checks.fetch_add(1, std::memory_order_relaxed);
  if (SameNativeSceneMatrix(published.desc.world, guest)) return true;
  g_world_mismatches.fetch_add(1, std::memory_order_relaxed);
  kuv::GetLogger("core")->error("Native published first world mismatch: owner={:#x} instance={:#x}", owner, instance);
  return false;
}

NativePublishedWorldAudits PublishedWorldAuditsForTest() {
  // Two separate loads, so a check running meanwhile may show in one count and not in the other.
  return {g_world_checks.load(std::memory_order_relaxed), g_world_mismatches.load(std::memory_order_relaxed)};
}

std::uint64_t OwnedInstanceMetadataReadsForTest() { return g_owned_reads.load(std::memory_order_relaxed); }

// The world check and mismatch counts are not cleared here, so they run on across resets.
void ResetPublishedStaticInstancesForTest() {
  g_owned_reads.store(0, std::memory_order_relaxed);
  const std::lock_guard lock(DeclineMutex());
  DeclineTexts().clear();
}

}  // namespace qel::native
