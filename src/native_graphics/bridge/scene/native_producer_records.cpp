/*
 * Reads a world's scene group order out of guest memory and keeps the published copies of group
 * orders and pass animations. Publishing compares by value first, so an unchanged record keeps its
 * existing shared pointer. The tracker holds a second copy of what was last published, under its
 * own mutex, so a producer can ask it before touching the publications.
 */
#include "native_graphics/bridge/scene/native_producer_records.h"

#include <stdexcept>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/scene/scene_guest_offset.h"

namespace qel::native {

void ReadNativeSceneGroupList(const GuestReader& reader, std::uint32_t list, std::vector<std::uint32_t>& out) {
  out.clear();
  const std::uint32_t sentinel = ReadGuestU32(reader, SceneGuestOffset(list, 4));
  if (sentinel == 0) throw std::runtime_error("native scene group list has no sentinel");
  std::uint32_t node = ReadGuestU32(reader, sentinel);
  while (node != sentinel) {
    // A damaged list that loops without passing the sentinel stops at the size limit, and a broken
    // link stops at the null check.
    if (node == 0 || out.size() >= kSceneGroupListLimit) throw std::runtime_error("invalid native scene group list");
    // From 0xFFFFFFF8 up, node + 8 wraps past zero. The four-byte word there must also fit, which
    // makes 0xFFFFFFF4 the last usable node: its word ends at 0xFFFFFFFF.
    if (node >= 0xFFFFFFF8u) throw std::runtime_error("guest shader reference overflow");
    if (node >= 0xFFFFFFF5u) throw std::runtime_error("invalid guest shader address");
    out.push_back(ReadGuestU32(reader, node + 8));
    node = ReadGuestU32(reader, node);
  }
}

void PublishNativeScenePassAnimation(NativeProducerPublications& store, std::uint32_t owner,
                                     NativeScenePassAnimation value) {
  auto found = store.pass_animations.find(owner);
  if (found != store.pass_animations.end() && found->second == value) return;
  store.pass_animations[owner] = value;
  // The whole map is copied into a new const snapshot, so a holder of the previous pointer keeps a
  // consistent table while this one changes.
  store.published_pass_animations = std::make_shared<const NativePassAnimationMap>(store.pass_animations);
}

bool ForgetNativeScenePassAnimation(NativeProducerPublications& store, std::uint32_t owner) {
  if (store.pass_animations.erase(owner) == 0) return false;
  store.published_pass_animations = std::make_shared<const NativePassAnimationMap>(store.pass_animations);
  return true;
}

bool PublishNativeSceneGroupOrder(NativeProducerPublications& store, std::uint32_t owner,
                                  const std::vector<std::uint32_t>& order) {
  if (const auto* entry = store.group_orders.FindByKey(owner); entry != nullptr && *entry->second == order) {
    return false;
  }
  store.group_orders.InsertOrAssign(owner, std::make_shared<const std::vector<std::uint32_t>>(order));
  return true;
}

bool NativeProducerPublicationTracker::HoldsGroupOrder(std::uint32_t owner, const std::vector<std::uint32_t>& order) {
  std::lock_guard lock(mutex);
  auto found = group_orders.find(owner);
  return found != group_orders.end() && found->second == order;
}

bool NativeProducerPublicationTracker::HoldsPassAnimation(std::uint32_t owner, NativeScenePassAnimation value) {
  std::lock_guard lock(mutex);
  auto found = pass_animations.find(owner);
  return found != pass_animations.end() && found->second == value;
}

void NativeProducerPublicationTracker::RememberGroupOrder(std::uint32_t owner,
                                                          const std::vector<std::uint32_t>& order) {
  std::lock_guard lock(mutex);
  group_orders[owner] = order;
}

void NativeProducerPublicationTracker::ForgetGroupOrder(std::uint32_t owner) {
  std::lock_guard lock(mutex);
  group_orders.erase(owner);
}

void NativeProducerPublicationTracker::ForgetPassAnimation(std::uint32_t owner) {
  std::lock_guard lock(mutex);
  pass_animations.erase(owner);
}

void RememberProducerPassAnimation(NativeProducerPublicationTracker& tracker, std::uint32_t owner,
                                   NativeScenePassAnimation value) {
  std::lock_guard lock(tracker.mutex);
  tracker.pass_animations[owner] = value;
}

NativeProducerPublicationTracker& ProducerPublicationTracker() {
  // Nothing here deletes the tracker, so its mutex stays usable while other static objects are
  // being destroyed.
  static NativeProducerPublicationTracker* const tracker = new NativeProducerPublicationTracker();
  return *tracker;
}

}  // namespace qel::native
