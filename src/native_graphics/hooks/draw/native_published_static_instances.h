#pragma once

// Published static instances: where a part's world matrix comes from
// without running the guest's instance callback (its owned or audited
// parameter list), whether that source is still the one the publication
// recorded, the published instance of a part, the once-per-text decline
// log of the published-instance path, the scene queue's world-only part
// filter and the ageing of the instance reuse cache.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "native_graphics/bridge/scene/native_scene_source_readers.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "native_graphics/scene/native_scene_sources.h"
#include "native_graphics/scene/native_scene_sources_view.h"

namespace qel::native {

class GuestReader;
struct NativeSceneInstanceCache;
struct NativeSceneMaterialProgram;

// A part of the published sources with its instance metadata. A world-only
// part's guest list is one 4-register entry at its descriptor: its world
// and nothing else, which the publication then owns.
struct NativeScenePartWorld {
  std::uint32_t key = 0;  // the instance record
  NativeSceneSourceRef source;
  std::uint32_t world_address = 0;
  std::uint32_t world_register = 0;
  bool world_only = false;
};
NativeScenePartWorld ScenePartWorld(std::uint32_t key, const NativeSceneSources::Source& source);

// The instance's vertex parameter list: the part's own world entry for a
// world-only part while qel_native_scene_instance_owned is on, else the
// guest's list. Under qel_native_scene_transform_audit the guest's list is
// read too and a difference throws "published world-only instance metadata
// changed without a source event".
void ReadNativeSceneInstanceParameters(const GuestReader& reader, const NativeScenePartWorld& part,
                                       std::uint32_t instance, std::vector<NativeInstanceVertexParameter>& out);

// True when the part's world is one 4-register block at its world address
// for `world_register`, lying outside the device's vertex constants
// (device +0x700 to +0x1700).
bool ResolveInstanceWorldRegister(const GuestReader& reader, const NativeScenePartWorld& part, std::uint32_t instance,
                                  std::uint32_t world_register, std::uint32_t device);

// The part's published scene instance, for the part's own world only, and
// only while the source is of the same owner (its serial keys the entry).
NativeSceneInstanceRef FindPublishedSceneInstance(const NativeScenePublication& publication,
                                                  const NativeScenePartWorld& part, std::uint32_t world_address);

// "Native published geometry draw declined: {}" once per distinct text.
struct TryAppendPublishedNativeSceneInstance {
  static void LogDeclined(std::string_view text);
};

// The scene queue's part filter: a part of the published sources whose
// world the queue's world register can take from outside the device's
// constants; false for a part the sources do not hold or a failed check.
class AcceptWorldOnlySceneSourcePart {
 public:
  AcceptWorldOnlySceneSourcePart(const GuestReader& reader, const NativeSceneSources::SourceTable& parts,
                                 std::uint32_t world_register, std::uint32_t device)
      : reader_(reader), parts_(parts), world_register_(world_register), device_(device) {}
  bool operator()(std::uint32_t part) const;

 private:
  const GuestReader& reader_;
  const NativeSceneSources::SourceTable& parts_;
  std::uint32_t world_register_;
  std::uint32_t device_;
};

// Once per native static world pass: every 64th pass drops the cached
// instances last used more than 64 passes back.
void AgeNativeSceneInstanceReuseCache(NativeSceneInstanceCache& cache);

// One queued object resolved against the published scene: code 0 with
// the shared instance, the world register and the world's 64 guest-order
// bytes, or the group resolution's reason: 1 while guest physical writes
// are not accounted for, 2 for a group or object the sources do not hold
// (or an object not of that group), 3 without the group's published
// geometry in the scene, 12 for a program without a world constant or a
// part whose world is not one block for that register outside the
// device's constants, 14 without a published instance (the part, the
// group's geometry and the world register are still given, for the
// group's population). The buffer checks (4 to 9, 17) are the full group
// resolution's, which this does not run.
struct NativePublishedInstanceWorld {
  std::uint32_t code = 0;
  NativeScenePartWorld part;
  NativeSceneInstanceRef instance;
  std::shared_ptr<const NativeSceneGroupGeometry> geometry;
  std::uint32_t world_register = 0;
  std::array<std::uint8_t, 64> world{};
};
struct NativePublishedInstanceQuery {
  const NativeScenePublication* scene = nullptr;
  const NativeSceneSources::Publication* sources = nullptr;
  const NativeSceneMaterialProgram* program = nullptr;
  std::uint32_t queue = 0;
  std::uint32_t object = 0;
  std::uint32_t device = 0;
  bool pending_writes = false;
};
NativePublishedInstanceWorld ResolvePublishedQueuedInstance(const GuestReader& reader,
                                                            const NativePublishedInstanceQuery& query);

// The audit of a published instance's world against the guest's (code 15
// of the instance resolution): while the scene sources and the transform
// audit are both on, `guest` (the part's world as the material takes it)
// must be the instance's; a difference is counted and logged at error
// level "Native published first world mismatch: owner={:#x}
// instance={:#x}" and fails. True when it passes or does not run.
bool AuditPublishedFirstWorld(const NativeSceneInstance& published, const NativeSceneMatrix& guest,
                              std::uint32_t owner, std::uint32_t instance);
struct NativePublishedWorldAudits {
  std::uint64_t checks = 0;
  std::uint64_t mismatches = 0;
};
NativePublishedWorldAudits PublishedWorldAuditsForTest();

// For tests.
std::uint64_t OwnedInstanceMetadataReadsForTest();
void ResetPublishedStaticInstancesForTest();

}  // namespace qel::native
