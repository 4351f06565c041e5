#include "native_graphics/hooks/scene/native_scene_queue_registry.h"

#include <algorithm>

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

std::size_t NativeSceneQueueRegistry::entry_count() const {
  std::size_t count = 0;
  for (const auto& queue : queues_) count += queue.second.size();
  return count;
}

}  // namespace qel::native
