#pragma once

// The small per-owner records the world producer publishes besides the tree
// image: the order of the owner's static scene groups (read from its
// circular group list) and its pass animation words, with the tables the
// render side reads and the process-wide tracker of what the producer
// published last, so that an unchanged owner takes no bridge lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "native_graphics/bridge/native_shared_vector.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint64_t kSceneGroupListLimit = 1048576;

// Clears `out` and fills it with the group addresses of the circular list
// whose sentinel the word at `list` + 4 names. Throws "native scene group
// list has no sentinel", "invalid native scene group list", "guest shader
// reference overflow", "invalid guest shader address" and the reader's
// errors; `out` then holds the groups read so far.
void ReadNativeSceneGroupList(const GuestReader& reader, std::uint32_t list, std::vector<std::uint32_t>& out);

struct NativeScenePassAnimation {
  std::uint32_t water_time = 0;  // the float's bit pattern
  std::uint32_t flags = 0;       // bit 0x40: signal brightness
  bool operator==(const NativeScenePassAnimation&) const = default;
};
inline constexpr std::uint32_t kPassAnimationSignalBrightness = 0x40;

using NativePassAnimationMap = std::map<std::uint32_t, NativeScenePassAnimation>;
using NativeGroupOrders = NativeSharedVector<std::pair<std::uint32_t, std::shared_ptr<const std::vector<std::uint32_t>>>>;

// The pass animations and group orders as published to the render side;
// bridge mutex held.
struct NativeProducerPublications {
  NativePassAnimationMap pass_animations;
  std::shared_ptr<const NativePassAnimationMap> published_pass_animations =
      std::make_shared<const NativePassAnimationMap>();
  NativeGroupOrders group_orders;
};

// Updates the table and republishes it when the value changed.
void PublishNativeScenePassAnimation(NativeProducerPublications& store, std::uint32_t owner,
                                     NativeScenePassAnimation value);
// Drops the owner's pass animation (republishing when there was one).
bool ForgetNativeScenePassAnimation(NativeProducerPublications& store, std::uint32_t owner);
// Publishes the owner's order; false (nothing stored) when an equal order
// stands.
bool PublishNativeSceneGroupOrder(NativeProducerPublications& store, std::uint32_t owner,
                                  const std::vector<std::uint32_t>& order);

struct NativeProducerPublicationTracker {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> group_orders;
  std::unordered_map<std::uint32_t, NativeScenePassAnimation> pass_animations;

  bool HoldsGroupOrder(std::uint32_t owner, const std::vector<std::uint32_t>& order);
  bool HoldsPassAnimation(std::uint32_t owner, NativeScenePassAnimation value);
  void RememberGroupOrder(std::uint32_t owner, const std::vector<std::uint32_t>& order);
  void ForgetGroupOrder(std::uint32_t owner);
  void ForgetPassAnimation(std::uint32_t owner);
};

void RememberProducerPassAnimation(NativeProducerPublicationTracker& tracker, std::uint32_t owner,
                                   NativeScenePassAnimation value);

NativeProducerPublicationTracker& ProducerPublicationTracker();

}  // namespace qel::native
