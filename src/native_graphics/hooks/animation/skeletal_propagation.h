#pragma once

// The guest's hierarchy walk (node world = local x parent world, then each
// child with the node's world as parent) re-executed natively: a subtree
// is walked wholly natively or wholly by the translated routine.

#include <cstdint>
#include <functional>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/animation/skeletal_audit.h"
#include "native_graphics/hooks/guest_override.h"

namespace qel::native {

class OverrideCall;

// Node record (0x130 bytes; a node's children are consecutive records).
inline constexpr std::uint32_t kNodeRecordSize = 0x130;
inline constexpr std::uint32_t kNodeFirstChild = 0x50;
inline constexpr std::uint32_t kNodeChildCount = 0x58;
inline constexpr std::uint32_t kNodeLocal = 0xB0;
inline constexpr std::uint32_t kNodeWorld = 0xF0;

// Beyond these the native walk hands a subtree to the translated routine
// (the same bits), so a cyclic hierarchy cannot exhaust the host stack.
inline constexpr std::uint32_t kNativeWalkMaxDepth = 256;
inline constexpr std::uint32_t kNativeWalkMaxNodes = 16384;

// Runs the translated walk of (node, parent world); null: the native walk
// stops there instead.
using PropagationHandoff = std::function<void(std::uint32_t node, std::uint32_t parent)>;

// The processor is in the guest's vector mode. Answers the nodes set
// natively (at least 1).
std::uint32_t PropagateNodeWorlds(std::uint8_t* base, std::uint32_t node, std::uint32_t parent,
                                  const PropagationHandoff& handoff = {});

// The world of every node of the subtree, depth first, kind 3. False when
// it refuses (depth above 256, 16384 regions, more than 16384 children, a
// null node).
bool CollectPropagationRegions(std::uint8_t* base, std::uint32_t node, std::uint32_t depth,
                               std::vector<AuditRegion>& regions);

// The override at 0x821D1688: r3 the node, r4 the parent's world.
void sub_821D1688(PPCContext& ctx, std::uint8_t* base);
void AuditPropagate(OverrideCall& call);

GuestOverride& SkeletalPropagationOverride();

}  // namespace qel::native
