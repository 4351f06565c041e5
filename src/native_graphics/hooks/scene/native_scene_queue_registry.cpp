/*
 * Collects keys per group in a flat vector of pairs, so groups keep their first-append order.
 * Appends go through Entry, which finds or creates the group's list; the Take methods move lists
 * out, and WriteBack links them into guest memory instead. last_ is only a hint that speeds up
 * runs of appends to one group.
 */
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"

#include <algorithm>
#include <stdexcept>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/guest_address_math.h"

namespace qel::native {

std::vector<std::uint32_t>& NativeSceneQueueRegistry::Entry(std::uint32_t group) {
  // Bound and group are both tested, so a stale last_ costs a scan and can't return another
  // group's list.
  if (last_ < queues_.size() && queues_[last_].first == group) return queues_[last_].second;
  for (std::size_t i = 0; i < queues_.size(); ++i) {
    if (queues_[i].first == group) {
      last_ = i;
      return queues_[i].second;
    }
  }
  last_ = queues_.size();
  queues_.push_back({group, {}});
  return queues_.back().second;
}

void NativeSceneQueueRegistry::Append(std::uint32_t group, std::uint32_t key) { Entry(group).push_back(key); }

void AppendNativeSceneQueue(NativeSceneQueueRegistry& queues, std::uint32_t group, std::uint32_t object) {
  if (object == 0 || group == 0 || !queues.collecting()) throw std::runtime_error("invalid native scene queue append");
  queues.Append(group, object);
}

bool NativeSceneQueueRegistry::HasQueue(std::uint32_t group) const {
  return std::any_of(queues_.begin(), queues_.end(), [group](const auto& queue) { return queue.first == group; });
}

std::vector<std::uint32_t> NativeSceneQueueRegistry::TakeNativeSceneQueue(std::uint32_t group) {
  for (auto it = queues_.begin(); it != queues_.end(); ++it) {
    if (it->first == group) {
      std::vector<std::uint32_t> keys = std::move(it->second);
      queues_.erase(it);
      // Erasing shifts the later pairs down, so last_ is put past the end to make the next Entry
      // scan.
      last_ = queues_.size();
      return keys;
    }
  }
  return {};
}

std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> NativeSceneQueueRegistry::TakeAll() {
  last_ = 0;
  return std::exchange(queues_, {});
}

void NativeSceneQueueRegistry::WriteBack(const GuestReader& reader) {
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> queues = queues_;
  std::stable_sort(queues.begin(), queues.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Every word is checked before the first store, so a bad address leaves
  // the guest's queues and the registry as they were.
  for (const auto& [group, keys] : queues) {
    ResolveGuestWriteBytes(reader, GuestOffset(group, 4), 4, 4);
    for (const std::uint32_t key : keys) ResolveGuestWriteBytes(reader, GuestOffset(key, 4), 4, 4);
  }
  // The registry is emptied before the stores; the loop below runs on the sorted copy.
  TakeAll();
  for (const auto& [group, keys] : queues) {
    const std::uint32_t head = GuestOffset(group, 4);
    for (const std::uint32_t key : keys) {
      // The old head has to be saved in the entry before the head is overwritten, or the rest of
      // the queue is lost. With head H and keys A, B, the queue ends up B, A, H.
      WriteGuestU32(reader, GuestOffset(key, 4), ReadGuestU32(reader, head));
      WriteGuestU32(reader, head, key);
    }
  }
}

std::size_t NativeSceneQueueRegistry::entry_count() const {
  std::size_t count = 0;
  for (const auto& queue : queues_) count += queue.second.size();
  return count;
}

}  // namespace qel::native
