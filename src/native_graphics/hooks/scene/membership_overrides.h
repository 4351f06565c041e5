#pragma once

// The guest's list link (0x821A1628: r3 the head or node to insert after,
// r4 the node) and unlink (0x821A1678: r3 the node) run the translated
// routine and mirror its effect in the scene membership, under the bridge
// mutex, never held across the guest call. Addresses the membership
// prefilter never saw take neither lock nor allocation.
//
// A failure after the guest's link ran (unreadable object word, an
// impossible insertion) marks the lists concerned stale instead of leaving
// the mirror silently out of step: readers use guest memory, the step's
// PrepareSnapshots rebuilds them from the guest list; the first 8 are
// logged.

#include <cstdint>
#include <memory>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/scene/native_scene_membership.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kGuestListLinkAddress = 0x821A1628;
inline constexpr std::uint32_t kGuestListUnlinkAddress = 0x821A1678;
// Guest lists are walked at most this far.
inline constexpr std::uint64_t kGuestListNodeLimit = 1048576;

bool InstallSceneMembershipOverrides();

void ObserveGuestListLink(PPCContext& ctx, std::uint8_t* base);
void ObserveGuestListUnlink(PPCContext& ctx, std::uint8_t* base);

// The member words of the guest list at `list`: from the word at +0 along
// each node's +0 until the list's end marker (+12); the object of each
// node at +8. "invalid native membership list" for a node 0 or more than
// 1,048,576 nodes.
std::vector<std::uint64_t> WalkGuestMembershipList(const GuestReader& reader, std::uint32_t list);

// The step's membership work, on the guest thread of the simulation step:
// under the bridge mutex, while tracking is on, rebuilds the stale lists
// from guest memory and prepares the changed lists' snapshots; while the
// membership-owned path is on, returns the publication (null otherwise)
// and logs "Native scene membership publication: ..." for the first 5 new
// publications and every 1000th.
std::shared_ptr<const NativeSceneMembership::Publication> StepNativeSceneMembership(std::uint8_t* base);

}  // namespace qel::native
