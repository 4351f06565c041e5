#pragma once

// The native scene's mirror of the guest's scene bookkeeping that the
// guest-thread overrides keep: list membership, scene sources, static walk
// plans and the producer's per-owner records, with their counters. One
// process-wide object, guarded by the bridge mutex (the atomic counters may
// be read without it).

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "native_graphics/native_bridge.h"
#include "native_graphics/scene/address_prefilter.h"
#include "native_graphics/bridge/scene/native_producer_records.h"
#include "native_graphics/scene/native_scene_membership.h"
#include "native_graphics/scene/native_scene_sources.h"
#include "native_graphics/bridge/scene/native_static_walk_plans.h"

namespace qel::native {

// What the source overrides ask of the retained scene store; empty members
// do nothing. Called with the bridge gate and mutex held.
struct NativeSceneSourceStoreSeam {
  // Whether the store keeps instance or dependency records of the source.
  std::function<bool(std::uint32_t source)> holds;
  // Drops what it keeps for the source.
  std::function<void(std::uint32_t source)> forget;
  // Moves the source's retained instances to its new transform.
  std::function<void(std::uint32_t source, std::uint64_t serial, const NativeSourceTransform& transform)>
      update_worlds;
};

struct NativeSceneMirror {
  NativeSceneMembership membership{&MembershipPrefilter()};
  NativeSceneSources sources;
  NativeStaticWalkPlans walk_plans;
  NativeProducerPublications producer;
  NativeSceneSourceStoreSeam store;

  // Tracked insertions, removals that changed the model, and list
  // registrations.
  std::atomic<std::uint64_t> membership_events{0};
  // For the log's cadences.
  std::uint64_t stale_marks = 0;
  std::uint64_t membership_publications = 0;
  std::uint64_t membership_published_revision = 0;
  std::atomic<std::uint64_t> step_failures{0};
  std::uint64_t source_publications = 0;
  std::uint64_t source_transform_updates = 0;
  std::uint64_t rock_failures = 0;
  std::uint64_t rock_publications = 0;
  std::uint64_t sources_publications = 0;
  std::uint64_t last_sources_publication = 0;
  std::atomic<std::uint64_t> tree_publications{0};
  std::atomic<std::uint64_t> group_order_changes{0};
};

NativeSceneMirror& SceneMirror();

// Empties the plans of the lists holding these addresses (list heads or
// nodes); bridge mutex held.
void TouchStaticWalkListsLocked(std::initializer_list<std::uint32_t> addresses);

// The owners whose tree image the producer completed on this thread during
// the current step; the step clears it.
std::vector<std::uint32_t>& ThisThreadCompletedTreeOwners();

}  // namespace qel::native
