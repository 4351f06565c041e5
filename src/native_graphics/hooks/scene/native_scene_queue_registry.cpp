#include "native_graphics/hooks/scene/native_scene_queue_registry.h"

#include <algorithm>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/resources/guest_address_math.h"

namespace qel::native {

void NativeSceneQueueRegistry::Append(std::uint32_t group, std::uint32_t key) {
  for (auto& [queue, keys] : queues_) {
    if (queue == group) {
      keys.push_back(key);
      return;
    }
  }
  queues_.push_back({group, {key}});
}

bool NativeSceneQueueRegistry::HasQueue(std::uint32_t group) const {
  return std::any_of(queues_.begin(), queues_.end(), [group](const auto& queue) { return queue.first == group; });
}

std::vector<std::uint32_t> NativeSceneQueueRegistry::TakeGroup(std::uint32_t group) {
  for (auto it = queues_.begin(); it != queues_.end(); ++it) {
    if (it->first == group) {
      std::vector<std::uint32_t> keys = std::move(it->second);
      queues_.erase(it);
      return keys;
    }
  }
  return {};
}

std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> NativeSceneQueueRegistry::TakeAll() {
  return std::exchange(queues_, {});
}

void NativeSceneQueueRegistry::WriteBack(const GuestReader& reader) {
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> queues = TakeAll();
  std::stable_sort(queues.begin(), queues.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [group, keys] : queues) {
    const std::uint32_t head = GuestOffset(group, 4);
    for (const std::uint32_t key : keys) {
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
