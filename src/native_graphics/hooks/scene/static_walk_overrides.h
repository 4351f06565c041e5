#pragma once

// The overrides of the guest routines that change the static world's
// structure, each advancing the static walk revision: four structure
// events, two tree-cell initialisers that also register the cell's object
// list (cell +120) with the membership, and two owner teardowns that drop
// what is kept for an owner. And the world producer 0x820B4250, run once
// per owner and step, which republishes the owner's tree image, static
// walk plans, group order and pass animation after the guest routine.
//
// Failures before the guest routine take the guest path; after it they are
// logged and the owner's records stay as they were until its next call.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kStaticWalkEventAddresses[4] = {0x821C7740, 0x821C5730, 0x821C5488, 0x821C49A0};
inline constexpr std::uint32_t kCellInitAddress = 0x821C4EB8;
inline constexpr std::uint32_t kTaggedCellInitAddress = 0x821C5D28;
inline constexpr std::uint32_t kOwnerTeardownAddress = 0x820B5F38;
inline constexpr std::uint32_t kOwnerFullTeardownAddress = 0x820B5FA8;
inline constexpr std::uint32_t kWorldProducerAddress = 0x820B4250;

bool InstallStaticWalkOverrides();

// One owner's static walk plans, when either static walk option is on:
// under the bridge mutex, against guest memory; logs "Native static walk
// plan: ..." at its first 5 publications and every 1000th. Throws the
// plans' errors.
void PublishStaticWalkPlans(std::uint8_t* base, std::uint32_t owner);

}  // namespace qel::native
