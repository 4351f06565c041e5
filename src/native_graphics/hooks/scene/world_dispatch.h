#pragma once

// The guest's world dispatch 0x820B4310 (r3 world owner, r4 view) and its
// group iteration 0x821C3BB8 (r3 the owner's group list record): the owner's
// group order audited against the published one, the owner's pass animation
// selected for the material path, and with the native tree path the three
// steps run here: the gather of the owner's own list, the tree traversal,
// then the static world pass or the group iteration.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/bridge/scene/native_producer_records.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestWorldDispatchAddress = 0x820B4310;
inline constexpr std::uint32_t kGuestGroupIterationAddress = 0x821C3BB8;
inline constexpr std::uint32_t kGuestSceneQueueAddress = 0x821D96D8;
inline constexpr std::uint32_t kOwnerGroupListOffset = 240;
inline constexpr std::uint32_t kWorldDispatchStackFrame = 112;

// What one run of the static world pass drew, kept when the pass throws so
// that the group iteration does not draw those groups again.
struct NativeStaticWorldPassRun {
  // The dispatch's view record.
  std::uint32_t view = 0;
  std::vector<std::uint32_t> drawn_groups;
  // Set by a pass that draws only some groups: the group iteration queues
  // the owner's other groups.
  bool rest_to_guest = false;
};
// The pass for one owner; throws on failure.
using NativeStaticWorldPassFunction = void (*)(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner,
                                               NativeStaticWorldPassRun& run);
// The pass the world dispatch calls (null: none). UI thread at start-up, or
// tests.
void SetNativeStaticWorldPass(NativeStaticWorldPassFunction pass);

// The thread's selected pass animation, for the material path.
struct NativeScenePassSelection {
  std::uint32_t owner = 0;
  bool valid = false;
  NativeScenePassAnimation value;
  std::shared_ptr<const NativePassAnimationMap> table;
};
NativeScenePassSelection& ThisThreadPassSelection();

struct NativeGroupOrderAudit {
  std::atomic<std::uint64_t> checks{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<std::uint64_t> missing{0};
  std::atomic<std::uint64_t> walk_failures{0};
};
NativeGroupOrderAudit& GroupOrderAudit();

// Bridge mutex held. True when the published order of the owner equals
// `groups`; counts a check and a mismatch or a missing owner.
bool CompareLiveGroupOrder(const NativeProducerPublications& producer, std::uint32_t owner,
                           std::span<const std::uint32_t> groups);

struct NativeWorldDispatchCounters {
  std::atomic<std::uint64_t> native_dispatches{0};
  std::atomic<std::uint64_t> pass_draws{0};
  std::atomic<std::uint64_t> pass_failures{0};
  std::atomic<std::uint64_t> skipped_groups{0};
  std::atomic<std::uint64_t> taken_entries{0};
  std::atomic<std::uint64_t> written_back_entries{0};
};
NativeWorldDispatchCounters& WorldDispatchCounters();

// The group iteration: the scene queue routine for every group of the list
// but those in `skip`, re-reading the sentinel around each call.
void TraverseNativeSceneGroups(PPCContext& ctx, std::uint8_t* base, std::span<const std::uint32_t> skip);

void WorldDispatchOverride(PPCContext& ctx, std::uint8_t* base);
void GroupIterationOverride(PPCContext& ctx, std::uint8_t* base);
bool InstallWorldDispatchOverrides();

// For tests: the disabled flag clear, the counters at 0.
void ResetWorldDispatchForTest();

}  // namespace qel::native
