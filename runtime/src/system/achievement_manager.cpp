/*
 * Records which user has unlocked which achievement and passes each new unlock to the registered
 * callbacks. Events queue up while no callback is registered, and the next registration or unlock
 * that finds both an event and a callback drains the queue.
 */
#include "kuv/system/achievement_manager.h"

#include <fmt/format.h>

#include <vector>

namespace kuv::system {

std::uint64_t AchievementManager::RegisterNotificationCallback(NotificationCallback callback) {
  std::unique_lock lock(mutex_);
  const std::uint64_t id = next_id_++;
  callbacks_.emplace(id, std::move(callback));
  Deliver(std::move(lock));
  return id;
}

void AchievementManager::UnregisterCallback(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  callbacks_.erase(id);
}

bool AchievementManager::Unlock(std::uint32_t user_index, std::uint32_t achievement_id) {
  std::unique_lock lock(mutex_);
  // The set insertion doubles as the duplicate check: a first Unlock(0, 5) queues "Achievement 5"
  // for "Player 1", a second returns false and queues nothing.
  if (!unlocked_.emplace(user_index, achievement_id).second) return false;
  // The title's own names live in its data, which this kernel does not read.
  queue_.push_back({user_index, achievement_id, fmt::format("Achievement {}", achievement_id),
                    fmt::format("Player {}", user_index + 1)});
  Deliver(std::move(lock));
  return true;
}

bool AchievementManager::IsUnlocked(std::uint32_t user_index, std::uint32_t achievement_id) const {
  std::lock_guard lock(mutex_);
  return unlocked_.count({user_index, achievement_id}) != 0;
}

std::size_t AchievementManager::queued_count() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Takes over the caller's lock on mutex_. The order is delivery_ before mutex_, hence the unlock
// first; holding delivery_ throughout keeps batches from overlapping.
void AchievementManager::Deliver(std::unique_lock<std::mutex> lock) {
  if (callbacks_.empty() || queue_.empty()) return;
  lock.unlock();
  std::lock_guard order(delivery_);
  lock.lock();
  std::deque<AchievementEvent> events;
  events.swap(queue_);
  std::vector<NotificationCallback> callbacks;
  for (const auto& [id, callback] : callbacks_) callbacks.push_back(callback);
  lock.unlock();
  for (const AchievementEvent& event : events) {
    for (const NotificationCallback& callback : callbacks) callback(event);
  }
}

}  // namespace kuv::system
